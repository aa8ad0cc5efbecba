import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountStore } from '../account/accountStore';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas, type LiveState } from '../../shared/live/liveState';
import { FakeBridge } from '../../testing/fakeBridge';
import { makeCardController } from '../../testing/cardController';
import type { CardController } from './cardController';
import { ChatCard, OPENING_TEXT, WAITING_TEXT } from './ChatCard';
import { deferred } from '../../testing/deferred';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const liveOf = (id: string): LiveState =>
  applyDeltas(EMPTY_LIVE_STATE, [
    d('/live/kelvara/get/set_identity', id, 'Song', `/${id}.als`),
    d('/live/kelvara/get/version', 16),
    d('/live/track/get/name', 0, 'Kick'),
    d('/live/track/get/name', 1, 'Bass'),
  ]);

const ANSWER = [
  'Here is the **mix**:',
  '',
  '| track | dB |',
  '|---|---|',
  '| «Kick» | -6 |',
  '| «Bass» | -9 |',
  '',
  'Add sidechain to the bass.',
  '```terms',
  'Sidechain: the kick ducks the bass',
  '```',
].join('\n');


describe('ChatCard', () => {
  let bridge: FakeBridge;
  let controller: CardController;
  let account: AccountStore;
  let modelReplies: Promise<unknown>[];

  beforeEach(() => {
    bridge = new FakeBridge().install();
    modelReplies = [];
    bridge.answer = (command) => {
      if (command === 'model_complete') return modelReplies.shift() ?? Promise.reject('no reply scripted');
      if (command === 'execute_tool') return Promise.resolve({ value: { tracks: 2 }, queried_at: 1, fresh_as_of: 1, fresh: true, missing_reason: null });
      if (command === 'account_status') return Promise.resolve({ id: 'm', access: 'active', capture: false });
      return Promise.resolve(null);
    };
    account = new AccountStore();
    account.change({ id: 'm', access: 'active', capture: false });
    controller = makeCardController(account);
  });

  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
  });

  const draw = (live: LiveState) => <ChatCard controller={controller} live={live} connected account={account} />;
  const saves = () => bridge.calls.filter((call) => call.command === 'save_thread').map((call) => call.args as Record<string, unknown>);

  it('waits for Live to name the set', () => {
    render(draw(EMPTY_LIVE_STATE));
    expect(screen.getByRole('status').textContent).toBe(WAITING_TEXT);
  });

  it('opens the set, asks for a goal, then answers a question with a table and a term, saving each change', async () => {
    const user = userEvent.setup();
    modelReplies.push(
      Promise.resolve({ text: '', tool_calls: [{ id: 'c1', type: 'function', function: { name: 'get_mixer', arguments: '{}' } }] }),
      Promise.resolve({ text: ANSWER }),
    );
    render(draw(liveOf('a')));
    expect(screen.getByRole('status').textContent).toBe(OPENING_TEXT);
    expect(await screen.findByRole('heading', { name: 'What are you making?' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: 'Start chatting' }));
    expect(saves().at(-1)).toMatchObject({ setId: 'a', goal: '' });

    expect(screen.getByRole('button', { name: "What's on the Kick chain, and what would you try?" })).toBeTruthy();
    await user.type(screen.getByRole('textbox', { name: 'Ask about the set' }), 'How is my mix?{Enter}');
    const answer = (await screen.findByText('mix')).closest('.card__answer') as HTMLElement;
    const table = within(answer).getByRole('table');
    expect(within(table).getAllByRole('cell').map((cell) => cell.textContent)).toEqual(['Kick', '-6', 'Bass', '-9']);
    const term = screen.getByRole('button', { name: 'sidechain' });
    await user.click(term);
    expect(screen.getByRole('note').textContent).toBe('Sidechain: the kick ducks the bass');

    const [goalSave, questionSave, answerSave] = saves();
    expect(goalSave?.exchanges).toEqual([]);
    expect(questionSave?.exchanges).toMatchObject([{ question: 'How is my mix?', answer: null, error: null, accountId: 'm' }]);
    expect(answerSave?.exchanges).toMatchObject([{ question: 'How is my mix?', terms: [{ term: 'Sidechain' }] }]);
    expect((screen.getByRole('textbox', { name: 'Ask about the set' }) as HTMLInputElement).value).toBe('');
  });

  it('keeps the conversation on its set while a question runs, then switches', async () => {
    const user = userEvent.setup();
    const reply = deferred<unknown>();
    modelReplies.push(reply.promise);
    const { rerender } = render(draw(liveOf('a')));
    await user.click(await screen.findByRole('button', { name: 'Start chatting' }));
    await user.type(screen.getByRole('textbox', { name: 'Ask about the set' }), 'Next?{Enter}');
    expect(await screen.findByText('Thinking…')).toBeTruthy();
    rerender(draw(liveOf('b')));
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(screen.getByText('Next?')).toBeTruthy();
    expect(bridge.calls.filter((call) => call.command === 'load_thread')).toHaveLength(1);
    await act(async () => reply.resolve({ text: 'Do this.' }));
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    expect(bridge.calls.filter((call) => call.command === 'load_thread').map((call) => call.args?.setId)).toEqual(['a', 'b']);
    expect(saves().every((save) => save.setId === 'a')).toBe(true);
  });

  describe('with a loaded thread', () => {
    const thread = {
      exchanges: [
        { question: 'Lower the bass?', answer: 'Yes.', error: null, turnId: 't1', move: 'Lower «Bass»' },
        { question: 'And now?', answer: null, error: 'The service could not be reached.' },
      ],
      goal: 'g',
      saved_at: Math.floor(Date.now() / 1000),
      note: [],
      next_bullet: 0,
      outcomes: [],
    };

    beforeEach(() => {
      const answer = bridge.answer;
      bridge.answer = (command, args) => (command === 'load_thread' ? Promise.resolve(thread) : answer(command, args));
    });

    it('without a report action shows no report control, and the menu only for a move', async () => {
      render(draw(liveOf('a')));
      expect(await screen.findByText('The service could not be reached.')).toBeTruthy();
      expect(screen.queryByRole('button', { name: 'Report this' })).toBeNull();
      expect(screen.queryByRole('button', { name: 'Report a problem' })).toBeNull();
      expect(screen.getAllByRole('button', { name: 'More actions' })).toHaveLength(1);
      expect(screen.getByText('Earlier on this set · 2 exchanges · last today')).toBeTruthy();
    });

    it('with a report action reports the failed exchange and, from the disclaimer, the newest', async () => {
      const user = userEvent.setup();
      const reports: unknown[] = [];
      render(<ChatCard controller={controller} live={liveOf('a')} connected account={account} onReport={(request) => reports.push(request)} />);
      await user.click(await screen.findByRole('button', { name: 'Report this' }));
      await user.click(screen.getByRole('button', { name: 'Report a problem' }));
      expect(reports).toEqual([
        { origin: 'error', exchange: thread.exchanges[1] },
        { origin: 'error', exchange: thread.exchanges[1] },
      ]);
      expect(screen.getAllByRole('button', { name: 'More actions' })).toHaveLength(2);
    });
  });

  it('sends feedback on an answer only for exchanges asked by the account signed in now', async () => {
    const user = userEvent.setup();
    const thread = {
      exchanges: [
        { question: 'Lower the bass?', answer: 'Yes.', error: null, turnId: 't1', move: 'Lower «Bass»', accountId: 'someone-else' },
        { question: 'Cut the kick?', answer: 'Yes.', error: null, turnId: 't2', move: 'Cut «Kick»', accountId: 'm' },
      ],
      goal: 'g',
      saved_at: Math.floor(Date.now() / 1000),
      note: [],
      next_bullet: 0,
      outcomes: [],
    };
    const answer = bridge.answer;
    bridge.answer = (command, args) => (command === 'load_thread' ? Promise.resolve(thread) : answer(command, args));
    account.change({ id: 'm', access: 'active', capture: true, consent_epoch: 1 });
    render(draw(liveOf('a')));
    for (const menu of await screen.findAllByRole('button', { name: 'More actions' })) {
      await user.click(menu);
      await user.click(screen.getByRole('menuitem', { name: 'Change how it went' }));
      await user.click(screen.getByRole('button', { name: 'Kept it' }));
      await user.click(screen.getByRole('button', { name: 'Save' }));
    }
    await act(() => new Promise((resolve) => setTimeout(resolve, 10)));
    const feedback = bridge.calls.filter((call) => call.command === 'turn_feedback').map((call) => call.args?.turnId);
    expect(feedback).toEqual(['t2']);
  });

  it('Stop ends a running question with a quiet note: not an error, nothing to report', async () => {
    const user = userEvent.setup();
    modelReplies.push(new Promise(() => {}));
    render(<ChatCard controller={controller} live={liveOf('a')} connected account={account} onReport={() => {}} />);
    await user.click(await screen.findByRole('button', { name: 'Start chatting' }));
    await user.type(screen.getByRole('textbox', { name: 'Ask about the set' }), 'Next?{Enter}');
    await user.click(await screen.findByRole('button', { name: 'Stop' }));
    const note = await screen.findByText('You stopped this answer.');
    expect(note.className).not.toMatch(/error/);
    expect(screen.queryByRole('button', { name: 'Report this' })).toBeNull();
    expect(screen.getByRole('textbox', { name: 'Ask about the set' })).toHaveProperty('disabled', false);
  });
});
