#pragma once

// The page's side of the bridge (the script injected before the page's own)
// and the native side's reading and writing of its messages. The script sends
// JSON text through the "kelvara" message handler; native answers each call
// with one text: "o" + the value's JSON, or "e" + the rejection's JSON.

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "common/json.hpp"

namespace window {

inline constexpr std::string_view kMessageHandler = "kelvara";

// The deepest nesting of arrays and objects a message may have, the message
// object itself counting as one. Deeper messages are refused before anything
// parses, copies or walks them, by the script and again on the native side.
inline constexpr std::size_t kMaxMessageDepth = 128;

// Why such a message is refused: "the message is nested deeper than 128 levels".
std::string too_deep_reason();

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
