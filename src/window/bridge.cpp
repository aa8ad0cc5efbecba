/*
 * Builds the script the page talks through and reads the messages it posts. A message is checked
 * from cheap to costly: nonce and size at the door, then nesting, then a parse bounded in memory,
 * and last its shape, which makes it a drag, a call or a refusal. The limits and refusal texts
 * written into the script come from the same constants and functions as the native side's, so both
 * ends agree. Replies go back as marked text and events as a line of script.
 */
#include "window/bridge.hpp"

#include <algorithm>

#include "common/json_bounded.hpp"

namespace window {

namespace {

// Kept as one text so the page's documented contract can be read in one place:
// invoke / listen on a frozen window.kelvara, events through __kelvaraEmit,
// and window dragging from [data-drag-region] once the pointer moves.
constexpr std::string_view kScriptBody = R"JS(
  if (window.kelvara || !window.webkit || !window.webkit.messageHandlers ||
      !window.webkit.messageHandlers.kelvara) return;

  // Everything the bridge calls between a message and the handler is taken
  // here, before any of the page's scripts runs, and called through these
  // references only: a script that later replaces JSON.stringify, a
  // prototype's method or getter, or the handler's postMessage neither sees
  // the nonce nor changes what is counted. The nonce goes into no object and
  // no array, only into the text posted (and its bytes, while counted).
  var handler = window.webkit.messageHandlers.kelvara;
  var uncurry = Function.prototype.bind.bind(Function.prototype.call);
  var post = uncurry(handler.postMessage);
  var stringify = JSON.stringify;
  var parseJson = JSON.parse;
  var encoder = new TextEncoder();
  var encode = uncurry(TextEncoder.prototype.encode);
  var byteLengthOf = uncurry(Object.getOwnPropertyDescriptor(
      Object.getPrototypeOf(Uint8Array.prototype), 'byteLength').get);
  var then = uncurry(Promise.prototype.then);
  var rejected = Promise.reject.bind(Promise);
  var resolved = Promise.resolve.bind(Promise);
  var keysOf = Object.keys;
  var charAt = uncurry(String.prototype.charAt);
  var sliceText = uncurry(String.prototype.slice);
  var toText = String;

  var nextId = 1;
  var listeners = new Map();

  // Deeper values would overflow the stack of whoever walks them, here or
  // in the native side; they are refused before anything serialises them.
  function tooDeep(value) {
    var stack = [[value, 1]];
    var size = 1;
    while (size > 0) {
      var top = stack[--size];
      if (top[0] === null || typeof top[0] !== 'object') continue;
      if (top[1] > MAX_DEPTH) return true;
      var keys = keysOf(top[0]);
      for (var i = 0; i < keys.length; i++) stack[size++] = [top[0][keys[i]], top[1] + 1];
    }
    return false;
  }

  // Messages posted and not yet answered wait in WebKit's queue and then in
  // the native side; past the bound a call is refused at once rather than
  // held there. Counted in UTF-8 bytes, as the native side counts them.
  var pending = 0;
  function send(message) {
    if (tooDeep(message)) return rejected(TOO_DEEP);
    var text = nonce + stringify(message);
    var size = byteLengthOf(encode(encoder, text));
    if (size > MAX_BYTES) return rejected(TOO_LARGE);
    if (pending > 0 && pending + size > MAX_PENDING) return rejected(TOO_BUSY);
    pending += size;
    return then(post(handler, text), function (reply) {
      pending -= size;
      return reply;
    }, function (error) {
      pending -= size;
      throw error;
    });
  }

  function invoke(command, args) {
    return then(then(resolved(), function () {
      return send({ id: nextId++, command: toText(command), args: args === undefined ? {} : args });
    }), function (reply) {
      var text = toText(reply);
      var body = parseJson(sliceText(text, 1));
      if (charAt(text, 0) === 'o') return body;
      throw body;
    });
  }

  function listen(event, callback) {
    var set = listeners.get(event);
    if (!set) {
      set = new Set();
      listeners.set(event, set);
    }
    var entry = function (payload) { callback(payload); };
    set.add(entry);
    return function () { set.delete(entry); };
  }

  function emit(event, payload) {
    var set = listeners.get(event);
    if (!set) return;
    Array.from(set).forEach(function (callback) {
      try {
        callback(payload);
      } catch (error) {
        console.error('failed to deliver ' + event + ': ' + error);
      }
    });
  }

