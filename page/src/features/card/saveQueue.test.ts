import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { INSTALL_BUSY_TEXT, beginInstall, createBusyFlags, releaseFlag, takeFlag } from '../../shared/busy/busyFlags';
import { RETRY_PAUSES_MS, SAVES_CLOSED_TEXT, ThreadSaveQueue, type SaveArgs, type SaveRequest } from './saveQueue';

const REFUSED = 'too_many_saves: 32 saves are waiting';
const ALL_TRIES_MS = RETRY_PAUSES_MS.reduce((sum, pause) => sum + pause, 0);

/** A save_thread stand-in whose calls the test settles one by one. */
function scriptedSaves() {
  const calls: { args: SaveArgs; resolve: () => void; reject: (error: Error) => void }[] = [];
  const queue = new ThreadSaveQueue({
    saveThread: (args) =>
      new Promise<null>((resolve, reject) => calls.push({ args, resolve: () => resolve(null), reject })),
    loadThread: () => Promise.resolve(null),
  });
  const of = (id: string) => calls.filter((call) => call.args.setId === id);
  return { queue, calls, of };
}

function request(id: string, question = 'q', previousKey: SaveRequest['previousKey'] = null, path = `/sets/${id}.als`): SaveRequest {
  return {
    key: { id, path },
    exchanges: [{ question, answer: null, error: null }],
    note: { bullets: [], next: 3 },
    outcomes: [],
    goal: '',
    previousKey,
  };
}

const settle = () => vi.advanceTimersByTimeAsync(0);
const questionOf = (call: { args: SaveArgs } | undefined) => call?.args.exchanges[0]?.question;

/** Whether a promise has settled, and how, without waiting for it. */
function track(promise: Promise<unknown>) {
  const state = { settled: 'no' as 'no' | 'resolved' | 'rejected', error: null as unknown };
  promise.then(
    () => (state.settled = 'resolved'),
    (error: unknown) => {
      state.settled = 'rejected';
      state.error = error;
    },
  );
  return state;
}

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => vi.useRealTimers());

