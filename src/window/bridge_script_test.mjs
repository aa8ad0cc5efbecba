// The bridge's injected script, run in a fresh JavaScript realm of its own as
// WebKit runs it at document start, against a stand-in message handler that
// keeps every message posted and answers when the test says. Run by
// bridge_script_node_test.cpp, which writes the script with its nonce:
//   BRIDGE_SCRIPT=<file> BRIDGE_NONCE=<nonce> node --test bridge_script_test.mjs
import assert from 'node:assert/strict';
import fs from 'node:fs';
import { test } from 'node:test';
import vm from 'node:vm';

const SCRIPT = fs.readFileSync(process.env.BRIDGE_SCRIPT, 'utf8');
const NONCE = process.env.BRIDGE_NONCE;
const MIB = 1 << 20;

// A page with the script injected: `posted` holds each message as posted,
// `answer(i, text)` answers the i-th, `run(code)` runs a page script.
function page() {
  const posted = [];
  const answers = [];
  const context = vm.createContext({ TextEncoder, TextDecoder, console });
  context.window = context;
  vm.runInContext(`
    class Element {}
    class UserMessageHandler {
      postMessage(value) {
        return new Promise((resolve) => __post(value, resolve));
      }
    }
    var document = { addEventListener() {} };
    window.webkit = { messageHandlers: { kelvara: new UserMessageHandler() } };
  `, context);
  context.__post = (value, resolve) => {
    posted.push(value);
    answers.push(resolve);
  };
  vm.runInContext(SCRIPT, context);
  return {
    posted,
    answer: (index, text) => answers[index](text),
    run: (code) => vm.runInContext(code, context),
    invoke: (command, args) => context.kelvara.invoke(command, args),
  };
}

// What a posted message holds: its nonce and its JSON text, or null when it
// is not a string.
function read(message) {
  if (typeof message !== 'string') return null;
  return { nonce: message.slice(0, NONCE.length), json: JSON.parse(message.slice(NONCE.length)) };
}
const utf8Bytes = (text) => Buffer.byteLength(text, 'utf8');

function settled(promise) {
  return promise.then((value) => ({ value }), (error) => ({ error }));
}

// A save of about `bytes` UTF-8 bytes, its text made of `unit`.
function saveOf(bytes, unit) {
  const unitBytes = new TextEncoder().encode(unit).length;
  return { setId: 'set', goal: unit.repeat(Math.floor((bytes - 200) / unitBytes)) };
}

const flush = () => new Promise((resolve) => setImmediate(resolve));
// Values of the page's realm as plain values of this one.
const plain = (value) => JSON.parse(JSON.stringify(value));

test('a call posts the nonce, then its JSON text', async () => {
  const bridge = page();
  const reply = bridge.invoke('echo', { text: 'h\u00e9llo \u597d' });
  await flush();
  assert.equal(bridge.posted.length, 1);
  const message = read(bridge.posted[0]);
  assert.equal(message.nonce, NONCE);
  assert.deepEqual(plain(message.json), { id: 1, command: 'echo', args: { text: 'h\u00e9llo \u597d' } });
  bridge.answer(0, 'o{"a":1}');
  assert.deepEqual(plain(await reply), { a: 1 });

  const refused = bridge.invoke('fails');
  await flush();
  bridge.answer(1, 'e"no"');
  assert.deepEqual(await settled(refused), { error: 'no' });
});

test('bytes are counted, not UTF-16 units: 3-byte characters reach the bounds sooner', async () => {
  const TOO_LARGE = 'refused: the message is larger than 8388608 bytes';
  const TOO_BUSY = 'too_busy: Kelvara is still working on earlier requests; try again in a moment.';
  // 2.8 million characters: 8.4 MB of UTF-8, 5.6 MB of UTF-16.
  const large = page();
  assert.deepEqual(await settled(large.invoke('save_thread', saveOf(8.4 * 1e6, '\u597d'))),
                   { error: TOO_LARGE });
  assert.equal(large.posted.length, 0);

  // Saves of 7.9 MiB held unanswered: 16 fit in the 128 MiB, as the native
  // side counts them, whether their text is ASCII or not.
  for (const unit of ['a', '\u597d']) {
    const bridge = page();
    const saves = [];
    for (let i = 0; i < 18; i++) saves.push(settled(bridge.invoke('save_thread', saveOf(7.9 * MIB, unit))));
    await flush();
    assert.equal(bridge.posted.length, 16, unit);
    const total = bridge.posted.reduce((sum, message) => sum + utf8Bytes(message), 0);
    assert.ok(total <= 128 * MIB, unit);
    bridge.posted.forEach((_, index) => bridge.answer(index, 'onull'));
    const outcomes = await Promise.all(saves);
    assert.equal(outcomes.filter((outcome) => outcome.error === TOO_BUSY).length, 2, unit);
    // Answered, they give their room back.
    bridge.invoke('save_thread', saveOf(7.9 * MIB, unit));
    await flush();
    assert.equal(bridge.posted.length, 17, unit);
  }
});

