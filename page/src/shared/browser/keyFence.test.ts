import { describe, expect, it, vi } from 'vitest';
import { watchKeyFence, type KeyFenceTiming } from './keyFence';

const FENCE = { keyCode: 135, ctrlKey: true, shiftKey: true, altKey: true, metaKey: true };

function key(init: Partial<typeof FENCE>): KeyboardEvent {
  const event = new KeyboardEvent('keydown', { ...init, bubbles: true, cancelable: true });
  // jsdom leaves keyCode at 0 whatever the init says.
  Object.defineProperty(event, 'keyCode', { value: init.keyCode ?? 0 });
  return event;
}

/** Timers that run only when the test says. */
function manualTimers(): KeyFenceTiming & { fire(): void } {
  const timers = new Map<number, () => void>();
  let next = 0;
  return {
    setTimer: (callback) => {
      timers.set(++next, callback);
      return next;
    },
    clearTimer: (timer) => timers.delete(timer as number),
    fire: () => {
      for (const callback of [...timers.values()]) callback();
    },
  };
}

describe('watchKeyFence', () => {
  it('holds a wait until the fence comes, and keeps the fence from every other handler', async () => {
    const target = new EventTarget();
    const timers = manualTimers();
    const watch = watchKeyFence(target, timers);
    const others = vi.fn();
    target.addEventListener('keydown', others, true);
    let passed = false;
    const waiting = watch.passed(5_000).then(() => (passed = true));
    await Promise.resolve();
    expect(passed).toBe(false);
    const fence = key(FENCE);
    target.dispatchEvent(fence);
    await waiting;
    expect(fence.defaultPrevented).toBe(true);
    expect(others).not.toHaveBeenCalled();
  });

  it('a fence that came before the wait lets it pass at once', async () => {
    const target = new EventTarget();
    const watch = watchKeyFence(target, manualTimers());
    target.dispatchEvent(key(FENCE));
    await watch.passed(5_000);
  });

  it.each([
    { what: 'F24 alone', init: { keyCode: 135 } },
    { what: 'F24 without Meta', init: { ...FENCE, metaKey: false } },
    { what: 'another key with every modifier', init: { ...FENCE, keyCode: 81 } },
  ])('$what is a key like any other', async ({ init }) => {
    const target = new EventTarget();
    const timers = manualTimers();
    const watch = watchKeyFence(target, timers);
    const others = vi.fn();
    target.addEventListener('keydown', others, true);
    target.dispatchEvent(key(init));
    expect(others).toHaveBeenCalledTimes(1);
    let passed = false;
    const waiting = watch.passed(5_000).then(() => (passed = true));
    await Promise.resolve();
    expect(passed).toBe(false);
    timers.fire();
    await waiting;
  });

  it('a wait ends at its bound when no fence comes', async () => {
    const timers = manualTimers();
    const watch = watchKeyFence(new EventTarget(), timers);
    const waiting = watch.passed(5_000);
    timers.fire();
    await waiting;
  });
});
