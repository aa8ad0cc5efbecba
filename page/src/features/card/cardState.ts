// The chat card's state and its pure rules: which thread Live's set calls
// for, and what a loaded thread sets.
import type { Thread } from '../../shared/bridge/types';
import type { SetKey } from '../../shared/live/liveState';
import { EMPTY_NOTE_MEMORY, noteMemoryOf } from '../notes/noteMemory';
import { buildRecap, earlierLine, type Recap } from '../outcomes/outcomeLog';
import type { CardTurnState } from '../turn/askQuestion';
import { historyOf } from '../turn/exchanges';

export const SWITCH_DELAY_MS = 1_500;
export const GOAL_LIMIT = 500;

export interface CardState extends CardTurnState {
  goalGateText: string;
  recap: Recap | null;
  earlierLine: string | null;
  folded: number;
  editingOutcome: string | null;
  loadError: string | null;
  saveError: string | null;
  /** Counts thread loads: a field's edit belongs to one loaded thread and outlives a re-key. */
  threadLoads: number;
}

export const INITIAL_CARD_STATE: CardState = {
  questionText: '',
  running: false,
  goal: null,
  threadKey: null,
  exchanges: [],
  history: [],
  note: EMPTY_NOTE_MEMORY,
  outcomes: [],
  reads: [],
  turnStart: 0,
  pendingCheckIn: null,
  dismissed: new Set(),
  following: true,
  goalGateText: '',
  recap: null,
  earlierLine: null,
  folded: 0,
  editingOutcome: null,
  loadError: null,
  saveError: null,
  threadLoads: 0,
  elapsed: 0,
};

export type ThreadAction = 'none' | 'switch' | 'rekey';

export function sameKey(a: SetKey | null, b: SetKey | null): boolean {
  return a === b || (a !== null && b !== null && a.id === b.id && a.path === b.path);
}

/** What Live's set key calls for, given the thread the card shows. */
export function threadAction(cardKey: SetKey | null, liveKey: SetKey | null, running: boolean): ThreadAction {
  if (liveKey === null || running) return 'none';
  if (cardKey === null) return 'switch';
  if (cardKey.id === liveKey.id) return cardKey.path === liveKey.path ? 'none' : 'rekey';
  return cardKey.path !== null && cardKey.path !== '' && cardKey.path === liveKey.path ? 'rekey' : 'switch';
}

/** What a thread load sets; the question text, save error and dismissed check-ins stay. */
export function loadedState(thread: Thread | null, key: SetKey, now: number): Partial<CardState> {
  const exchanges = thread?.exchanges ?? [];
  const outcomes = thread?.outcomes ?? [];
  const note = noteMemoryOf(thread);
  const recap = thread ? buildRecap(exchanges, outcomes, note, thread.saved_at, now) : null;
  return {
    outcomes,
    note,
    goal: thread?.goal ?? null,
    goalGateText: '',
    threadKey: key,
    exchanges,
    pendingCheckIn: null,
    editingOutcome: null,
    history: historyOf(exchanges),
    recap,
    folded: recap ? exchanges.length : 0,
    earlierLine: thread && exchanges.length > 0 && !recap ? earlierLine(exchanges.length, thread.saved_at, now) : null,
  };
}
