// The fenced blocks an answer may end with, which the producer never sees:
// ```note (changes to the notes memory), ```move (the suggested move) and
// ```terms (words explained). Malformed content is skipped, never an error.
import { cutCodePoints } from '../../shared/format/format';
import type { Term } from '../../shared/bridge/types';
import { MAX_NOTE_CHANGES, isNoteKind, type NoteDelta } from './noteMemory';

export type BlockName = 'note' | 'move' | 'terms';

export const MOVE_LIMIT = 120;
export const MAX_TERMS = 4;
export const TERMS_LINE_LIMIT = 200;

const OPENINGS: Record<BlockName, RegExp> = {
  note: /```note[ \t]*\r?\n/g,
  move: /```move[ \t]*\r?\n/g,
  terms: /```terms[ \t]*\r?\n/g,
};
const CLOSING_LINE = /^[ \t]*```/;

export interface BlockRead {
  /** The answer without the complete blocks of the kind. */
  answer: string;
  /** The body of the last complete block, or null when there was none. */
  body: string | null;
}

/** Removes every complete block of the kind and answers the last one's body. */
export function readBlocks(text: string, name: BlockName): BlockRead {
  const opening = new RegExp(OPENINGS[name].source, 'g');
  const kept: string[] = [];
  let body: string | null = null;
  let position = 0;
  for (;;) {
    opening.lastIndex = position;
    const open = opening.exec(text);
    if (!open) break;
    const bodyStart = open.index + open[0].length;
    const close = findClosingLine(text, bodyStart);
    // An opening without a closing line is no block; no later opening can close either.
    if (!close) break;
    kept.push(text.slice(position, open.index));
    body = text.slice(bodyStart, close.lineStart).replace(/\r?\n$/, '');
    position = close.end;
  }
  if (body === null) return { answer: text, body: null };
  kept.push(text.slice(position));
  const answer = kept.join('').replace(/\n{3,}/g, '\n\n').trim();
  return { answer, body };
}

function findClosingLine(text: string, from: number): { lineStart: number; end: number } | null {
  let lineStart = from;
  for (;;) {
    const lineEnd = text.indexOf('\n', lineStart);
    const line = text.slice(lineStart, lineEnd < 0 ? text.length : lineEnd);
    const match = CLOSING_LINE.exec(line);
    if (match) return { lineStart, end: lineStart + match[0].length };
    if (lineEnd < 0) return null;
    lineStart = lineEnd + 1;
  }
}

function lines(body: string): string[] {
  return body.split(/\r?\n/);
}

export function readNoteBlock(text: string): { answer: string; delta: NoteDelta } {
  const { answer, body } = readBlocks(text, 'note');
  const delta: NoteDelta = { adds: [], retires: [] };
  if (body === null) return { answer, delta };
  for (const raw of lines(body)) {
    if (delta.adds.length + delta.retires.length >= MAX_NOTE_CHANGES) break;
    const line = raw.trim();
    if (line.startsWith('+ ')) {
      const [kind = '', ...words] = line.slice(2).trim().split(/\s+/);
      const noteText = words.join(' ');
      if (isNoteKind(kind) && noteText !== '') delta.adds.push({ kind, text: noteText });
    } else if (line.startsWith('- ')) {
      const id = line.slice(2).trim();
      if (/^b[0-9]+$/.test(id)) delta.retires.push(id);
    }
  }
  return { answer, delta };
}

export function readMoveBlock(text: string): { answer: string; move: string | null } {
  const { answer, body } = readBlocks(text, 'move');
  const first = body === null ? undefined : lines(body).find((line) => line.trim() !== '');
  return { answer, move: first === undefined ? null : cutCodePoints(first.trim(), MOVE_LIMIT) };
}

function cleanTerm(part: string): string {
  return part
    .trim()
    .replace(/^(?:[-*]|[0-9]+\.)(?=\s)/, '')
    .replace(/^[*`«\s]+/u, '')
    .replace(/[*`»\s]+$/u, '');
}

export function readTermsBlock(text: string): { answer: string; terms: Term[] } {
  const { answer, body } = readBlocks(text, 'terms');
  const terms: Term[] = [];
  if (body === null) return { answer, terms };
  const seen = new Set<string>();
  for (const raw of lines(body)) {
    if (terms.length >= MAX_TERMS) break;
    const line = cutCodePoints(raw.trim(), TERMS_LINE_LIMIT);
    const colon = line.indexOf(':');
    if (colon < 0) continue;
    const term = cleanTerm(line.slice(0, colon));
    const meaning = line.slice(colon + 1).replace(/^[*\s]+/u, '').trim();
    const folded = term.toLowerCase();
    if (term === '' || meaning === '' || seen.has(folded)) continue;
    seen.add(folded);
    terms.push({ term, meaning });
  }
  return { answer, terms };
}

export interface AnswerParts {
  shown: string;
  delta: NoteDelta;
  move: string | null;
  terms: Term[];
}

/** The three readers in the turn runner's order, each on what the previous one left. */
export function readAnswerBlocks(text: string): AnswerParts {
  const note = readNoteBlock(text);
  const move = readMoveBlock(note.answer);
  const terms = readTermsBlock(move.answer);
  return { shown: terms.answer, delta: note.delta, move: move.move, terms: terms.terms };
}
