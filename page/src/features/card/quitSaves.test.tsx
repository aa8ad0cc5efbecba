import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountStore } from '../account/accountStore';
import { loadThread, quitReady, quitWaiting, saveThread } from '../../shared/bridge/commands';
import { listenAppQuit, type AppQuit, type Unlisten } from '../../shared/bridge/events';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { makeCardController } from '../../testing/cardController';
import { deferred, type Deferred } from '../../testing/deferred';
import { FakeBridge } from '../../testing/fakeBridge';
import { NOTES_OPEN_KEY } from '../notes/NotesPanel';
import { ChatCard } from './ChatCard';
import type { CardController } from './cardController';
import { quitAfterSaves } from './quitSaves';
import { ThreadSaveQueue } from './saveQueue';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const live = applyDeltas(EMPTY_LIVE_STATE, [d('/live/kelvara/get/set_identity', 'a', 'Song', '/a.als'), d('/live/kelvara/get/version', 16)]);
const thread = {
  exchanges: [],
  goal: 'dark garage',
  saved_at: 0,
  note: [{ id: 'b0', kind: 'heard', text: 'kick too loud', at: 1, hers: true }],
  next_bullet: 1,
  outcomes: [],
};

// The application's quit reaches the page through its event; the page
// answers with quit_ready once what was typed is saved, or has failed.
describe('the quit road', () => {
  let bridge: FakeBridge;
  let controller: CardController;
  let held: Deferred<unknown>[];
  let failSaves: boolean;
  let stopListening: Unlisten;
  // Settled at once unless a test holds the quit until its keys have come.
  let keysArrived: Deferred<void> | null;
  let settledWith: AppQuit[];
  // What the page's wait for the keys hears of each key, and the clock it reads.
  let keyTaken: () => void;
  let clock: number;
  const failures: string[] = [];

  const commands = () => bridge.calls.map((call) => call.command).filter((command) => command !== 'load_thread');
  const saved = () => bridge.calls.filter((call) => call.command === 'save_thread').map((call) => call.args ?? {});

  /** Lets the writer answer every save, including the ones each answer lets out. */
  async function writeAll() {
    for (let round = 0; round < 10; round++) {
      await act(async () => {
        for (const save of held.splice(0)) save.resolve(null);
      });
    }
  }

  beforeEach(() => {
    held = [];
    failSaves = false;
    keysArrived = null;
    settledWith = [];
    keyTaken = () => {};
    clock = 0;
    failures.length = 0;
    window.localStorage.clear();
    bridge = new FakeBridge().install();
    bridge.answer = (command) => {
      if (command === 'load_thread') return Promise.resolve(thread);
      if (command === 'save_thread') {
        if (failSaves) return Promise.reject('disk full');
        const save = deferred<unknown>();
        held.push(save);
        return save.promise;
      }
      return Promise.resolve(null);
    };
    const queue = new ThreadSaveQueue({ saveThread, loadThread }, { retryPausesMs: [1, 1, 1], setTimer: (callback, ms) => setTimeout(callback, ms) });
    const account = new AccountStore();
    account.change({ id: 'm', access: 'active' });
    controller = makeCardController(account, { queue });
    const quit = quitAfterSaves({
      keepFocus: () => {},
      inputSettled: (word, taken) => {
        settledWith.push(word);
        keyTaken = taken;
        return keysArrived?.promise ?? Promise.resolve();
      },
      flushDrafts: controller.flushDrafts,
      closeSaves: (closed) => queue.closeSaves(closed),
      waitForSaves: () => queue.waitForSaves(),
      quitReady,
      quitWaiting,
      now: () => clock,
      logFailure: (message) => failures.push(message),
    });
    stopListening = listenAppQuit((word) => void quit(word));
  });

  afterEach(() => {
    stopListening();
    cleanup();
    FakeBridge.uninstall();
  });

  const user = () => userEvent.setup();

  async function typeGoal(text: string) {
    const user = userEvent.setup();
    render(<ChatCard controller={controller} live={live} connected account={new AccountStore()} />);
    await user.click(await screen.findByRole('button', { name: 'Goal' }));
    await user.type(screen.getByRole('textbox', { name: 'Goal' }), text);
  }

  it('a goal still being typed: its whole text is written before quit_ready, and a second quit joins the first', async () => {
    await typeGoal(' techno, 140 bpm');
    expect(held.length).toBe(1);
    act(() => bridge.emit('app://quit', null));
    act(() => bridge.emit('app://quit', null));
    await act(async () => {});
    expect(commands()).not.toContain('quit_ready');
    await writeAll();
    expect(commands().at(-1)).toBe('quit_ready');
    expect(commands().filter((command) => command === 'quit_ready')).toHaveLength(1);
    expect(saved().at(-1)?.goal).toBe('dark garage techno, 140 bpm');
    expect(saved().length).toBeLessThanOrEqual(2);
    // The draft went into the card's own state as it closed.
    expect(controller.getState().goal).toBe('dark garage techno, 140 bpm');
    expect(failures).toEqual([]);
  });

  it('keys that reach the page after the quit began are kept: the typed text is taken once they have come', async () => {
    keysArrived = deferred<void>();
    await typeGoal(' techno');
    const word = { keysFenced: true, keysQuietMs: 5_000, keysWithinMs: 17_000 };
    act(() => bridge.emit('app://quit', word));
    await user().type(screen.getByRole('textbox', { name: 'Goal' }), ', 140 bpm');
    await act(async () => keysArrived?.resolve());
    await writeAll();
    expect(settledWith).toEqual([word]);
    expect(commands().at(-1)).toBe('quit_ready');
    expect(saved().at(-1)?.goal).toBe('dark garage techno, 140 bpm');
  });

  // The window waits a few seconds after the page's last word: while keys
  // still come, it hears of them, but not of every one.
  it('while keys still come, the window hears of them at most once a second, and the save follows the last', async () => {
    keysArrived = deferred<void>();
    await typeGoal(' techno');
    act(() => bridge.emit('app://quit', { keysFenced: true, keysQuietMs: 5_000, keysWithinMs: 17_000 }));
    await act(async () => {});
    for (const at of [10, 20, 900, 1_010, 1_500, 2_100, 6_000]) {
      clock = at;
      keyTaken();
    }
    await act(async () => {});
    expect(commands().filter((command) => command === 'quit_waiting')).toHaveLength(4);
    expect(commands()).not.toContain('quit_ready');
    await user().type(screen.getByRole('textbox', { name: 'Goal' }), '!');
    await act(async () => keysArrived?.resolve());
    await writeAll();
    expect(commands().at(-1)).toBe('quit_ready');
    expect(saved().at(-1)?.goal).toBe('dark garage techno!');
  });

  it('a note being edited is kept and written before quit_ready', async () => {
    window.localStorage.setItem(NOTES_OPEN_KEY, '1');
    const user = userEvent.setup();
    render(<ChatCard controller={controller} live={live} connected account={new AccountStore()} />);
    await user.click(await screen.findByRole('button', { name: 'kick too loud' }));
    await user.type(screen.getByRole('textbox', { name: 'Edit the heard note' }), ' at the drop');
    expect(saved()).toEqual([]);
    act(() => bridge.emit('app://quit', null));
    await writeAll();
    expect(commands()).toEqual(['save_thread', 'quit_ready']);
    expect(saved()[0]?.note).toMatchObject([{ id: 'b0', text: 'kick too loud at the drop' }]);
  });

  it('saves that keep failing: quit_ready still comes, after the tries', async () => {
    failSaves = true;
    await typeGoal('!');
    await waitFor(() => expect(controller.getState().saveError).not.toBeNull());
    expect(saved()).toHaveLength(4);
    act(() => bridge.emit('app://quit', null));
    await waitFor(() => expect(commands().at(-1)).toBe('quit_ready'));
    // The given-up save goes out again, with its tries, before the answer.
    expect(saved()).toHaveLength(8);
    expect(saved().every((save) => save.goal === 'dark garage!')).toBe(true);
    expect(failures).toEqual(['a thread was not saved before quitting']);
  });
});
