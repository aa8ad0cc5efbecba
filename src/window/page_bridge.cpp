#include "window/page_bridge.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>

#include "common/diag.hpp"
#include "window/page_origin.hpp"

namespace window {

namespace {

std::string refusal(std::string_view reason) {
  return reply_text(false, common::dump_compact(common::Json("refused: " + std::string(reason))));
}

}  // namespace

PageBridge::PageBridge(std::string nonce, CommandHook handle_command,
                       std::function<void()> begin_drag)
    : nonce_(std::move(nonce)),
      handle_command_(std::move(handle_command)),
      begin_drag_(std::move(begin_drag)) {}

void PageBridge::receive(std::string_view page_address, std::optional<std::string> text,
                         ReplyText reply) {
  // One answer per call, whichever path or thread answers it, however often.
  auto answered = std::make_shared<std::atomic<bool>>(false);
  auto finish = [reply = std::move(reply), answered](std::string reply_text) {
    if (!answered->exchange(true)) reply(std::move(reply_text));
  };

  // Every page script can reach every command, so only the page's own origin is heard.
  if (!is_page_address(page_address) || !text) {
    finish(refusal("not from the page's origin"));
    return;
  }
  const BridgeMessage message = read_bridge_message(*text, nonce_);
  if (const auto* refused = std::get_if<RefusedMessage>(&message)) {
    finish(refusal(refused->reason));
    return;
  }
  if (std::holds_alternative<DragMessage>(message)) {
    if (begin_drag_) begin_drag_();
    finish(reply_text(true, "null"));
    return;
  }
  const auto& invoke = std::get<InvokeMessage>(message);
  const bool handled =
      handle_command_ &&
      handle_command_(invoke.command, invoke.args, [finish](command::Answer answer) {
        finish(reply_text(!answer.is_error(), answer.json()));
      });
  if (!handled) {
    finish(reply_text(
        false, common::dump_compact(common::Json("command " + invoke.command + " not found"))));
  }
}

std::string random_nonce() {
  unsigned char bytes[24];
  // Without a secret the bridge cannot tell the page from other scripts.
  if (getentropy(bytes, sizeof bytes) != 0) {
    common::diag_line("kelvara: fatal: no random bytes for the page's bridge");
    std::abort();
  }
  static const char kHex[] = "0123456789abcdef";
  std::string text;
  for (unsigned char byte : bytes) {
    text.push_back(kHex[byte >> 4]);
    text.push_back(kHex[byte & 15]);
  }
  return text;
}

}  // namespace window
