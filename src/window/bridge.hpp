#pragma once

// The page's side of the bridge (the script injected before the page's own)
// and the native side's reading and writing of its messages. The script sends
// JSON text through the "kelvara" message handler; native answers each call
// with one text: "o" + the value's JSON, or "e" + the rejection's JSON.

#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"

namespace window {

inline constexpr std::string_view kMessageHandler = "kelvara";

// The injected script; `nonce` is a per-process secret that only this script
// knows, so messages posted by anything else are refused.
std::string bridge_script(std::string_view nonce);

struct InvokeMessage {
  std::string command;
  common::Json args;
};
struct DragMessage {};
struct RefusedMessage {
  std::string reason;
};
using BridgeMessage = std::variant<InvokeMessage, DragMessage, RefusedMessage>;

// Reads one message of the script.
BridgeMessage read_bridge_message(std::string_view text, std::string_view nonce);

// The reply text for a value (`ok`) or a rejection, both given as JSON text.
std::string reply_text(bool ok, std::string_view json);

// The script that hands an event to the page's listeners; the payload is
// JSON text made by the JSON writer.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace window
