// Marks, in a parsed answer, the first place where each of the answer's
// terms occurs. Terms are model text: every character of a term matches only
// itself, so "C++" or "(sub)" neither throws nor matches elsewhere.
import type { Term } from '../../shared/bridge/types';
import type { Block, Inline } from './markdown';

const REGEXP_SYNTAX = /[\\^$.*+?()[\]{}|/]/g;

function literal(text: string): string {
  return text.replace(REGEXP_SYNTAX, '\\$&');
}

const WORD_GAP = '[\\s-]+';
const LETTER_OR_DIGIT = /[\p{L}\p{N}]/u;

function endingOf(word: string): string {
  const chars = Array.from(word);
  const last = chars[chars.length - 1];
  if (chars.length > 1 && (last === 'e' || last === 'E')) {
    return `${literal(chars.slice(0, -1).join(''))}(?:es|ed|ing|e)`;
  }
  const repeat = last === undefined ? '' : `(?:${literal(last)})?`;
  return `${literal(word)}(?:es|s|${repeat}(?:ing|ed))?`;
}

function patternSource(term: string): string {
  const words = term.trim().split(/[\s-]+/);
  const last = words.pop() ?? '';
  return [...words.map(literal), endingOf(last)].join(WORD_GAP);
}

/** The term's match rule: its words in any case, hyphens or spaces between, an ending on the last. */
export function termPattern(term: string): RegExp {
  return new RegExp(`${patternSource(term)}(?![\\p{L}\\p{N}])`, 'giu');
}

function wholePattern(term: string): RegExp {
  return new RegExp(`^(?:${patternSource(term)})$`, 'iu');
}

/** The first match in the text that no letter or digit stands before. */
function findIn(text: string, pattern: RegExp): { start: number; end: number } | null {
  pattern.lastIndex = 0;
  for (;;) {
    const match = pattern.exec(text);
    if (!match) return null;
    const start = match.index;
    const end = start + match[0].length;
    const previous = Array.from(text.slice(Math.max(0, start - 2), start)).pop();
    if (previous === undefined || !LETTER_OR_DIGIT.test(previous)) return { start, end };
    pattern.lastIndex = end > start ? end : start + 1;
  }
}

interface Matcher {
  index: number;
  inText: RegExp;
  whole: RegExp;
}

/** Marks the first occurrence in an inline list; null when the term is not in it. */
function markInline(nodes: readonly Inline[], matcher: Matcher): Inline[] | null {
  for (let i = 0; i < nodes.length; i += 1) {
    const node = nodes[i] as Inline;
    let replacement: Inline[] | null = null;
    if (node.kind === 'fence') {
      if (matcher.whole.test(node.name)) {
        replacement = [{ kind: 'term', text: node.name, index: matcher.index, fence: true }];
      }
    } else if (node.kind === 'text') {
      const found = findIn(node.text, matcher.inText);
      if (found) {
        replacement = [];
        const before = node.text.slice(0, found.start);
        const after = node.text.slice(found.end);
        if (before !== '') replacement.push({ kind: 'text', text: before });
        replacement.push({
          kind: 'term',
          text: node.text.slice(found.start, found.end),
          index: matcher.index,
          fence: false,
        });
        if (after !== '') replacement.push({ kind: 'text', text: after });
      }
    } else if (node.kind === 'bold' || node.kind === 'italic') {
      const children = markInline(node.children, matcher);
      if (children) replacement = [{ ...node, children }];
    }
    if (replacement) return [...nodes.slice(0, i), ...replacement, ...nodes.slice(i + 1)];
  }
  return null;
}

/** Marks the term in the first of the inline lists that holds it. */
function markLists(lists: readonly Inline[][], matcher: Matcher): Inline[][] | null {
  for (let i = 0; i < lists.length; i += 1) {
    const marked = markInline(lists[i] as Inline[], matcher);
    if (marked) return lists.map((list, j) => (j === i ? marked : list));
  }
  return null;
}

function markBlock(block: Block, matcher: Matcher): Block | null {
  switch (block.kind) {
    case 'paragraph':
    case 'heading': {
      const children = markInline(block.children, matcher);
      return children ? { ...block, children } : null;
    }
    case 'list': {
      const items = markLists(block.items, matcher);
      return items ? { ...block, items } : null;
    }
    case 'table': {
      const header = markLists(block.header, matcher);
      if (header) return { ...block, header };
      for (let r = 0; r < block.rows.length; r += 1) {
        const row = markLists(block.rows[r] as Inline[][], matcher);
        if (row) return { ...block, rows: block.rows.map((cells, j) => (j === r ? row : cells)) };
      }
      return null;
    }
    case 'code_block':
      return null;
  }
}

function lengthOf(text: string): number {
  return Array.from(text).length;
}

/** The blocks with each term marked at its first occurrence, longer terms first. */
export function markTerms(blocks: readonly Block[], terms: readonly Term[]): Block[] {
  let marked = [...blocks];
  const order = terms
    .map((term, index) => ({ term, index }))
    .filter(({ term }) => term.term.trim() !== '')
    .sort((a, b) => lengthOf(b.term.term) - lengthOf(a.term.term));
  for (const { term, index } of order) {
    const matcher: Matcher = { index, inText: termPattern(term.term), whole: wholePattern(term.term) };
    for (let i = 0; i < marked.length; i += 1) {
      const block = markBlock(marked[i] as Block, matcher);
      if (block) {
        marked = marked.map((existing, j) => (j === i ? block : existing));
        break;
      }
    }
  }
  return marked;
}

function collectTerms(nodes: readonly Inline[], into: number[]): void {
  for (const node of nodes) {
    if (node.kind === 'term') into.push(node.index);
    else if (node.kind === 'bold' || node.kind === 'italic') collectTerms(node.children, into);
  }
}

/** Indexes of the terms marked inside a block. */
export function termsIn(block: Block): number[] {
  const found: number[] = [];
  switch (block.kind) {
    case 'paragraph':
    case 'heading':
      collectTerms(block.children, found);
      break;
    case 'list':
      for (const item of block.items) collectTerms(item, found);
      break;
    case 'table':
      for (const cell of block.header) collectTerms(cell, found);
      for (const row of block.rows) for (const cell of row) collectTerms(cell, found);
      break;
    case 'code_block':
      break;
  }
  return found;
}
