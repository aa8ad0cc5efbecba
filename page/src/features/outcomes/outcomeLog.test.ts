import { describe, expect, it } from 'vitest';
import type { Bullet, Exchange, Outcome } from '../../shared/bridge/types';
import {
  buildRecap,
  checkInCandidate,
  earlierLine,
  latestOutcome,
  recordOutcome,
  removeLatestOutcome,
  setHeard,
  shouldAskSharing,
  summariseOutcomes,
} from './outcomeLog';

const rated = { turnId: 't1', move: 'Lower «Bass»', answer: 'Turn it down.', tracksRead: ['Bass'] };
const record = (turnId: string, outcome: string, at: number): Outcome => ({ turnId, move: `m ${turnId}`, outcome, heard: '', tracks: [], answer: '', at });

describe('outcome log', () => {
  it('records, changes and takes back a verdict', () => {
    const kept = recordOutcome([], rated, 'kept', 10);
    expect(kept).toEqual([{ turnId: 't1', move: 'Lower «Bass»', outcome: 'kept', heard: '', tracks: ['Bass'], answer: 'Turn it down.', at: 10 }]);
    const undone = recordOutcome(kept, rated, 'undone', 20);
    expect(undone).toHaveLength(2);
    expect(summariseOutcomes(undone, 6)[0]).toMatchObject({ record: { outcome: 'undone' }, before: 'kept' });
    const back = removeLatestOutcome(undone, 't1');
    expect(latestOutcome(back, 't1')?.outcome).toBe('kept');
    expect(kept).toHaveLength(1);
  });

  it('cuts the stored answer and heard text to 4,000 characters', () => {
    const log = recordOutcome([], { ...rated, answer: 'a'.repeat(4_100) }, 'kept', 1);
    expect(log[0]?.answer).toHaveLength(4_000);
    expect(setHeard(log, 't1', ` ${'h'.repeat(4_100)} `)[0]?.heard).toHaveLength(4_000);
    expect(setHeard(log, 'nope', 'x')).toBe(log);
  });

  it.each([
    { name: 'kept, undone, kept', log: [record('t', 'kept', 1), record('t', 'undone', 2), record('t', 'kept', 3)], first: { outcome: 'kept', before: 'undone' } },
    { name: 'kept, kept', log: [record('t', 'kept', 1), record('t', 'kept', 2)], first: { outcome: 'kept', before: null } },
  ])('summary of $name', ({ log, first }) => {
    const [entry] = summariseOutcomes(log, 6);
    expect({ outcome: entry?.record.outcome, before: entry?.before }).toEqual(first);
  });

  it('orders turns newest first, a later record first on equal times, and keeps n', () => {
    const log = [record('a', 'kept', 5), record('b', 'kept', 5), record('c', 'kept', 9), record('d', 'kept', 1)];
    expect(summariseOutcomes(log, 3).map((e) => e.record.turnId)).toEqual(['c', 'b', 'a']);
  });
});

describe('checkInCandidate', () => {
  const exchange = (extra: Partial<Exchange>): Exchange => ({ question: 'q', answer: 'a', error: null, turnId: 't1', move: 'm', ...extra });
  it.each([
    { name: 'the last exchange with a move', exchanges: [exchange({})], dismissed: [], running: false, log: [], offered: true },
    { name: 'while a turn runs', exchanges: [exchange({})], dismissed: [], running: true, log: [], offered: false },
    { name: 'without a move', exchanges: [exchange({ move: undefined })], dismissed: [], running: false, log: [], offered: false },
    { name: 'without an answer', exchanges: [exchange({ answer: null })], dismissed: [], running: false, log: [], offered: false },
    { name: 'dismissed', exchanges: [exchange({})], dismissed: ['t1'], running: false, log: [], offered: false },
    { name: 'already rated', exchanges: [exchange({})], dismissed: [], running: false, log: [record('t1', 'kept', 1)], offered: false },
    { name: 'an earlier exchange', exchanges: [exchange({}), exchange({ turnId: 't2', move: undefined })], dismissed: [], running: false, log: [], offered: false },
  ])('$name', ({ exchanges, dismissed, running, log, offered }) => {
    expect(checkInCandidate(exchanges, log, new Set(dismissed), running) !== null).toBe(offered);
  });
});

describe('shouldAskSharing', () => {
  it.each([
    { view: { access: 'active', sharing_chosen: false }, any: true, ask: true },
    { view: { access: 'active' }, any: true, ask: false },
    { view: { access: 'active', sharing_chosen: false }, any: false, ask: false },
    { view: { access: 'development', sharing_chosen: false }, any: true, ask: false },
    { view: null, any: true, ask: false },
  ])('$view with outcomes $any', ({ view, any, ask }) => {
    expect(shouldAskSharing(view, any)).toBe(ask);
  });
});

describe('recap', () => {
  const exchanges: Exchange[] = [{ question: 'first', answer: 'a', error: null }, { question: 'How is the low end?', answer: 'b', error: null }];
  const decided = (id: string, text: string, at: number): Bullet => ({ id, kind: 'decided', text, at, hers: false });
  const note = { bullets: [decided('b0', 'old', 1), decided('b1', 'same time first', 5), { ...decided('b2', 'heard', 9), kind: 'heard' }, decided('b3', 'same time second', 5)], next: 4 };

  it('needs three hours', () => {
    expect(buildRecap(exchanges, [], note, 0, 10_799)).toBeNull();
    expect(buildRecap([], [], note, 0, 99_999)).toBeNull();
  });

  it('tells when, what was asked, the rated moves and the newest decisions', () => {
    const log = [record('t1', 'kept', 1), { ...record('t2', 'undone', 2), heard: 'thin' }];
    expect(buildRecap(exchanges, log, note, 0, 10_800)).toEqual({
      when: 'earlier today',
      asked: 'How is the low end?',
      rated: [{ outcome: 'undone', move: 'm t2', heard: 'thin' }, { outcome: 'kept', move: 'm t1', heard: '' }],
      decided: ['same time first', 'same time second'],
    });
    expect(buildRecap(exchanges, [], note, 0, 2 * 86_400)?.when).toBe('2 days ago');
  });

  it('earlier line', () => {
    expect(earlierLine(1, 0, 100)).toBe('Earlier on this set · 1 exchange · last today');
    expect(earlierLine(3, 0, 86_400)).toBe('Earlier on this set · 3 exchanges · last yesterday');
  });
});
