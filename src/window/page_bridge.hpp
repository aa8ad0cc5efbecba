#pragma once

// The native end of the page's bridge, whatever toolkit carries the messages:
// it refuses a message from outside the page's origin, one that is not a
// string or lacks this process's nonce in front, and answers every call
// exactly once with a reply text ("o" + value, "e" + rejection), errors
// included. The toolkit only hands it each message, still in its own memory,
// and delivers the reply on its main thread. Calls are counted in bytes until
// they are answered (window/bridge.hpp, kPendingMessageBytes): past that one
// is refused before it is parsed. A message refused on its first characters,
// its length or the bound is never converted, copied or parsed.

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "window/bridge.hpp"
#include "window/message_budget.hpp"
#include "window/posted_message.hpp"
#include "window/shell_config.hpp"

namespace window {

// Delivers one reply text to the page; may be called from any thread.
using ReplyText = std::function<void(std::string reply_text)>;

class PageBridge {
 public:
  // `begin_drag` starts moving the window from the page's last press.
  // `pending_limit` bounds the bytes of the calls not yet answered.
  PageBridge(std::string nonce, CommandHook handle_command, std::function<void()> begin_drag,
             std::size_t pending_limit = kPendingMessageBytes);

  // The script the web view injects before the page's own.
  std::string script() const { return bridge_script(nonce_); }

  // One message, on the main thread: `page_address` is the address of the
  // document that posted it, `message` the message when it was a string
  // (null for any other value), read only during the call.
  void receive(std::string_view page_address, PostedMessage* message, ReplyText reply);

  // The bytes counted for calls not yet answered; any thread.
  std::size_t pending_bytes() const { return budget_.pending(); }

 private:
  const std::string nonce_;
  CommandHook handle_command_;
  std::function<void()> begin_drag_;
  MessageBudget budget_;
};

// A fresh secret for one process's bridge: 48 hexadecimal digits.
std::string random_nonce();

}  // namespace window
