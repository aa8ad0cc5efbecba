import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { AccountView } from '../account/accountView';
import type { ChatMessage, Delta, JsonValue, ToolResult } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas, type LiveState } from '../../shared/live/liveState';
import { EMPTY_NOTE_MEMORY } from '../notes/noteMemory';
import { FakeBridge } from '../../testing/fakeBridge';
import { createBusyFlags, type BusyFlags } from '../../shared/busy/busyFlags';
import { CONTEXT_SEPARATOR, askQuestion, type CardTurnState, type QuestionHost } from './askQuestion';
import { CANCELLED_TEXT, EXHAUSTED_ANSWER } from './turnRunner';
import { deferred, type Deferred } from '../../testing/deferred';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const READY_LIVE = applyDeltas(EMPTY_LIVE_STATE, [
  d('/live/kelvara/get/version', 16),
  d('/live/track/get/name', 0, 'Kick'),
  d('/live/track/get/name', 1, 'Bass'),
  d('/live/track/get/name', 2, ''),
]);
const ACCOUNT: AccountView = { id: 'member-1', access: 'active', capture: true, consent_epoch: 7 };


const result = (value: JsonValue): ToolResult => ({ value, queried_at: 1, fresh_as_of: 1, fresh: true, missing_reason: null });
const call = (id: string, name: string, args: string | undefined) => ({ id, type: 'function', function: args === undefined ? { name } : { name, arguments: args } });
const flush = () => new Promise((resolve) => setTimeout(resolve, 0));

/** A card whose state is a plain record, and a scripted native side. */
function fixture(options: { live?: LiveState; connected?: boolean; account?: AccountView | null; state?: Partial<CardTurnState>; flags?: BusyFlags } = {}) {
  const bridge = new FakeBridge().install();
  let state: CardTurnState = {
    questionText: '  How is the low end?  ',
    running: false,
    goal: 'dark garage',
    threadKey: { id: 'set-1', path: '/sets/a.als' },
    exchanges: [],
    history: [],
    note: EMPTY_NOTE_MEMORY,
    outcomes: [],
    reads: [],
    turnStart: 0,
    elapsed: 0,
    pendingCheckIn: 'old-turn',
    dismissed: new Set(),
    following: false,
    ...options.state,
  };
  const log: string[] = [];
  const saves: { key: string; exchanges: CardTurnState['exchanges'] }[] = [];
  let ids = 0;
  let clock = 1_700_000_000_000;
  const flags = options.flags ?? createBusyFlags();
  const host: QuestionHost = {
    state: () => state,
    update: (change) => {
      state = { ...state, ...change(state) };
    },
    live: () => options.live ?? READY_LIVE,
    connected: () => options.connected ?? true,
    account: {
      view: () => (options.account === undefined ? ACCOUNT : options.account),
      observe: () => (view) => log.push(`observed ${JSON.stringify(view)}`),
      refresh: () => log.push('refresh account'),
    },
    saveSet: (key, exchanges) => {
      saves.push({ key: key.id, exchanges: structuredClone(exchanges) });
      return Promise.resolve();
    },
    turnRunning: (running) => log.push(`running ${running}`),
    answerArrived: () => log.push('answer arrived'),
  };
  const deps = { flags, newId: () => `id-${++ids}`, now: () => clock };
  const calls = (command: string) => bridge.calls.filter((c) => c.command === command).map((c) => c.args as Record<string, unknown>);
  return {
    bridge,
    host,
    deps,
    flags,
    log,
    saves,
    state: () => state,
    calls,
    events: () => calls('turn_event').map((args) => args.event as { kind: string; data: Record<string, unknown> }),
    advance: (ms: number) => (clock += ms),
  };
}

afterEach(() => FakeBridge.uninstall());

