// Random and mutated answer texts through the parser, the fence readers and
// the term marker: nothing throws, the visible text survives the marking,
// and the readers keep their limits. Seeded, so a failure repeats.
import { describe, expect, it } from 'vitest';
import type { Term } from '../../shared/bridge/types';
import { codePointLength } from '../../shared/format/format';
import { readAnswerBlocks } from '../notes/fences';
import { parseBlocks, type Block, type Inline } from './markdown';
import { markTerms, termsIn } from './terms';

function mulberry32(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

const PIECES = [
  '*', '**', '_', '`', '```', '```note\n', '```move\n', '```terms\n', '«', '»', '|', '\\|', '-', '- ', '1. ', '# ', '## ',
  '#### ', '\n', '\n\n', '\r\n', ' ', '\t', ':', '+ heard ', '+ move ', '- b1', 'b', 'Kick', 'send a', 'warp', 'C++',
  '(sub)', '[x]', '$&', '.*', '😀', '\u2028', '\u0000', 'é', 'ß', '|---|', ':-:', 'word', '3', 'e', 'ing',
];

const SEEDS = [
  'Lower «Bass» by 3 dB.\n\n| track | dB |\n|---|---|\n| «Kick» | -6 |\n\n```move\nLower «Bass» 3 dB\n```\n```terms\n- **Headroom:** space\n```\n```note\n+ heard boxy mids\n- b2\n```',
  '## Plan\n- one **bold** item\n\n- two `code | pipe`\n1. first\n```js\nx\n```\nsnake_case and *it*',
  'Use send a and warp it.\n```terms\nSend A: the bus\nwarp: stretch\n```',
];

function randomText(random: () => number): string {
  const count = Math.floor(random() * 60);
  let text = '';
  for (let i = 0; i < count; i += 1) text += PIECES[Math.floor(random() * PIECES.length)];
  return text;
}

function mutate(text: string, random: () => number): string {
  let result = text;
  const edits = 1 + Math.floor(random() * 6);
  for (let i = 0; i < edits; i += 1) {
    const at = Math.floor(random() * (result.length + 1));
    const choice = random();
    if (choice < 0.4) result = result.slice(0, at) + PIECES[Math.floor(random() * PIECES.length)] + result.slice(at);
    else if (choice < 0.7) result = result.slice(0, at) + result.slice(at + 1 + Math.floor(random() * 8));
    else result = result.slice(0, at) + result.slice(Math.floor(random() * result.length));
  }
  return result;
}

function randomTerms(text: string, random: () => number): Term[] {
  const terms: Term[] = [];
  const count = Math.floor(random() * 5);
  for (let i = 0; i < count; i += 1) {
    const from = Math.floor(random() * text.length);
    const term = random() < 0.7 ? text.slice(from, from + 1 + Math.floor(random() * 10)) : (PIECES[Math.floor(random() * PIECES.length)] ?? '');
    terms.push({ term, meaning: 'm' });
  }
  return terms;
}

/** What a reader sees of an inline list: term marks show their text, fences their name. */
function visible(nodes: readonly Inline[]): string {
  return nodes
    .map((node) => {
      switch (node.kind) {
        case 'text':
        case 'code':
        case 'term':
          return node.text;
        case 'fence':
          return `«${node.name}»`;
        case 'bold':
        case 'italic':
          return `<${visible(node.children)}>`;
      }
    })
    .join('');
}

function visibleBlocks(blocks: readonly Block[]): string[] {
  return blocks.map((block) => {
    switch (block.kind) {
      case 'paragraph':
      case 'heading':
        return visible(block.children);
      case 'list':
        return block.items.map(visible).join('\n');
      case 'code_block':
        return block.text;
      case 'table':
        return [block.header, ...block.rows].map((row) => row.map(visible).join('|')).join('\n');
    }
  });
}

/** A fence replaced by a term shows its name without guillemets; compare without them. */
function withoutGuillemets(texts: string[]): string[] {
  return texts.map((text) => text.replace(/[«»]/g, ''));
}

describe('answer texts, fuzzed', () => {
  it('pass through the readers, the parser and the term marker without a fault', () => {
    const random = mulberry32(0x6b656c76);
    for (let round = 0; round < 3_000; round += 1) {
      const text = round % 2 === 0 ? randomText(random) : mutate(SEEDS[round % SEEDS.length] as string, random);
      const parts = readAnswerBlocks(text);
      expect(parts.delta.adds.length + parts.delta.retires.length).toBeLessThanOrEqual(2);
      expect(parts.terms.length).toBeLessThanOrEqual(4);
      if (parts.move !== null) expect(codePointLength(parts.move)).toBeLessThanOrEqual(120);
      expect(parts.shown.length).toBeLessThanOrEqual(text.length);

      const blocks = parseBlocks(parts.shown);
      const terms = [...parts.terms, ...randomTerms(parts.shown, random)].slice(0, 6);
      const marked = markTerms(blocks, terms);
      expect(marked).toHaveLength(blocks.length);
      expect(withoutGuillemets(visibleBlocks(marked))).toEqual(withoutGuillemets(visibleBlocks(blocks)));
      const found = marked.flatMap(termsIn);
      expect(new Set(found).size).toBe(found.length);
    }
    // A generous bound for slow CI machines; a hang still ends the test.
  }, 60_000);

  it.each([
    { name: 'openers without partners', text: '«`*_'.repeat(20_000) },
    { name: 'bold openers', text: '**a'.repeat(20_000) },
    { name: 'pipes on many lines', text: '|a|b|\n'.repeat(5_000) },
    { name: 'unclosed fences', text: '```note\n'.repeat(10_000) },
    { name: 'list markers and blanks', text: '- a\n\n'.repeat(10_000) },
  ])('stay linear on long runs of $name', ({ text }) => {
    const blocks = parseBlocks(text);
    markTerms(blocks, [{ term: 'a', meaning: 'x' }, { term: 'b-c', meaning: 'y' }]);
    readAnswerBlocks(text);
    expect(blocks.length).toBeGreaterThan(0);
  }, 30_000);
});
