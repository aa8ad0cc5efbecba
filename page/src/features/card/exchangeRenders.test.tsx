import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Profiler } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountStore } from '../account/accountStore';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { makeCardController } from '../../testing/cardController';
import { FakeBridge } from '../../testing/fakeBridge';
import { ChatCard } from './ChatCard';

// Every exchange draws its answer once per render of the exchange: a
// profiler around each answer counts the exchange's renders by its question.
const drawn = vi.hoisted(() => new Map<string, number>());
vi.mock('../answer/AnswerView', async (importOriginal) => {
  const real = await importOriginal<typeof import('../answer/AnswerView')>();
  const { Profiler: Counting, createElement } = await import('react');
  const count = (id: string) => drawn.set(id, (drawn.get(id) ?? 0) + 1);
  return {
    ...real,
    AnswerView: (props: Parameters<typeof real.AnswerView>[0]) =>
      createElement(Counting, { id: props.exchange.question, onRender: count }, createElement(real.AnswerView, props)),
  };
});

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const live = applyDeltas(EMPTY_LIVE_STATE, [d('/live/kelvara/get/set_identity', 'a', 'Song', '/a.als'), d('/live/kelvara/get/version', 16)]);
const thread = {
  exchanges: [
    { question: 'Lower the bass?', answer: 'Yes, by **3 dB**.', error: null, turnId: 't1', move: 'Lower «Bass»' },
    { question: 'And the kick?', answer: 'Leave it.', error: null, turnId: 't2' },
    { question: 'And now?', answer: null, error: 'The service could not be reached.' },
  ],
  goal: 'g',
  saved_at: Math.floor(Date.now() / 1000),
  note: [],
  next_bullet: 0,
  outcomes: [],
};

describe('a drawn conversation', () => {
  let cardCommits: number;

  beforeEach(() => {
    const bridge = new FakeBridge().install();
    bridge.answer = (command) => {
      if (command === 'load_thread') return Promise.resolve(thread);
      // The question stays unanswered: the turn runs for the whole test.
      if (command === 'model_complete') return new Promise(() => {});
      return Promise.resolve(null);
    };
    drawn.clear();
    cardCommits = 0;
  });

  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    FakeBridge.uninstall();
  });

  async function drawCard() {
    const account = new AccountStore();
    account.change({ id: 'm', access: 'active', capture: false });
    const controller = makeCardController(account);
    render(
      <Profiler id="card" onRender={() => (cardCommits += 1)}>
        <ChatCard controller={controller} live={live} connected account={account} onReport={() => {}} />
      </Profiler>,
    );
    expect(await screen.findByText('The service could not be reached.')).toBeTruthy();
    expect([...drawn.keys()]).toEqual(thread.exchanges.map((exchange) => exchange.question));
    return screen.getByRole('textbox', { name: 'Ask about the set' }) as HTMLInputElement;
  }

  it('stays as drawn while a question is typed', async () => {
    const user = userEvent.setup();
    const question = await drawCard();
    drawn.clear();
    cardCommits = 0;
    await user.type(question, 'Why?');
    expect(question.value).toBe('Why?');
    expect(cardCommits).toBeGreaterThan(0);
    expect(Object.fromEntries(drawn)).toEqual({});
  });

  it('stays as drawn while the progress clock ticks', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const user = userEvent.setup();
    const question = await drawCard();
    await user.type(question, 'Why?{Enter}');
    expect(await screen.findByRole('button', { name: 'Stop' })).toBeTruthy();
    drawn.clear();
    cardCommits = 0;
    act(() => vi.advanceTimersByTime(3_000));
    expect(cardCommits).toBeGreaterThan(0);
    expect(Object.fromEntries(drawn)).toEqual({});
  });
});