describe('askQuestion: accepting a question', () => {
  it.each([
    { name: 'white space only', options: { state: { questionText: '   ' } } },
    { name: 'a turn running', options: { state: { running: true } } },
    { name: 'no goal chosen', options: { state: { goal: null } } },
    { name: 'no set identified', options: { state: { threadKey: null } } },
    { name: 'a revoked account', options: { account: { access: 'revoked' } } },
    { name: 'no account view', options: { account: null } },
    { name: 'connector version 15', options: { live: applyDeltas(EMPTY_LIVE_STATE, [d('/live/kelvara/get/version', 15)]) } },
    { name: 'no connector version yet', options: { live: EMPTY_LIVE_STATE } },
    { name: 'Live not connected', options: { connected: false } },
    { name: 'an install under way', options: { flags: { ...createBusyFlags(), updateInstall: true } } },
  ])('$name: nothing happens and the input keeps its text', async ({ options }) => {
    const f = fixture(options);
    const before = f.state();
    await askQuestion(f.host, f.deps);
    expect(f.bridge.calls).toEqual([]);
    expect(f.state()).toBe(before);
    expect(f.flags.turn).toBe(false);
  });

  it("starts the turn clock at 0, not at the previous turn's time", async () => {
    const f = fixture({ state: { turnStart: 1_600_000_000_000, elapsed: 16_000 } });
    f.bridge.answer = () => new Promise(() => {});
    void askQuestion(f.host, f.deps);
    await flush();
    expect(f.state()).toMatchObject({ running: true, turnStart: 1_700_000_000_000, elapsed: 0 });
  });

  it('an empty goal counts as chosen', async () => {
    const f = fixture({ state: { goal: '' } });
    f.bridge.answer = (command) => Promise.resolve(command === 'model_complete' ? { text: 'Fine.' } : null);
    await askQuestion(f.host, f.deps);
    expect(f.calls('model_complete')).toHaveLength(1);
  });
});

