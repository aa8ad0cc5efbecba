#include "window/page_bridge.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

#include "common/diag.hpp"
#include "platform/memory.hpp"
#include "window/page_origin.hpp"

namespace window {

namespace {

std::string refusal(std::string_view reason) {
  return reply_text(false, common::dump_compact(common::Json("refused: " + std::string(reason))));
}

// One call from its message to its answer. Whoever answers first answers;
// the bytes it was counted for are given back then, or when the last holder
// of an unanswered call lets go of it.
struct Call {
  ReplyText reply;
  std::optional<MessageBudget::Charge> charge;
  std::atomic<bool> answered{false};
  // Guards `charge` between the main thread (growing it) and the answering one.
  std::mutex mutex;

  void finish(std::string text) {
    if (answered.exchange(true)) return;
    reply(std::move(text));
    std::lock_guard lock(mutex);
    if (charge) charge->release();
  }
};

}  // namespace

PageBridge::PageBridge(std::string nonce, CommandHook handle_command,
                       std::function<void()> begin_drag, std::size_t pending_limit)
    : nonce_(std::move(nonce)),
      handle_command_(std::move(handle_command)),
      begin_drag_(std::move(begin_drag)),
      budget_(pending_limit, platform::give_back_free_memory) {}

void PageBridge::receive(std::string_view page_address, PostedMessage* message, ReplyText reply) {
  // One answer per call, whichever path or thread answers it, however often.
  auto call = std::make_shared<Call>();
  call->reply = std::move(reply);

  // Every page script can reach every command, so only the page's own origin is heard.
  if (!is_page_address(page_address)) {
    call->finish(refusal("not from the page's origin"));
    return;
  }
  // What did not come from the bridge, or is too large, is refused on its
  // first characters and its length: nothing is converted, counted or parsed.
  if (!message) {
    call->finish(refusal("not from the page's bridge"));
    return;
  }
  const std::size_t least_bytes = message->least_bytes();
  if (auto refused = refuse_at_the_door(message->front(nonce_.size()), least_bytes, nonce_)) {
    call->finish(refusal(refused->reason));
    return;
  }
  // Counted before it is converted or parsed; past the bound, refused at once.
  call->charge = budget_.charge(least_bytes);
  if (!call->charge) {
    call->finish(reply_text(false, common::dump_compact(common::Json(too_busy_reason()))));
    return;
  }
  const std::string_view text = message->text();
  {
    std::lock_guard lock(call->mutex);
    call->charge->grow_to(text.size());
  }
  BridgeMessage read = read_bridge_message(text, nonce_);
  if (const auto* refused = std::get_if<RefusedMessage>(&read)) {
    {
      std::lock_guard lock(call->mutex);
      call->charge->grow_to(refused->parsed_bytes);
    }
    call->finish(refusal(refused->reason));
    return;
  }
  if (std::holds_alternative<DragMessage>(read)) {
    if (begin_drag_) begin_drag_();
    call->finish(reply_text(true, "null"));
    return;
  }
  auto& invoke = std::get<InvokeMessage>(read);
  {
    std::lock_guard lock(call->mutex);
    call->charge->grow_to(invoke.parsed_bytes);
  }
  // The arguments move on to the command, which holds the only copy.
  const bool handled =
      handle_command_ &&
      handle_command_(invoke.command, std::move(invoke.args), [call](command::Answer answer) {
        call->finish(reply_text(!answer.is_error(), answer.json()));
      });
  if (!handled) {
    call->finish(reply_text(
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
