import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountStore } from '../account/accountStore';
import type { Delta, JsonValue, Thread } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas, type LiveState } from '../../shared/live/liveState';
import { createBusyFlags } from '../../shared/busy/busyFlags';
import { ThreadSaveQueue, type SaveArgs } from './saveQueue';
import { CardController, LOAD_FAILED_PREFIX, NOTES_DURING_INSTALL_TEXT, SAVE_FAILED_PREFIX } from './cardController';
import { threadAction } from './cardState';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const setLive = (id: string, path: string, name = 'Song'): LiveState =>
  applyDeltas(EMPTY_LIVE_STATE, [d('/live/kelvara/get/set_identity', id, name, path), d('/live/kelvara/get/version', 16)]);

describe('threadAction', () => {
  const key = (id: string, path: string | null) => ({ id, path });
  it.each([
    { card: null, live: null, running: false, action: 'none' },
    { card: key('a', '/a'), live: key('b', '/b'), running: true, action: 'none' },
    { card: null, live: key('a', '/a'), running: false, action: 'switch' },
    { card: key('a', '/a'), live: key('a', '/a'), running: false, action: 'none' },
    { card: key('a', null), live: key('a', null), running: false, action: 'none' },
    { card: key('a', '/a'), live: key('a', '/new'), running: false, action: 'rekey' },
    { card: key('a', '/a'), live: key('b', '/a'), running: false, action: 'rekey' },
    { card: key('a', ''), live: key('b', ''), running: false, action: 'switch' },
    { card: key('a', null), live: key('b', null), running: false, action: 'switch' },
    { card: key('a', '/a'), live: key('b', '/b'), running: false, action: 'switch' },
  ])('$card → $live running $running: $action', ({ card, live, running, action }) => {
    expect(threadAction(card, live, running)).toBe(action);
  });
});

