import { describe, expect, it } from 'vitest';
import { INSTALL_BUSY_TEXT, beginInstall, createBusyFlags, releaseFlag, takeFlag } from '../../shared/busy/busyFlags';
import { SAVES_CLOSED_TEXT, ThreadSaveQueue, type SaveArgs, type SaveRequest } from './saveQueue';

/** A save_thread stand-in whose calls the test settles one by one. */
function scriptedSaves() {
  const calls: { args: SaveArgs; resolve: () => void; reject: (error: Error) => void }[] = [];
  const queue = new ThreadSaveQueue({
    saveThread: (args) =>
      new Promise<null>((resolve, reject) => calls.push({ args, resolve: () => resolve(null), reject })),
    loadThread: () => Promise.resolve(null),
  });
  return { queue, calls };
}

function request(id: string, question = 'q', previousKey: SaveRequest['previousKey'] = null): SaveRequest {
  return {
    key: { id, path: `/sets/${id}.als` },
    exchanges: [{ question, answer: null, error: null }],
    note: { bullets: [], next: 3 },
    outcomes: [],
    goal: '',
    previousKey,
  };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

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

  it('counts a set as saved when its later save succeeds before an earlier one fails', async () => {
    const { queue, calls } = scriptedSaves();
    const first = queue.save(request('a', 'one')).catch(() => 'failed');
    void queue.save(request('a', 'two'));
    calls[1]?.resolve();
    calls[0]?.reject(new Error('disk full'));
    expect(await first).toBe('failed');
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  it('keeps a set unsaved when the later save fails, and saves it again before an install', async () => {
    const { queue, calls } = scriptedSaves();
    void queue.save(request('a', 'one'));
    const second = queue.save(request('a', 'two')).catch(() => 'failed');
    calls[0]?.resolve();
    calls[1]?.reject(new Error('disk full'));
    await second;
    expect(queue.unsavedSetIds()).toEqual(['a']);
    const waited = queue.waitForSaves();
    await settle();
    expect(calls[2]?.args.exchanges[0]?.question).toBe('two');
    calls[2]?.resolve();
    await waited;
    expect(queue.unsavedSetIds()).toEqual([]);
  });

  it('a re-keyed save forgets the old key', async () => {
    const { queue, calls } = scriptedSaves();
    const old = queue.save(request('old')).catch(() => 'failed');
    calls[0]?.reject(new Error('no'));
    await old;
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

  it('a wait fails with the first failure of a save in flight', async () => {
    const { queue, calls } = scriptedSaves();
    queue.save(request('a')).catch(() => {});
    const waited = queue.waitForSaves();
    calls[0]?.reject(new Error('disk full'));
    await expect(waited).rejects.toThrow('disk full');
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

  it('waits for a save in flight; when it fails no install is tried and saves reopen', async () => {
    const { queue, calls } = scriptedSaves();
    queue.save(request('a')).catch(() => {});
    const flags = createBusyFlags();
    let installed = false;
    const install = beginInstall(flags, {
      closeSaves: (closed) => queue.closeSaves(closed),
      waitForSaves: () => queue.waitForSaves(),
      installUpdate: () => {
        installed = true;
        return Promise.resolve(null);
      },
    });
    expect(flags.updateInstall).toBe(true);
    await expect(queue.save(request('b'))).rejects.toThrow(SAVES_CLOSED_TEXT);
    calls[0]?.reject(new Error('disk full'));
    await expect(install).rejects.toThrow('disk full');
    expect(installed).toBe(false);
    expect(flags.updateInstall).toBe(false);
    void queue.save(request('c'));
    expect(calls).toHaveLength(2);
  });

  it('keeps the install flag and closed saves once the install went through', async () => {
    const flags = createBusyFlags();
    const { steps, closes } = installFixture(() => Promise.resolve());
    await beginInstall(flags, steps);
    expect(flags.updateInstall).toBe(true);
    expect(closes).toEqual([true]);
  });
});
