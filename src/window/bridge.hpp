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

// The largest message, in bytes of its JSON text, that the native side reads.
// The largest the page sends is a whole thread save; at the limits the page
// keeps (12 bullets of 120 characters, a goal of 500, per question an answer
// of at most 4,096 tokens, about 16,000 characters, and an outcome with 4,000
// characters heard and 4,000 of the answer) a question with its outcome is
// about 25 KB, so 100 questions at those limits come to about 2.5 MB. Larger
// messages are refused before anything parses or copies them, by the script
// (by its UTF-16 length, never more than the UTF-8 one) and on the native side.
inline constexpr std::size_t kMaxMessageBytes = 8u << 20;

// Why such a message is refused: "the message is larger than 8388608 bytes".
std::string too_large_reason();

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
