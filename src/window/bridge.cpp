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
  var handler = window.webkit.messageHandlers.kelvara;
  var nextId = 1;
  var listeners = new Map();

  // Deeper values would overflow the stack of whoever walks them, here or
  // in the native side; they are refused before anything serialises them.
  function tooDeep(value) {
    var stack = [[value, 1]];
    while (stack.length) {
      var top = stack.pop();
      if (top[0] === null || typeof top[0] !== 'object') continue;
      if (top[1] > MAX_DEPTH) return true;
      var keys = Object.keys(top[0]);
      for (var i = 0; i < keys.length; i++) stack.push([top[0][keys[i]], top[1] + 1]);
    }
    return false;
  }

  // Texts posted and not yet answered wait in the native side's queue; past
  // the bound a call is refused at once rather than held there.
  var pending = 0;
  function send(message) {
    message.nonce = nonce;
    if (tooDeep(message)) return Promise.reject(TOO_DEEP);
    var text = JSON.stringify(message);
    if (text.length > MAX_LENGTH) return Promise.reject(TOO_LARGE);
    if (pending > 0 && pending + text.length > MAX_PENDING) return Promise.reject(TOO_BUSY);
    var length = text.length;
    pending += length;
    var settle = function () { pending -= length; };
    return handler.postMessage(text).then(function (reply) {
      settle();
      return reply;
    }, function (error) {
      settle();
      throw error;
    });
  }

  function invoke(command, args) {
    return Promise.resolve().then(function () {
      return send({ id: nextId++, command: String(command), args: args === undefined ? {} : args });
    }).then(function (reply) {
      var body = JSON.parse(String(reply).slice(1));
      if (String(reply).charAt(0) === 'o') return body;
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
    send({ drag: true }).catch(function () {});
  }, true);
  document.addEventListener('mouseup', function () {
    pressed = null;
  }, true);
)JS";

}  // namespace

std::string bridge_script(std::string_view nonce) {
  return "(function () {\n  'use strict';\n  var nonce = " +
         common::dump_compact(common::Json(std::string(nonce))) +
         ";\n  var MAX_DEPTH = " + std::to_string(kMaxMessageDepth) + ";\n  var TOO_DEEP = " +
         common::dump_compact(common::Json("refused: " + too_deep_reason())) +
         ";\n  var MAX_LENGTH = " + std::to_string(kMaxMessageBytes) + ";\n  var TOO_LARGE = " +
         common::dump_compact(common::Json("refused: " + too_large_reason())) +
         ";\n  var MAX_PENDING = " + std::to_string(kPendingMessageBytes) +
         ";\n  var TOO_BUSY = " + common::dump_compact(common::Json(too_busy_reason())) + ";" +
         std::string(kScriptBody) + "})();\n";
}

std::string too_large_reason() {
  return "the message is larger than " + std::to_string(kMaxMessageBytes) + " bytes";
}

std::size_t parsed_limit(std::size_t text_bytes) {
  return std::max(kParsedMultiple * text_bytes, kParsedFloorBytes);
}

std::string too_dense_reason() {
  return "the message holds too many small values";
}

std::string too_busy_reason() {
  return "too_busy: Kelvara is still working on earlier requests; try again in a moment.";
}

std::string too_deep_reason() {
  return "the message is nested deeper than " + std::to_string(kMaxMessageDepth) + " levels";
}

BridgeMessage read_bridge_message(std::string_view text, std::string_view nonce) {
  if (text.size() > kMaxMessageBytes) return RefusedMessage{too_large_reason()};
  if (common::nested_deeper_than(text, kMaxMessageDepth)) return RefusedMessage{too_deep_reason()};
  auto parsed = common::parse_bounded(text, parsed_limit(text.size()));
  if (!parsed.ok()) {
    if (parsed.error().too_large)
      return RefusedMessage{too_dense_reason(), parsed_limit(text.size())};
    return RefusedMessage{"not a JSON object"};
  }
  common::Json& message = parsed->value;
  if (!message.is_object()) return RefusedMessage{"not a JSON object"};
  const auto sent_nonce = message.find("nonce");
  if (sent_nonce == message.end() || !sent_nonce->is_string() ||
      sent_nonce->get_ref<const std::string&>() != nonce) {
    return RefusedMessage{"not from the page's bridge"};
  }
  if (const auto drag = message.find("drag");
      drag != message.end() && drag->is_boolean() && drag->get<bool>()) {
    return DragMessage{};
  }
  const auto command = message.find("command");
  if (command == message.end() || !command->is_string()) return RefusedMessage{"no command"};
  const auto args = message.find("args");
  // The arguments are moved out of the parsed message, never copied: they may
  // be most of its megabytes.
  return InvokeMessage{command->get<std::string>(),
                       args == message.end() ? common::Json::object() : std::move(*args),
                       parsed->parsed_bytes};
}

std::string reply_text(bool ok, std::string_view json) {
  std::string reply(ok ? "o" : "e");
  reply += json;
  return reply;
}

std::string event_script(std::string_view event, std::string_view payload_json) {
  return "window.__kelvaraEmit && window.__kelvaraEmit(" +
         common::dump_compact(common::Json(std::string(event))) + ", " + std::string(payload_json) +
         ");";
}

}  // namespace window
