import { describe, expect, it, vi } from 'vitest';
import { watchKeyFence, type KeyFenceTiming } from './keyFence';

const FENCE = { keyCode: 135, ctrlKey: true, shiftKey: true, altKey: true, metaKey: true };
const BOUNDS = { quietMs: 5_000, atMostMs: 17_000 };

function key(init: Partial<typeof FENCE>, type = 'keydown'): KeyboardEvent {
  const event = new KeyboardEvent(type, { ...init, bubbles: true, cancelable: true });
  // jsdom leaves keyCode at 0 whatever the init says.
  Object.defineProperty(event, 'keyCode', { value: init.keyCode ?? 0 });
  return event;
}

const settled = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

/** A clock that moves only when the test says, running the timers that fall due on the way. */
function fakeClock(): KeyFenceTiming & { clock: number; advanceTo(at: number): Promise<void> } {
  const timers = new Map<number, { at: number; callback: () => void }>();
  let next = 0;
  const timing = {
    clock: 0,
    now: () => timing.clock,
    setTimer: (callback: () => void, ms: number) => {
      timers.set(++next, { at: timing.clock + ms, callback });
      return next;
    },
    clearTimer: (timer: unknown) => timers.delete(timer as number),
    // Each timer's promises settle before the clock moves on.
    advanceTo: async (at: number) => {
      for (;;) {
        const due = [...timers.entries()].filter(([, timer]) => timer.at <= at).sort((a, b) => a[1].at - b[1].at)[0];
        if (!due) break;
        timers.delete(due[0]);
        timing.clock = due[1].at;
        due[1].callback();
        await settled();
      }
      timing.clock = at;
    },
  };
  return timing;
}

/** Waits with `bounds` while keys (and the fence, where given) reach the page at the times listed; answers when the wait ended. */
async function waitThrough(keysAt: number[], fenceAt: number | null, bounds = BOUNDS, until = 60_000) {
  const target = new EventTarget();
  const timing = fakeClock();
  const watch = watchKeyFence(target, timing);
  const taken = vi.fn();
  let endedAt: number | null = null;
  const waiting = watch.passed(bounds, taken).then(() => (endedAt = timing.clock));
  const arrivals = [...keysAt.map((at) => ({ at, fence: false })), ...(fenceAt === null ? [] : [{ at: fenceAt, fence: true }])];
  arrivals.sort((a, b) => a.at - b.at);
  for (const arrival of arrivals) {
    await timing.advanceTo(arrival.at);
    if (endedAt !== null) break;
    target.dispatchEvent(arrival.fence ? key(FENCE) : key({ keyCode: 65 }));
    await settled();
  }
  await timing.advanceTo(until);
  await waiting;
  watch.stop();
  return { endedAt, taken: taken.mock.calls.length };
}