  Object.defineProperty(window, '__kelvaraEmit', { value: emit });
  Object.defineProperty(window, 'kelvara', {
    value: Object.freeze({ invoke: invoke, listen: listen }),
    enumerable: true
  });

  // Window dragging. The innermost marking around the pressed point decides:
  // [data-drag-region] drags from itself and what it holds,
  // [data-drag-region="self"] only from its own box, [data-no-drag] never.
  // A press on an interactive element never drags, and a drag starts only
  // once the pointer has moved a few pixels, so a click stays a click.
  var INTERACTIVE = 'button, input, textarea, select, a, [contenteditable]';
  var DRAG_THRESHOLD = 4;
  var pressed = null;
  document.addEventListener('mousedown', function (event) {
    pressed = null;
    if (event.button !== 0) return;
    var target = event.target;
    if (!(target instanceof Element)) return;
    var marked = target.closest('[data-drag-region], [data-no-drag]');
    if (!marked || marked.hasAttribute('data-no-drag')) return;
    if (marked.getAttribute('data-drag-region') === 'self' && target !== marked) return;
    var interactive = target.closest(INTERACTIVE);
    if (interactive && (marked.contains(interactive) || interactive.contains(marked))) return;
    pressed = { x: event.screenX, y: event.screenY };
  }, true);
  document.addEventListener('mousemove', function (event) {
    if (!pressed) return;
    if (!(event.buttons & 1)) {
      pressed = null;
      return;
    }
    if (Math.abs(event.screenX - pressed.x) < DRAG_THRESHOLD &&
        Math.abs(event.screenY - pressed.y) < DRAG_THRESHOLD) return;
    pressed = null;
    // The move belongs to the window now; it must not also select text.
    event.preventDefault();
    then(send({ drag: true }), null, function () {});
  }, true);
  document.addEventListener('mouseup', function () {
    pressed = null;
  }, true);
)JS";

}  // namespace

// The declarations stand ahead of the fixed body inside one function, so the body finds nonce,
// MAX_DEPTH and the rest as local variables and nothing is added to the page's globals by them.
// The body's early return needs that function around it too. Strings pass through the JSON writer,
// which quotes and escapes them: a nonce ab"c is written as "ab\"c".
std::string bridge_script(std::string_view nonce) {
  return "(function () {\n  'use strict';\n  var nonce = " +
         common::dump_compact(common::Json(std::string(nonce))) +
         ";\n  var MAX_DEPTH = " + std::to_string(kMaxMessageDepth) + ";\n  var TOO_DEEP = " +
         common::dump_compact(common::Json("refused: " + too_deep_reason())) +
         ";\n  var MAX_BYTES = " + std::to_string(kMaxMessageBytes) + ";\n  var TOO_LARGE = " +
         common::dump_compact(common::Json("refused: " + too_large_reason())) +
         ";\n  var MAX_PENDING = " + std::to_string(kPendingMessageBytes) +
         ";\n  var TOO_BUSY = " + common::dump_compact(common::Json(too_busy_reason())) + ";" +
         std::string(kScriptBody) + "})();\n";
}

// Used by the door check and by the injected script, which puts "refused: " in front, so both name
// the same limit.
std::string too_large_reason() {
  return "the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes";
}

// The floor decides up to 128 KiB of text, where 8 times the length reaches 1 MiB: 10 bytes may
// take 1 MiB, while 2 MiB may take 16 MiB. Callers pass the length without the nonce.
std::size_t parsed_limit(std::size_t text_bytes) {
  return std::max(kParsedMultiple * text_bytes, kParsedFloorBytes);
}

// Names no figure, because the limit varies with the length of the message.
std::string too_dense_reason() {
  return "the message holds too many small values";
}

// Goes into the script as it stands, without the "refused: " that the size and depth reasons get
// there.
std::string too_busy_reason() {
  return "too_busy: Kelvara is still working on earlier requests; try again in a moment.";
}

// The limit itself is still accepted: 128 levels pass and 129 are refused.
std::string too_deep_reason() {
  return "the message is nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
}