describe('askQuestion: a two-round question with two tools at once', () => {
  let f: ReturnType<typeof fixture>;
  let slow: Deferred<ToolResult>;
  let fast: Deferred<ToolResult>;
  const answer =
    'The **kick** masks the bass.\n```move\nCut «Bass» at 60 Hz\n```\n```terms\nMasking: one sound hiding another\n```\n```note\n+ heard kick masks bass\n```';

  beforeEach(async () => {
    f = fixture();
    slow = deferred();
    fast = deferred();
    let round = 0;
    f.bridge.answer = (command, args) => {
      if (command === 'model_complete') {
        round += 1;
        if (round === 1) {
          return Promise.resolve({
            text: '',
            tool_calls: [call('c1', 'get_mixer', '{"track":1}'), call('c2', 'get_clips', '{"track":0}'), call('c3', 'get_sample', 'not json')],
            account: { id: 'member-1', access: 'active', capture: true, consent_epoch: 8 },
          });
        }
        return Promise.resolve({ text: answer, tool_calls: null });
      }
      if (command === 'execute_tool') return (args?.name === 'get_mixer' ? slow : fast).promise;
      return Promise.resolve(null);
    };
    void askQuestion(f.host, f.deps);
    await flush();
  });

  it('starts both calls at once, records events and results in call order with their own durations, and answers', async () => {
    expect(f.calls('execute_tool').map((args) => args.name)).toEqual(['get_mixer', 'get_clips']);
    expect(f.state().reads).toEqual([
      { name: 'get_mixer', args: { track: 1 }, done: false },
      { name: 'get_clips', args: { track: 0 }, done: false },
    ]);
    f.advance(30);
    fast.resolve(result('clips'));
    await flush();
    expect(f.state().reads.map((read) => read.done)).toEqual([false, true]);
    f.advance(90);
    slow.resolve(result('mixer'));
    await flush();
    await flush();

    const [first, second] = f.calls('model_complete');
    expect(first).toMatchObject({ turnId: 'id-1', round: 1, captureEpoch: 7 });
    expect(second).toMatchObject({ turnId: 'id-1', round: 2, captureEpoch: 7 });
    expect(first?.requestId).not.toBe(second?.requestId);
    const opening = (first?.messages as ChatMessage[])[0];
    expect(opening?.content).toMatch(new RegExp(`^SET  .*${CONTEXT_SEPARATOR}How is the low end\\?$`, 's'));
    expect(opening?.content).toContain('GOAL  dark garage');
    const sent = (second?.messages as ChatMessage[]).slice(1);
    expect(sent[0]).toMatchObject({ role: 'assistant', content: null });
    expect(sent.slice(1).map((m) => [m.role, m.tool_call_id])).toEqual([
      ['tool', 'c1'],
      ['tool', 'c2'],
      ['tool', 'c3'],
    ]);
    expect(JSON.parse(sent[3]?.content ?? '').missing_reason).toBe('bad_arguments');

    const events = f.events();
    expect(events.map((e) => [e.kind, e.data.tool_call_id ?? e.data.status])).toEqual([
      ['tool', 'c1'],
      ['tool', 'c2'],
      ['tool', 'c3'],
      ['terminal', 'complete'],
    ]);
    expect(events.map((e) => e.data.duration_ms).slice(0, 3)).toEqual([120, 30, 0]);
    expect(Object.keys(events[0]?.data ?? {})).toEqual(['round', 'tool_call_id', 'name', 'request_id', 'duration_ms', 'arguments', 'result']);
    expect(events[3]?.data.incomplete).toBe(false);
    expect(f.calls('execute_tool')[0]?.context).toEqual({ turnId: 'id-1', requestId: first?.requestId, round: 1, toolCallId: 'c1' });

    const [exchange] = f.state().exchanges;
    expect(exchange).toEqual({
      question: 'How is the low end?',
      answer: 'The **kick** masks the bass.',
      error: null,
      turnId: 'id-1',
      accountId: 'member-1',
      tracksRead: ['Bass', 'Kick'],
      move: 'Cut «Bass» at 60 Hz',
      terms: [{ term: 'Masking', meaning: 'one sound hiding another' }],
    });
    expect(f.state().note.bullets.map((b) => b.text)).toEqual(['kick masks bass']);
    expect(f.state().history).toEqual([
      { role: 'user', content: 'How is the low end?' },
      { role: 'assistant', content: 'The **kick** masks the bass.' },
    ]);
    expect(f.state()).toMatchObject({ running: false, questionText: '', pendingCheckIn: null, following: true });
    expect([...f.state().dismissed]).toEqual(['old-turn']);
    expect(f.flags.turn).toBe(false);
    expect(f.log).toEqual([
      'running true',
      `observed ${JSON.stringify({ id: 'member-1', access: 'active', capture: true, consent_epoch: 8 })}`,
      'answer arrived',
      'running false',
      'refresh account',
    ]);
  });

  it('saves the thread before the first round and again after the answer', async () => {
    expect(f.saves).toEqual([{ key: 'set-1', exchanges: [{ question: 'How is the low end?', answer: null, error: null, turnId: 'id-1', accountId: 'member-1' }] }]);
    fast.resolve(result('clips'));
    slow.resolve(result('mixer'));
    await flush();
    await flush();
    expect(f.saves).toHaveLength(2);
    expect(f.saves[1]?.exchanges[0]?.answer).toBe('The **kick** masks the bass.');
  });
});