describe('watchKeyFence', () => {
  it('holds a wait until the fence comes, and keeps the fence from every other handler', async () => {
    const target = new EventTarget();
    const timing = fakeClock();
    const watch = watchKeyFence(target, timing);
    const others = vi.fn();
    target.addEventListener('keydown', others, true);
    let passed = false;
    const waiting = watch.passed(BOUNDS).then(() => (passed = true));
    await Promise.resolve();
    expect(passed).toBe(false);
    const fence = key(FENCE);
    target.dispatchEvent(fence);
    await waiting;
    expect(fence.defaultPrevented).toBe(true);
    expect(others).not.toHaveBeenCalled();
  });

  it('tells of every fence as it comes, with no wait under way and with one, and of nothing else', () => {
    const target = new EventTarget();
    const fenceCame = vi.fn();
    const watch = watchKeyFence(target, fakeClock(), fenceCame);
    target.dispatchEvent(key({ keyCode: 65 }));
    target.dispatchEvent(key({ ...FENCE, metaKey: false }));
    target.dispatchEvent(key(FENCE, 'keyup'));
    expect(fenceCame).not.toHaveBeenCalled();
    target.dispatchEvent(key(FENCE));
    expect(fenceCame).toHaveBeenCalledTimes(1);
    void watch.passed(BOUNDS);
    target.dispatchEvent(key(FENCE));
    expect(fenceCame).toHaveBeenCalledTimes(2);
    watch.stop();
    target.dispatchEvent(key(FENCE));
    expect(fenceCame).toHaveBeenCalledTimes(2);
  });

  it('a fence that came before the wait lets it pass at once', async () => {
    const target = new EventTarget();
    const watch = watchKeyFence(target, fakeClock());
    target.dispatchEvent(key(FENCE));
    await watch.passed(BOUNDS);
  });

  it.each([
    { what: 'F24 alone', init: { keyCode: 135 } },
    { what: 'F24 without Meta', init: { ...FENCE, metaKey: false } },
    { what: 'another key with every modifier', init: { ...FENCE, keyCode: 81 } },
  ])('$what is a key like any other', async ({ init }) => {
    const target = new EventTarget();
    const timing = fakeClock();
    const watch = watchKeyFence(target, timing);
    const others = vi.fn();
    target.addEventListener('keydown', others, true);
    target.dispatchEvent(key(init));
    expect(others).toHaveBeenCalledTimes(1);
    let passed = false;
    const waiting = watch.passed(BOUNDS).then(() => (passed = true));
    await Promise.resolve();
    expect(passed).toBe(false);
    await timing.advanceTo(BOUNDS.atMostMs);
    await waiting;
  });

  // Keys typed before a quit reach the page one at a time, slower on a busy
  // machine than they were typed: the wait goes on while they come.
  it.each([
    { name: 'no key and no fence: ends at the quiet time after the start', keysAt: [], fenceAt: null, endedAt: 5_000, taken: 0 },
    { name: 'the fence behind the keys: ends as it comes', keysAt: [100, 200, 300], fenceAt: 400, endedAt: 400, taken: 3 },
    {
      name: 'keys still coming, far apart: counts from the last key, not from the start',
      keysAt: [4_000, 8_000, 12_000],
      fenceAt: null,
      endedAt: 17_000,
      taken: 3,
    },
    {
      name: 'keys still coming past the quiet time: the fence after them ends it',
      keysAt: Array.from({ length: 40 }, (_, i) => 250 * (i + 1)),
      fenceAt: 10_100,
      endedAt: 10_100,
      taken: 40,
    },
    {
      name: 'keys that stop without a fence: ends at the quiet time after the last',
      keysAt: [1_000, 2_000, 3_000],
      fenceAt: null,
      endedAt: 8_000,
      taken: 3,
    },
    {
      name: 'keys that never stop: ends at the bound',
      keysAt: Array.from({ length: 100 }, (_, i) => 500 * (i + 1)),
      fenceAt: null,
      endedAt: 17_000,
      taken: 33,
    },
    { name: 'a fence after the quiet time is too late', keysAt: [1_000], fenceAt: 7_000, endedAt: 6_000, taken: 1 },
  ])('$name', async ({ keysAt, fenceAt, endedAt, taken }) => {
    expect(await waitThrough(keysAt, fenceAt)).toEqual({ endedAt, taken });
  });

  it('a key taken before the wait does not shorten it, and releases count as keys', async () => {
    const target = new EventTarget();
    const timing = fakeClock();
    const watch = watchKeyFence(target, timing);
    target.dispatchEvent(key({ keyCode: 65 }));
    await timing.advanceTo(4_000);
    let endedAt: number | null = null;
    const waiting = watch.passed(BOUNDS).then(() => (endedAt = timing.clock));
    await timing.advanceTo(8_000);
    target.dispatchEvent(key({ keyCode: 65 }, 'keyup'));
    await timing.advanceTo(60_000);
    await waiting;
    expect(endedAt).toBe(13_000);
  });

  it('stops watching once stopped', async () => {
    const target = new EventTarget();
    const timing = fakeClock();
    const watch = watchKeyFence(target, timing);
    watch.stop();
    const fence = key(FENCE);
    target.dispatchEvent(fence);
    expect(fence.defaultPrevented).toBe(false);
  });
});