describe('CardController', () => {
  let loads: { setId: string; resolve: (thread: Thread | null) => void; reject: (error: unknown) => void }[];
  let saves: SaveArgs[];
  let saveResult: () => Promise<null>;
  let logged: string[];
  let controller: CardController;
  let flags: ReturnType<typeof createBusyFlags>;

  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(100_000_000_000);
    loads = [];
    saves = [];
    logged = [];
    saveResult = () => Promise.resolve(null);
    flags = createBusyFlags();
    const queue = new ThreadSaveQueue({
      saveThread: (args) => {
        saves.push(args);
        return saveResult();
      },
      loadThread: ({ setId }) => new Promise((resolve, reject) => loads.push({ setId, resolve, reject })),
    });
    controller = new CardController({
      queue,
      flags,
      account: new AccountStore(() => Promise.resolve(null)),
      now: Date.now,
      setTimer: (callback, ms) => setTimeout(callback, ms),
      clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
      logFailure: (message) => logged.push(message),
      turnRunning: () => {},
      answerArrived: () => {},
    });
  });
  afterEach(() => vi.useRealTimers());

  async function loadFirst(thread: Thread | null = null, live = setLive('a', '/a.als')) {
    controller.setLive(live, true);
    await vi.advanceTimersByTimeAsync(1_500);
    loads.at(-1)?.resolve(thread);
    await vi.advanceTimersByTimeAsync(0);
  }

  it('A then B one second later: nothing loads for A; B loads 1,500 ms after it was reported', async () => {
    controller.setLive(setLive('a', '/a.als'), true);
    await vi.advanceTimersByTimeAsync(1_000);
    controller.setLive(setLive('b', '/b.als'), true);
    await vi.advanceTimersByTimeAsync(1_499);
    expect(loads).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(loads.map((load) => load.setId)).toEqual(['b']);
  });

  it('returning to the shown set within the delay loads nothing and keeps the conversation', async () => {
    await loadFirst({ exchanges: [{ question: 'q', answer: 'a', error: null }], goal: 'g', saved_at: 99_999_000, note: [], next_bullet: 0, outcomes: [] });
    const shown = controller.getState();
    controller.setLive(setLive('b', '/b.als'), true);
    await vi.advanceTimersByTimeAsync(700);
    controller.setLive(setLive('a', '/a.als'), true);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(loads).toHaveLength(1);
    expect(controller.getState()).toBe(shown);
  });

  it('a set saved under a new path keeps its id: re-keys at once and saves under the new path', async () => {
    await loadFirst();
    controller.changeGoal('');
    controller.setLive(setLive('a', '/renamed.als'), true);
    expect(controller.getState().threadKey).toEqual({ id: 'a', path: '/renamed.als' });
    // The goal's save is in flight; the re-keyed one follows it.
    await vi.advanceTimersByTimeAsync(0);
    expect(saves.at(-1)).toMatchObject({ setId: 'a', setPath: '/renamed.als' });
    expect(loads).toHaveLength(1);
  });

  it('a load drops an answer that arrives after Live moved on', async () => {
    controller.setLive(setLive('a', '/a.als'), true);
    await vi.advanceTimersByTimeAsync(1_500);
    controller.setLive(setLive('b', '/b.als'), true);
    loads[0]?.resolve({ exchanges: [], goal: 'old', saved_at: 1, note: [], next_bullet: 0, outcomes: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().threadKey).toBeNull();
  });

  it('a failed load shows why and keeps the key', async () => {
    controller.setLive(setLive('a', '/a.als'), true);
    await vi.advanceTimersByTimeAsync(1_500);
    loads[0]?.reject('disk gone');
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ loadError: `${LOAD_FAILED_PREFIX}disk gone`, threadKey: null });
    expect(logged).toEqual(["failed to load the set's thread"]);
  });

  it('a set without a thread asks for a goal; an empty goal is stored and counts as chosen', async () => {
    await loadFirst(null);
    expect(controller.getState().goal).toBeNull();
    controller.changeGoal('');
    expect(controller.getState().goal).toBe('');
    expect(saves.at(-1)).toMatchObject({ setId: 'a', goal: '' });
  });

  it('a thread saved three hours ago opens with the recap and its exchanges folded; a recent one with the earlier line', async () => {
    const now = Math.floor(Date.now() / 1000);
    const exchanges = [{ question: 'one', answer: 'a', error: null }];
    await loadFirst({ exchanges, goal: 'g', saved_at: now - 10_800, note: [], next_bullet: 0, outcomes: [] });
    expect(controller.getState()).toMatchObject({ folded: 1, earlierLine: null, recap: { when: 'earlier today', asked: 'one' } });
    controller.setLive(setLive('b', '/b.als'), true);
    await vi.advanceTimersByTimeAsync(1_500);
    loads.at(-1)?.resolve({ exchanges, goal: 'g', saved_at: now - 100, note: [], next_bullet: 0, outcomes: [] });
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState()).toMatchObject({ folded: 0, recap: null, earlierLine: 'Earlier on this set · 1 exchange · last today' });
  });

  it('a save failed after all its tries shows its line, once, until the next save succeeds', async () => {
    await loadFirst();
    saveResult = () => Promise.reject('read-only folder');
    controller.changeGoal('x');
    for (const key of 'yz') controller.typeGoal(`x${key}`);
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().saveError).toBeNull();
    await vi.advanceTimersByTimeAsync(10_000);
    expect(saves.map((save) => save.goal)).toEqual(['x', 'xz', 'xz', 'xz', 'xz', 'xz']);
    expect(controller.getState().saveError).toBe(`${SAVE_FAILED_PREFIX}read-only folder`);
    expect(logged).toEqual(['failed to save the thread']);
    saveResult = () => Promise.resolve(null);
    controller.changeGoal('xy');
    await vi.advanceTimersByTimeAsync(0);
    expect(controller.getState().saveError).toBeNull();
  });

  it('while an update installs: notes refused with a reason, outcomes silently, goal ignored', async () => {
    await loadFirst();
    flags.updateInstall = true;
    const before = saves.length;
    expect(controller.changeNote({ bullets: [], next: 1 })).toBe(false);
    expect(controller.getState().saveError).toBe(NOTES_DURING_INSTALL_TEXT);
    expect(controller.changeOutcomes([], controller.getState().threadKey)).toBe(false);
    controller.changeGoal('new');
    expect(controller.getState().goal).toBeNull();
    expect(saves.length).toBe(before);
  });

  it('an outcome change drawn for another set is refused', async () => {
    await loadFirst();
    expect(controller.changeOutcomes([], { id: 'other', path: null })).toBe(false);
    expect(controller.changeOutcomes([], { id: 'a', path: '/a.als' })).toBe(true);
  });
});
