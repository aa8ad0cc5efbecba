#pragma once

// The page's side of the bridge (the script injected before the page's own)
// and the native side's reading and writing of its messages. The script posts
// each message to the "kelvara" message handler as one string: this
// process's nonce, then the message's JSON text. Native answers each call
// with one text: "o" + the value's JSON, or "e" + the rejection's JSON.
//
// Any script in the page can post to the handler, around the bridge's script
// and its bounds, and each message is already in native memory when it is
// handed over. So a message is first told apart by its first characters and
// its length, read where it lies (window/posted_message.hpp): one that is not
// a string, does not start with the nonce, or is too large is refused before
// it is converted, copied or parsed, and a burst of them costs the main
// thread next to nothing. The script keeps its own references to everything
// it calls on the way to the handler, taken before any page script runs, so a
// page script that replaces a global later never sees the nonce.

#include <cstddef>
#include <optional>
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

// The largest message, in bytes (the nonce and the JSON text), that the
// native side reads.
// The largest the page sends is a whole thread save; at the limits the page
// keeps (12 bullets of 120 characters, a goal of 500, per question an answer
// of at most 4,096 tokens, about 16,000 characters, and an outcome with 4,000
// characters heard and 4,000 of the answer) a question with its outcome is
// about 25 KB, so 100 questions at those limits come to about 2.5 MB. Larger
// messages are refused before anything parses or copies them, by the script
// (once it has encoded them) and on the native side.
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
// answered, summed over every command: each call counts its bytes, and once
// parsed the larger of that and its parsed value's size. A call that would
// take the sum past it is refused at once, before it is parsed, by the script
// (counting the bytes it posted) and on the native side. The page's ordinary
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

// The refusal that a message's first characters and a size it has at least
// already decide: not from the bridge (`front`, its first characters, are
// not the nonce), or larger than kMaxMessageBytes. None when it may be read.
std::optional<RefusedMessage> refuse_at_the_door(std::string_view front, std::size_t least_bytes,
                                                 std::string_view nonce);

// Reads one message of the script, as UTF-8: the nonce, then the JSON text.
BridgeMessage read_bridge_message(std::string_view message, std::string_view nonce);

// A message as the script sends it, for tests and benchmarks.
std::string bridge_message(std::string_view nonce, std::string_view json);

// The reply text for a value (`ok`) or a rejection, both given as JSON text.
std::string reply_text(bool ok, std::string_view json);

// The script that hands an event to the page's listeners; the payload is
// JSON text made by the JSON writer.
std::string event_script(std::string_view event, std::string_view payload_json);

}  // namespace window