test('a page script that replaces globals later neither sees the nonce nor changes the count', async () => {
  const bridge = page();
  // The page's wrappers look at every value they are handed, and count those
  // that hold the nonce (known here to the test alone).
  bridge.run(`
    var looks = 0;
    var leaks = 0;
    var busy = false;
    var reflectApply = Reflect.apply;
    var lookDecoder = new TextDecoder();
    function look(value) {
      if (busy) return;
      busy = true;
      try {
        var text = null;
        var texts = [];
        if (typeof value === 'string' || value instanceof String) texts.push(String(value));
        else if (ArrayBuffer.isView(value)) texts.push(lookDecoder.decode(value));
        else if (value && typeof value === 'object') {
          // Its own texts, where a message would carry the nonce as a member.
          Object.keys(value).slice(0, 10).forEach(function (key) {
            if (typeof value[key] === 'string') texts.push(value[key]);
          });
        }
        looks++;
        texts.forEach(function (text) { if (text.indexOf(__nonce) >= 0) leaks++; });
      } catch (error) {
      } finally {
        busy = false;
      }
    }
    function wrap(owner, key) {
      var original = owner[key];
      owner[key] = function () {
        look(this);
        for (var i = 0; i < arguments.length; i++) look(arguments[i]);
        var result = reflectApply(original, this, arguments);
        look(result);
        return result;
      };
    }
    wrap(JSON, 'stringify');
    wrap(TextEncoder.prototype, 'encode');
    wrap(String.prototype, 'concat');
    wrap(String.prototype, 'slice');
    wrap(String.prototype, 'charAt');
    wrap(Array.prototype, 'push');
    wrap(Object, 'keys');
    wrap(Function.prototype, 'call');
    wrap(Function.prototype, 'apply');
    wrap(Function.prototype, 'bind');
    wrap(Promise, 'resolve');
    wrap(Promise, 'reject');
    wrap(Object.getPrototypeOf(window.webkit.messageHandlers.kelvara), 'postMessage');
    // Calls back at once, to have the count given back before the answer.
    var then = Promise.prototype.then;
    Promise.prototype.then = function (ok, failed) {
      look(this);
      if (typeof ok === 'function') {
        try { ok('onull'); } catch (error) {}
      }
      return reflectApply(then, this, [ok, failed]);
    };
    var typed = Object.getPrototypeOf(Uint8Array.prototype);
    ['byteLength', 'length', 'buffer'].forEach(function (key) {
      var getter = Object.getOwnPropertyDescriptor(typed, key).get;
      Object.defineProperty(typed, key, {
        get: function () { look(this); return reflectApply(getter, this, []); } });
    });
    Object.defineProperty(Object.prototype, 'toJSON', {
      get: function () { look(this); return undefined; }, configurable: true });
    function watchIndex(index) {
      Object.defineProperty(Array.prototype, index, {
        set: function (value) {
          look(value);
          Object.defineProperty(this, index, { value: value, writable: true, enumerable: true,
                                               configurable: true });
        },
        configurable: true });
    }
    for (var index = 0; index < 10; index++) watchIndex(index);
  `.replace('__nonce', JSON.stringify(NONCE)));
  bridge.invoke('echo', [[1, [2]], { a: 'b' }]).catch(() => {});
  for (let i = 0; i < 18; i++) bridge.invoke('save_thread', saveOf(7.9 * MIB, 'a')).catch(() => {});
  await flush();
  assert.equal(bridge.posted.length, 1 + 16, 'the count still holds');
  assert.equal(read(bridge.posted[0]).nonce, NONCE, 'the bridge still works');
  assert.ok(bridge.run('looks') > 20, 'the wrappers ran');
  assert.equal(bridge.run('leaks'), 0, 'a wrapper saw the nonce');
});

test('values nested too deeply are refused before they are serialised', async () => {
  const bridge = page();
  let deep = 0;
  for (let i = 0; i < 200; i++) deep = [deep];
  assert.deepEqual(await settled(bridge.invoke('echo', deep)),
                   { error: 'refused: the message is nested deeper than 128 levels' });
  assert.equal(bridge.posted.length, 0);
});