namespace {

// Compares every byte whatever the first difference, so that how long a
// refusal takes says nothing about how much of a guess was right.
bool same_bytes(std::string_view a, std::string_view b) {
  // The loop indexes both texts by the length of the first, so unequal lengths must end here.
  if (a.size() != b.size()) return false;
  unsigned char difference = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // A differing bit, once set, is never cleared by the OR, so one unequal byte anywhere leaves
    // the result nonzero.
    difference |= static_cast<unsigned char>(a[i] ^ b[i]);
  }
  return difference == 0;
}

}  // namespace

std::optional<RefusedMessage> refuse_at_the_door(std::string_view front, std::size_t least_bytes,
                                                 std::string_view nonce) {
  // An empty nonce is refused outright, since an empty front would otherwise equal it and let
  // every message in. This test also comes before the size, so an oversized message without the
  // nonce is answered as a stranger's.
  if (nonce.empty() || !same_bytes(front, nonce))
    return RefusedMessage{"not from the page's bridge"};
  // The size may be a lower bound: once that is over the limit, the true size is too. Exactly the
  // limit passes.
  if (least_bytes > kMaxMessageBytes) return RefusedMessage{too_large_reason()};
  return std::nullopt;
}

BridgeMessage read_bridge_message(std::string_view message, std::string_view nonce) {
  // The substr stops at the end of a shorter message, so "n0nc" against "n0nce" gives four
  // characters and fails on length instead of reading past the end.
  if (auto refused = refuse_at_the_door(message.substr(0, nonce.size()), message.size(), nonce))
    return std::move(*refused);
  // Having passed the door, the message is at least as long as the nonce, which this substr needs
  // in order not to throw. A message that is the nonce alone leaves empty text, which the parse
  // then refuses.
  const std::string_view text = message.substr(nonce.size());
  // Must stay ahead of the parse, which would otherwise be handed text of any depth.
  if (common::nested_deeper_than(text, kMaxMessageDepth)) return RefusedMessage{too_deep_reason()};
  auto parsed = common::parse_bounded(text, parsed_limit(text.size()));
  if (!parsed.ok()) {
    // A parse stopped by its bound reports the whole bound as its memory, the most it can have
    // built. Text that is simply malformed reports none.
    if (parsed.error().too_large)
      return RefusedMessage{too_dense_reason(), parsed_limit(text.size())};
    return RefusedMessage{"not a JSON object"};
  }
  common::Json& parsed_message = parsed->value;
  if (!parsed_message.is_object()) return RefusedMessage{"not a JSON object"};
  // Only a literal true makes a drag, and it wins over a command in the same object. With
  // {"drag":false,"command":"trace"} the message goes on to be read as a call.
  if (const auto drag = parsed_message.find("drag");
      drag != parsed_message.end() && drag->is_boolean() && drag->get<bool>()) {
    return DragMessage{};
  }
  // The script's "id" is not read here; a call needs only a command that is a string. Missing
  // arguments become an empty object, and arguments of any JSON type are passed on unchecked.
  const auto command = parsed_message.find("command");
  if (command == parsed_message.end() || !command->is_string()) return RefusedMessage{"no command"};
  const auto args = parsed_message.find("args");
  // The arguments are moved out of the parsed message, never copied: they may
  // be most of its megabytes.
  return InvokeMessage{command->get<std::string>(),
                       args == parsed_message.end() ? common::Json::object() : std::move(*args),
                       parsed->parsed_bytes};
}

// Mirrors the script's own joining of nonce and text, with no separator, because the reader cuts
// at exactly the length of the nonce.
std::string bridge_message(std::string_view nonce, std::string_view json) {
  std::string message(nonce);
  message += json;
  return message;
}

// The script's invoke looks at the first character and parses the rest: o[1] resolves to the
// array, while e"no" throws the string "no". The marker must therefore stay one character long.
std::string reply_text(bool ok, std::string_view json) {
  std::string reply(ok ? "o" : "e");
  reply += json;
  return reply;
}

// The event name is quoted by the JSON writer, so quotes or brackets in it stay inside the string.
// The payload is pasted in as an expression and must already be valid JSON. The leading test makes
// the line do nothing in a page where the bridge did not install itself.
std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__kelvaraEmit && window.__kelvaraEmit(" +
         common::dump_compact(common::Json(std::string(event))) + ", " + std::string(payload_json) +
         ");";
}

}  // namespace window
