import { describe, expect, it } from 'vitest';
import type { Term } from '../../shared/bridge/types';
import { parseBlocks, type Block, type Inline } from './markdown';
import { markTerms, termPattern, termsIn } from './terms';

function matches(term: string, text: string): string | null {
  return termPattern(term).exec(text)?.[0] ?? null;
}

describe('termPattern', () => {
  it.each([
    { term: 'Warp', text: 'warp', match: 'warp' },
    { term: 'Warp', text: 'warps', match: 'warps' },
    { term: 'Warp', text: 'warping', match: 'warping' },
    { term: 'Warp', text: 'warpped', match: 'warpped' },
    { term: 'Saturate', text: 'saturates', match: 'saturates' },
    { term: 'Saturate', text: 'saturated', match: 'saturated' },
    { term: 'Saturate', text: 'Saturating', match: 'Saturating' },
    { term: 'Saturate', text: 'saturat', match: null },
    { term: 'Send A', text: 'to send a', match: 'send a' },
    { term: 'Send A', text: 'Send-A', match: 'Send-A' },
    { term: 'Send A', text: 'send   A', match: 'send   A' },
    { term: 'Send A', text: 'send ab', match: null },
    { term: 'C++', text: 'written in C++ here', match: 'C++' },
    { term: 'C++', text: 'CCC', match: null },
    { term: 'Gain (dB)', text: 'the gain (dB) knob', match: 'gain (dB)' },
    { term: '(sub)', text: 'the (sub) bass', match: '(sub)' },
    { term: 'a.b', text: 'axb', match: null },
    { term: '[x]*', text: 'a [x]* b', match: '[x]*' },
    { term: 'EQ-', text: 'EQ-', match: 'EQ-' },
    { term: 'Q', text: 'Qs', match: 'Qs' },
  ])('$term in "$text"', ({ term, text, match }) => {
    expect(matches(term, text)).toBe(match);
  });
});

const t = (term: string): Term => ({ term, meaning: `about ${term}` });

function inlineOf(blocks: Block[]): Inline[] {
  const first = blocks[0];
  return first?.kind === 'paragraph' ? first.children : [];
}

describe('markTerms', () => {
  it('marks the longer term first and the shorter one outside its mark', () => {
    const blocks = markTerms(parseBlocks('Route it to send a, then send it back.'), [t('Send'), t('Send A')]);
    expect(inlineOf(blocks)).toEqual([
      { kind: 'text', text: 'Route it to ' },
      { kind: 'term', text: 'send a', index: 1, fence: false },
      { kind: 'text', text: ', then ' },
      { kind: 'term', text: 'send', index: 0, fence: false },
      { kind: 'text', text: ' it back.' },
    ]);
  });

  it('leaves a shorter term unmarked when it occurs only inside the longer mark', () => {
    const blocks = markTerms(parseBlocks('Use send a.'), [t('Send'), t('Send A')]);
    expect(blocks.flatMap(termsIn)).toEqual([1]);
  });

  it('marks only the first occurrence, and skips matches inside a word', () => {
    const blocks = markTerms(parseBlocks('rewarp then warp and warp'), [t('warp')]);
    expect(inlineOf(blocks)).toEqual([
      { kind: 'text', text: 'rewarp then ' },
      { kind: 'term', text: 'warp', index: 0, fence: false },
      { kind: 'text', text: ' and warp' },
    ]);
  });

  it('a term found only in code is not marked; a whole fence becomes a fence term', () => {
    const blocks = markTerms(parseBlocks('`LUFS` on «Kick» and «Kick bus»'), [t('LUFS'), t('kick')]);
    expect(inlineOf(blocks)).toContainEqual({ kind: 'term', text: 'Kick', index: 1, fence: true });
    expect(blocks.flatMap(termsIn)).toEqual([1]);
  });

  it('looks into bold, lists and tables, never into code blocks', () => {
    const answer = '```\nglue\n```\n- a **glue** b\n\n| h |\n|---|\n| pump |';
    const blocks = markTerms(parseBlocks(answer), [t('glue'), t('pump')]);
    expect(blocks.map(termsIn)).toEqual([[], [0], [1]]);
  });

  it('skips blank terms and leaves the input blocks untouched', () => {
    const parsed = parseBlocks('warp it');
    const copy = structuredClone(parsed);
    markTerms(parsed, [t('  '), t('warp')]);
    expect(parsed).toEqual(copy);
  });
});
