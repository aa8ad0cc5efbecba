// The set's outcome log and the rules for the check-in, the sharing ask and
// the recap. Every operation answers a new list and leaves its input alone.
import type { Exchange, Outcome } from '../../shared/bridge/types';
import { cutCodePoints, relativeDay } from '../../shared/format/format';
import type { NoteMemory } from '../notes/noteMemory';

export type OutcomeValue = 'kept' | 'undone';

export const OUTCOME_TEXT_LIMIT = 4_000;
export const RECAP_AFTER_SECONDS = 10_800;
export const CONTEXT_OUTCOMES = 6;
export const RECAP_OUTCOMES = 3;
const RECAP_DECISIONS = 2;

export const OUTCOME_LABELS: Record<OutcomeValue, string> = { kept: 'Kept it', undone: 'Undid it' };

export function outcomeLabel(outcome: string): string {
  return outcome === 'kept' || outcome === 'undone' ? OUTCOME_LABELS[outcome] : outcome;
}

/** The parts of an exchange an outcome is made from. */
export interface RatedExchange {
  turnId: string;
  move: string;
  answer: string | null;
  tracksRead?: string[];
}

export function recordOutcome(
  log: readonly Outcome[],
  exchange: RatedExchange,
  outcome: OutcomeValue,
  at: number,
): Outcome[] {
  return [
    ...log,
    {
      turnId: exchange.turnId,
      move: exchange.move,
      outcome,
      heard: '',
      tracks: [...(exchange.tracksRead ?? [])],
      answer: cutCodePoints(exchange.answer ?? '', OUTCOME_TEXT_LIMIT),
      at,
    },
  ];
}

function latestIndex(log: readonly Outcome[], turnId: string): number {
  for (let i = log.length - 1; i >= 0; i -= 1) if (log[i]?.turnId === turnId) return i;
  return -1;
}

/** The turn's current outcome: its last record. */
export function latestOutcome(log: readonly Outcome[], turnId: string): Outcome | null {
  const index = latestIndex(log, turnId);
  return index < 0 ? null : (log[index] ?? null);
}

/** Drops the turn's last record, so the turn falls back to its previous outcome. */
export function removeLatestOutcome(log: Outcome[], turnId: string): Outcome[] {
  const index = latestIndex(log, turnId);
  return index < 0 ? log : log.filter((_, i) => i !== index);
}

export function setHeard(log: Outcome[], turnId: string, heard: string): Outcome[] {
  const index = latestIndex(log, turnId);
  const record = log[index];
  if (record === undefined) return log;
  const text = cutCodePoints(heard.trim(), OUTCOME_TEXT_LIMIT);
  if (text === record.heard) return log;
  return log.map((entry, i) => (i === index ? { ...entry, heard: text } : entry));
}

export interface OutcomeSummary {
  record: Outcome;
  /** The most recent earlier outcome of the turn that differs from its current one. */
  before: string | null;
}

export function summariseOutcomes(log: readonly Outcome[], limit: number): OutcomeSummary[] {
  const turns = new Map<string, OutcomeSummary & { position: number }>();
  log.forEach((record, position) => {
    const previous = turns.get(record.turnId);
    let before: string | null = null;
    if (previous) before = previous.record.outcome !== record.outcome ? previous.record.outcome : previous.before;
    turns.set(record.turnId, { record, before, position });
  });
  return [...turns.values()]
    .sort((a, b) => b.record.at - a.record.at || b.position - a.position)
    .slice(0, Math.max(0, limit))
    .map(({ record, before }) => ({ record, before }));
}

/** The last exchange, when it suggested a move that has no outcome yet and was not dismissed. */
export function checkInCandidate(
  exchanges: readonly Exchange[],
  log: readonly Outcome[],
  dismissed: ReadonlySet<string>,
  turnRunning: boolean,
): Exchange | null {
  if (turnRunning) return null;
  const last = exchanges[exchanges.length - 1];
  if (!last || !last.turnId || !last.move || last.answer === null) return null;
  if (dismissed.has(last.turnId)) return null;
  if (log.some((record) => record.turnId === last.turnId)) return null;
  return last;
}

export function isRatable(exchange: Exchange | undefined): exchange is Exchange & RatedExchange {
  return !!exchange && !!exchange.turnId && !!exchange.move && exchange.answer !== null;
}

export interface SharingView {
  access?: unknown;
  sharing_chosen?: unknown;
}

export function shouldAskSharing(view: SharingView | null, logNotEmpty: boolean): boolean {
  return !!view && view.access === 'active' && view.sharing_chosen === false && logNotEmpty;
}

export interface RatedMove {
  outcome: string;
  move: string;
  heard: string;
}

export interface Recap {
  when: string;
  asked: string;
  rated: RatedMove[];
  decided: string[];
}

export function buildRecap(
  exchanges: readonly Exchange[],
  log: readonly Outcome[],
  note: NoteMemory,
  savedAt: number,
  now: number,
): Recap | null {
  const last = exchanges[exchanges.length - 1];
  if (!last || now - savedAt < RECAP_AFTER_SECONDS) return null;
  const day = relativeDay(savedAt, now);
  const rated = summariseOutcomes(log, RECAP_OUTCOMES).map(({ record }) => ({
    outcome: record.outcome,
    move: record.move,
    heard: record.heard,
  }));
  const decided = note.bullets
    .map((bullet, position) => ({ bullet, position }))
    .filter(({ bullet }) => bullet.kind === 'decided')
    .sort((a, b) => b.bullet.at - a.bullet.at || a.position - b.position)
    .slice(0, RECAP_DECISIONS)
    .map(({ bullet }) => bullet.text);
  return { when: day === 'today' ? 'earlier today' : day, asked: last.question, rated, decided };
}

export function earlierLine(count: number, savedAt: number, now: number): string {
  return `Earlier on this set · ${count} exchange${count === 1 ? '' : 's'} · last ${relativeDay(savedAt, now)}`;
}
