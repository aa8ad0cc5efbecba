// The card's exchange list and history as a question changes them. Each
// operation answers a new list and leaves its input alone.
import type { ChatMessage, Exchange, Term } from '../../shared/bridge/types';
import { CANCELLED_TEXT } from './turnRunner';

export const HISTORY_LIMIT = 12;

export function lastMessages(history: readonly ChatMessage[]): ChatMessage[] {
  return history.slice(-HISTORY_LIMIT);
}

/** The producer stopped this question: its error is their own choice, not a fault. */
export function wasStopped(exchange: Pick<Exchange, 'error'>): boolean {
  return exchange.error === CANCELLED_TEXT;
}

export function addExchange(exchanges: readonly Exchange[], question: string, turnId: string, accountId?: string | null): Exchange[] {
  const exchange: Exchange = { question, answer: null, error: null };
  if (turnId) exchange.turnId = turnId;
  if (accountId) exchange.accountId = accountId;
  return [...exchanges, exchange];
}

export interface AnswerExtras {
  tracksRead: string[];
  move?: string | null;
  terms?: Term[];
}

function replaceLast(exchanges: readonly Exchange[], change: (last: Exchange) => Exchange): Exchange[] {
  const last = exchanges[exchanges.length - 1];
  return last === undefined ? [...exchanges] : [...exchanges.slice(0, -1), change(last)];
}

export function answerExchange(exchanges: readonly Exchange[], answer: string, extras: AnswerExtras): Exchange[] {
  return replaceLast(exchanges, (last) => {
    const next: Exchange = { ...last, answer, error: null, tracksRead: [...extras.tracksRead] };
    if (extras.move) next.move = extras.move;
    if (extras.terms && extras.terms.length > 0) next.terms = extras.terms;
    return next;
  });
}

export function failExchange(exchanges: readonly Exchange[], error: string): Exchange[] {
  return replaceLast(exchanges, (last) => ({ ...last, answer: null, error }));
}

/** The plain questions and answers of a loaded thread, last 12 messages. */
export function historyOf(exchanges: readonly Exchange[]): ChatMessage[] {
  const history: ChatMessage[] = [];
  for (const exchange of exchanges) {
    if (exchange.answer === null) continue;
    history.push({ role: 'user', content: exchange.question }, { role: 'assistant', content: exchange.answer });
  }
  return lastMessages(history);
}
