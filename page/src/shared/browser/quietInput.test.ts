import { describe, expect, it } from 'vitest';
import { watchInput, type QuietInputTiming } from './quietInput';

/** A clock that only moves when the code under test sleeps, with keys scheduled on it. */
function fakeTiming(target: EventTarget, keysAt: number[]): QuietInputTiming & { clock: number } {
  const timing = {
    clock: 0,
    now: () => timing.clock,
    sleep: async (ms: number) => {
      const until = timing.clock + ms;
      for (const at of keysAt) {
        if (at > timing.clock && at <= until) {
          timing.clock = at;
          target.dispatchEvent(new Event('keydown'));
        }
      }
      timing.clock = until;
    },
  };
  return timing;
}

describe('watchInput', () => {
  it.each([
    { name: 'no key since the watch began', keysAt: [], ends: 0 },
    { name: 'keys still coming: waits for the quiet after the last', keysAt: [50, 150, 300], ends: 550 },
    { name: 'keys that never stop: ends at the bound', keysAt: Array.from({ length: 100 }, (_, i) => i * 100 + 1), ends: 2_000 },
  ])('$name', async ({ keysAt, ends }) => {
    const target = new EventTarget();
    const timing = fakeTiming(target, keysAt);
    const watch = watchInput(target, timing);
    if (keysAt.length > 0) target.dispatchEvent(new Event('input'));
    await watch.quiet(250, 2_000);
    expect(timing.clock).toBe(ends);
    watch.stop();
  });

  it('stops watching once stopped', async () => {
    const target = new EventTarget();
    const timing = fakeTiming(target, []);
    const watch = watchInput(target, timing);
    watch.stop();
    target.dispatchEvent(new Event('keydown'));
    await watch.quiet(250, 2_000);
    expect(timing.clock).toBe(0);
  });
});