describe('ThreadSaveQueue', () => {
  it('sends the save_thread arguments of the set key, note and goal', () => {
    const { queue, calls } = scriptedSaves();
    void queue.save(request('a'));
    expect(calls[0]?.args).toEqual({
      setId: 'a',
      setPath: '/sets/a.als',
      exchanges: [{ question: 'q', answer: null, error: null }],
      goal: '',
      note: [],
      nextBullet: 3,
      outcomes: [],
    });
  });

  // 300 changes as fast as keys, spread over the sets in turn, while the
  // writer holds each save until the burst is over or answers it at once.
  it.each([
    { sets: ['a'], writer: 'holds' },
    { sets: ['a'], writer: 'answers at once' },
    { sets: ['a', 'b'], writer: 'holds' },
    { sets: ['a', 'b', 'c'], writer: 'answers at once' },
  ])('a burst of 300 changes over $sets, writer $writer: at most two saves per set, the last one the latest', async ({ sets, writer }) => {
    const { queue, calls, of } = scriptedSaves();
    const answered: string[] = [];
    const promises = Array.from({ length: 300 }, (_, i) => {
      const id = sets[i % sets.length] as string;
      const saved = queue.save(request(id, `change ${i}`)).then(() => void answered.push(`change ${i}`));
      if (writer === 'answers at once') calls.at(-1)?.resolve();
      return saved;
    });
    for (let round = 0; round < 3; round++) {
      for (const call of calls) call.resolve();
      await settle();
    }
    await Promise.all(promises);
    expect(answered).toHaveLength(300);
    sets.forEach((id, index) => {
      const sent = of(id);
      expect(sent.length).toBeLessThanOrEqual(2);
      expect(questionOf(sent.at(-1))).toBe(`change ${300 - sets.length + index}`);
    });
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  it('tries a refused latest save again after a pause, and answers its callers only once it is written', async () => {
    const { queue, calls } = scriptedSaves();
    const saved = track(queue.save(request('a', 'one')));
    calls[0]?.reject(new Error(REFUSED));
    await settle();
    expect(calls).toHaveLength(1);
    expect(saved.settled).toBe('no');
    await vi.advanceTimersByTimeAsync(RETRY_PAUSES_MS[0] ?? 0);
    expect(questionOf(calls[1])).toBe('one');
    calls[1]?.resolve();
    await settle();
    expect(saved.settled).toBe('resolved');
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  it('sends the newer change instead of trying a refused one again; both callers are answered by its write', async () => {
    const { queue, calls } = scriptedSaves();
    const first = track(queue.save(request('a', 'one')));
    calls[0]?.reject(new Error(REFUSED));
    await settle();
    const second = track(queue.save(request('a', 'two')));
    expect(calls).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(RETRY_PAUSES_MS[0] ?? 0);
    expect(calls.map(questionOf)).toEqual(['one', 'two']);
    calls[1]?.resolve();
    await settle();
    expect([first.settled, second.settled]).toEqual(['resolved', 'resolved']);
  });

  it('gives up a failing latest save after its tries, keeps it unsaved, and sends it again for a wait', async () => {
    const { queue, calls } = scriptedSaves();
    const saved = track(queue.save(request('a', 'one')));
    for (let i = 0; i <= RETRY_PAUSES_MS.length; i++) {
      calls[i]?.reject(new Error('disk full'));
      await vi.advanceTimersByTimeAsync(RETRY_PAUSES_MS[i] ?? 0);
    }
    expect(calls).toHaveLength(RETRY_PAUSES_MS.length + 1);
    expect(saved).toMatchObject({ settled: 'rejected', error: new Error('disk full') });
    expect(queue.unsavedSetIds()).toEqual(['a']);
    const waited = track(queue.waitForSaves());
    await settle();
    expect(questionOf(calls.at(-1))).toBe('one');
    calls.at(-1)?.resolve();
    await settle();
    expect(waited.settled).toBe('resolved');
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  it('a newer change replaces a save that was given up', async () => {
    const { queue, calls } = scriptedSaves();
    void queue.save(request('a', 'one')).catch(() => {});
    for (let i = 0; i <= RETRY_PAUSES_MS.length; i++) {
      calls[i]?.reject(new Error('disk full'));
      await vi.advanceTimersByTimeAsync(RETRY_PAUSES_MS[i] ?? 0);
    }
    void queue.save(request('a', 'two'));
    calls.at(-1)?.resolve();
    await settle();
    expect(questionOf(calls.at(-1))).toBe('two');
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  // The set is re-keyed in the middle of a burst while its first save is in
  // flight. Under a new path the re-keyed state waits behind it (one set);
  // under a new id it goes out at once and the latest follows. Every caller
  // of the burst is answered, and a failure under the old key is not tried
  // again: the new key holds a newer state.
  const renamed = (id: string, change: number) => [id, '/sets/renamed.als', `change ${change}`];
  it.each([
    { rekey: 'a new path', newId: 'a', first: 'written', after: [renamed('a', 299)] },
    { rekey: 'a new path', newId: 'a', first: 'refused', after: [renamed('a', 299)] },
    { rekey: 'a new id', newId: 'b', first: 'written', after: [renamed('b', 150), renamed('b', 299)] },
    { rekey: 'a new id', newId: 'b', first: 'refused', after: [renamed('b', 150), renamed('b', 299)] },
  ])('a re-key to $rekey in the middle of a burst, the first save $first', async ({ newId, first, after }) => {
    const { queue, calls } = scriptedSaves();
    const oldKey = { id: 'a', path: '/sets/a.als' };
    const results: ReturnType<typeof track>[] = [];
    for (let i = 0; i < 150; i++) results.push(track(queue.save(request('a', `change ${i}`))));
    results.push(track(queue.save(request(newId, 'change 150', oldKey, '/sets/renamed.als'))));
    for (let i = 151; i < 300; i++) results.push(track(queue.save(request(newId, `change ${i}`, null, '/sets/renamed.als'))));
    if (first === 'written') calls[0]?.resolve();
    else calls[0]?.reject(new Error(REFUSED));
    for (let round = 0; round < 3; round++) {
      await vi.advanceTimersByTimeAsync(ALL_TRIES_MS);
      for (const call of calls.slice(1)) call.resolve();
    }
    await settle();
    expect(calls.map((call) => [call.args.setId, call.args.setPath, questionOf(call)])).toEqual([['a', '/sets/a.als', 'change 0'], ...after]);
    expect(results.every((result) => result.settled === 'resolved')).toBe(true);
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  it('a re-keyed save takes over a save given up under the old key', async () => {
    const { queue, calls } = scriptedSaves();
    void queue.save(request('old')).catch(() => {});
    for (let i = 0; i <= RETRY_PAUSES_MS.length; i++) {
      calls[i]?.reject(new Error('no'));
      await vi.advanceTimersByTimeAsync(RETRY_PAUSES_MS[i] ?? 0);
    }
    void queue.save(request('new', 'q', { id: 'old', path: null }));
    expect(queue.unsavedSetIds()).toEqual(['new']);
  });

  it('refuses saves while closed and does not remember them', async () => {
    const { queue, calls } = scriptedSaves();
    queue.closeSaves(true);
    await expect(queue.save(request('a'))).rejects.toThrow(SAVES_CLOSED_TEXT);
    expect(calls).toHaveLength(0);
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  it('a wait ends when every set has ended, and fails with the failure of one that never went through', async () => {
    const { queue, calls, of } = scriptedSaves();
    queue.save(request('a')).catch(() => {});
    queue.save(request('b')).catch(() => {});
    const waited = track(queue.waitForSaves());
    for (let i = 0; i <= RETRY_PAUSES_MS.length; i++) {
      of('a')[i]?.reject(new Error('disk full'));
      await vi.advanceTimersByTimeAsync(RETRY_PAUSES_MS[i] ?? 0);
    }
    expect(waited.settled).toBe('no');
    of('b')[0]?.resolve();
    await settle();
    expect(waited).toMatchObject({ settled: 'rejected', error: new Error('disk full') });
    expect(calls).toHaveLength(RETRY_PAUSES_MS.length + 2);
  });
});

describe('BusyFlags', () => {
  it('takes a free flag once, and none while an install runs', () => {
    const flags = createBusyFlags();
    expect(takeFlag(flags, 'turn')).toBe(true);
    expect(takeFlag(flags, 'turn')).toBe(false);
    expect(takeFlag(flags, 'settingsSave')).toBe(true);
    releaseFlag(flags, 'turn');
    expect(takeFlag(flags, 'turn')).toBe(true);
    const installing = { ...createBusyFlags(), updateInstall: true };
    expect(takeFlag(installing, 'accountMutation')).toBe(false);
  });

  function installFixture(waitForSaves: () => Promise<void>, installUpdate = () => Promise.resolve(null)) {
    const closes: boolean[] = [];
    const steps = { closeSaves: (closed: boolean) => closes.push(closed), waitForSaves, installUpdate };
    return { steps, closes };
  }

  it('refuses an install while a question runs, and changes nothing', async () => {
    const flags = createBusyFlags();
    takeFlag(flags, 'turn');
    const { steps, closes } = installFixture(() => Promise.resolve());
    await expect(beginInstall(flags, steps)).rejects.toThrow(INSTALL_BUSY_TEXT);
    expect(flags).toMatchObject({ turn: true, updateInstall: false });
    expect(closes).toEqual([]);
  });

  // A burst is in flight when the install is asked for; its latest save is
  // refused once, or fails every try.
  it.each([
    { latest: 'refused once', failures: 1, installs: true },
    { latest: 'failing every try', failures: RETRY_PAUSES_MS.length + 1, installs: false },
  ])('an install waits for the latest save of a burst, $latest', async ({ failures, installs }) => {
    const { queue, calls } = scriptedSaves();
    for (let i = 0; i < 300; i++) queue.save(request('a', `change ${i}`)).catch(() => {});
    const flags = createBusyFlags();
    const installed: string[] = [];
    const install = track(
      beginInstall(flags, {
        closeSaves: (closed) => queue.closeSaves(closed),
        waitForSaves: () => queue.waitForSaves(),
        installUpdate: () => {
          installed.push(`after ${calls.length} saves`);
          return Promise.resolve(null);
        },
      }),
    );
    expect(flags.updateInstall).toBe(true);
    await expect(queue.save(request('b'))).rejects.toThrow(SAVES_CLOSED_TEXT);
    calls[0]?.resolve();
    await settle();
    for (let i = 0; i < failures; i++) {
      calls.at(-1)?.reject(new Error(REFUSED));
      await vi.advanceTimersByTimeAsync(RETRY_PAUSES_MS[i] ?? 0);
    }
    expect(installed).toEqual([]);
    calls.at(-1)?.resolve();
    await settle();
    expect(questionOf(calls.at(-1))).toBe('change 299');
    if (installs) {
      expect(install.settled).toBe('resolved');
      expect(installed).toEqual([`after ${failures + 2} saves`]);
    } else {
      expect(install).toMatchObject({ settled: 'rejected', error: new Error(REFUSED) });
      expect(installed).toEqual([]);
      expect(flags.updateInstall).toBe(false);
      void queue.save(request('c'));
      expect(calls.at(-1)?.args.setId).toBe('c');
    }
  });

  it('keeps the install flag and closed saves once the install went through', async () => {
    const flags = createBusyFlags();
    const { steps, closes } = installFixture(() => Promise.resolve());
    await beginInstall(flags, steps);
    expect(flags.updateInstall).toBe(true);
    expect(closes).toEqual([true]);
  });
});
