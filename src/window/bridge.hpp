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

// How many times its text a message may take once parsed, and the size below
// which any message may be parsed whatever it holds. Page messages are mostly
// text, which parses to about its own size; the same bytes as tiny values
// (`[0,0,...]`, `[{"a":0},...]`) take 16 to 32 times as much, and a message
// of them is refused as it parses, before it is built whole.
inline constexpr std::size_t kParsedMultiple = 8;
inline constexpr std::size_t kParsedFloorBytes = 1u << 20;

// The most a message of `text_bytes` may take once parsed.
std::size_t parsed_limit(std::size_t text_bytes);

// Why such a message is refused: "the message holds too many small values".
std::string too_dense_reason();

// The bytes the native side holds for the page's calls received and not yet
// answered, summed over every command: each call counts its text, and once
// parsed the larger of that and its parsed value's size. A call that would
// take the sum past it is refused at once, before it is parsed, by the script
// (counting the texts it posted) and on the native side. The page's ordinary
// traffic stays far below: a save of a few-MB thread with one more waiting
// per set, and a few model rounds of at most a few MB each; 33 waiting saves
// of the largest thread also fit. Together with WebKit's queue of messages
// still to reach the main thread (the script's count) the process holds a
// few hundred MB at most for the page.
inline constexpr std::size_t kPendingMessageBytes = 128u << 20;

// The error a call past that bound answers, a plain error the page shows.
std::string too_busy_reason();

// The injected script; `nonce` is a per-process secret that only this script
// knows, so messages posted by anything else are refused.
std::string bridge_script(std::string_view nonce);

struct InvokeMessage {
  std::string command;
  common::Json args;
  // The estimated heap the parsed message held.
  std::size_t parsed_bytes = 0;
};
struct DragMessage {};
struct RefusedMessage {
  std::string reason;
  // What the parse built before it stopped, at most: counted until the
  // refusal is answered, so that a burst of them gives its memory back.
  std::size_t parsed_bytes = 0;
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