describe('askQuestion: failures', () => {
  it('a failed tool becomes tool_failed and the turn goes on', async () => {
    const f = fixture();
    let round = 0;
    f.bridge.answer = (command) => {
      if (command === 'model_complete') {
        round += 1;
        return Promise.resolve(round === 1 ? { text: 'Let me look.', tool_calls: [call('c1', 'get_mixer', undefined)] } : { text: 'Done.' });
      }
      if (command === 'execute_tool') return Promise.reject('Live did not answer.');
      return Promise.resolve(null);
    };
    await askQuestion(f.host, f.deps);
    const toolEvent = f.events()[0];
    expect(toolEvent?.data).toMatchObject({ arguments: '', result: { value: null, fresh: false, missing_reason: 'tool_failed: Live did not answer.' } });
    expect(f.calls('execute_tool')[0]?.args).toEqual({});
    const resent = (f.calls('model_complete')[1]?.messages as ChatMessage[])[1];
    expect(resent).toMatchObject({ role: 'assistant', content: 'Let me look.', tool_calls: [{ id: 'c1', function: { name: 'get_mixer', arguments: '{}' } }] });
    expect(f.state().exchanges[0]?.answer).toBe('Done.');
    expect(f.state().reads).toEqual([{ name: 'get_mixer', args: {}, done: true }]);
  });

  it('six rounds that all ask for tools end with the exhausted answer', async () => {
    const f = fixture();
    f.bridge.answer = (command, args) => {
      if (command === 'model_complete') return Promise.resolve({ text: '', tool_calls: [call(`c${args?.round}`, 'get_track_detail', '{"track":0}')] });
      if (command === 'execute_tool') return Promise.resolve(result(1));
      return Promise.resolve(null);
    };
    await askQuestion(f.host, f.deps);
    expect(f.calls('model_complete').map((args) => args.round)).toEqual([1, 2, 3, 4, 5, 6]);
    expect(f.events().map((e) => e.data.status ?? e.data.round)).toEqual([1, 2, 3, 4, 5, 6, 'exhausted']);
    expect(f.state().exchanges[0]).toMatchObject({ answer: EXHAUSTED_ANSWER, error: null, tracksRead: ['Kick'] });
  });

  it('"account_changed" in round 3: earlier tool events, then failed; the history keeps the question alone', async () => {
    const f = fixture();
    f.bridge.answer = (command, args) => {
      if (command === 'model_complete') {
        if (args?.round === 3) return Promise.reject({ code: 'account_changed', message: 'The account changed while this answer was running.' });
        return Promise.resolve({ text: '', tool_calls: [call(`c${args?.round}`, 'get_clips', '{}')] });
      }
      if (command === 'execute_tool') return Promise.resolve(result(1));
      return Promise.resolve(null);
    };
    await askQuestion(f.host, f.deps);
    expect(f.events().map((e) => [e.kind, e.data.status ?? e.data.round])).toEqual([
      ['tool', 1],
      ['tool', 2],
      ['terminal', 'failed'],
    ]);
    expect(f.state().exchanges[0]).toMatchObject({ answer: null, error: 'The account changed while this answer was running.' });
    expect(f.state().history).toEqual([{ role: 'user', content: 'How is the low end?' }]);
    expect(f.saves.map((save) => save.exchanges[0]?.error)).toEqual([null, 'The account changed while this answer was running.']);
    expect(f.flags.turn).toBe(false);
    expect(f.log.slice(-2)).toEqual(['running false', 'refresh account']);
  });

  it('a turn event that fails is skipped and the terminal event says incomplete', async () => {
    const f = fixture();
    let round = 0;
    let events = 0;
    f.bridge.answer = (command) => {
      if (command === 'model_complete') {
        round += 1;
        return Promise.resolve(round === 1 ? { text: '', tool_calls: [call('c1', 'get_clips', '{}'), call('c2', 'get_mixer', '{}')] } : { text: 'ok' });
      }
      if (command === 'turn_event') return ++events === 1 ? Promise.reject('queue full') : Promise.resolve(null);
      return Promise.resolve(result(1));
    };
    await askQuestion(f.host, f.deps);
    expect(f.events().map((e) => e.data.tool_call_id ?? e.data.incomplete)).toEqual(['c1', 'c2', true]);
  });

  it('cancel during a round stops the turn at once and drops the late reply', async () => {
    const f = fixture();
    const reply = deferred<unknown>();
    f.bridge.answer = (command) => (command === 'model_complete' ? reply.promise : Promise.resolve(null));
    const controller = new AbortController();
    const asked = askQuestion(f.host, { ...f.deps, signal: controller.signal });
    await flush();
    expect(f.state().running).toBe(true);
    controller.abort();
    await asked;
    reply.resolve({ text: '', tool_calls: [call('c1', 'get_clips', '{}')] });
    await flush();
    expect(f.calls('model_complete')).toHaveLength(1);
    expect(f.calls('execute_tool')).toHaveLength(0);
    expect(f.events().map((e) => e.data.status)).toEqual(['failed']);
    expect(f.state().exchanges[0]).toMatchObject({ answer: null, error: CANCELLED_TEXT });
    expect(f.state().running).toBe(false);
    expect(f.flags.turn).toBe(false);
  });
});
