import { describe, expect, it } from 'vitest';
import { beatsPerBar, cutCodePoints, fenceName, formatNumber, keyLabel, quarterBeat, relativeDay } from './format';

describe('fenceName', () => {
  it.each([
    { text: 'Kick', fenced: '«Kick»' },
    { text: 'Bass\nline', fenced: '«Bass line»' },
    { text: 'Lead » «x', fenced: '«Lead  x»' },
    { text: 'a\u2028b\u2029c\u0007', fenced: '«a b c »' },
    { text: null, fenced: '«»' },
    { text: 'x'.repeat(130), fenced: `«${'x'.repeat(120)}»` },
    { text: '🎹'.repeat(121), fenced: `«${'🎹'.repeat(120)}»` },
  ])('$text', ({ text, fenced }) => {
    expect(fenceName(text)).toBe(fenced);
  });
});

describe('relativeDay', () => {
  it.each([
    { ago: 86_399, text: 'today' },
    { ago: 86_400, text: 'yesterday' },
    { ago: 3 * 86_400 + 5, text: '3 days ago' },
    { ago: -500, text: 'today' },
  ])('$ago s ago: $text', ({ ago, text }) => {
    expect(relativeDay(1_000_000 - ago, 1_000_000)).toBe(text);
  });
});

describe('keyLabel', () => {
  it.each([
    { root: 9, scale: 'Minor', label: 'A Minor' },
    { root: -3, scale: 'Minor', label: 'A Minor' },
    { root: 12, scale: 'Major', label: 'C Major' },
    { root: 9, scale: '', label: null },
    { root: null, scale: 'Major', label: null },
    { root: 1.5, scale: 'Major', label: null },
  ])('$root $scale', ({ root, scale, label }) => {
    expect(keyLabel(root, scale)).toBe(label);
  });
});

describe('numbers', () => {
  it('writes the shortest decimal form', () => {
    expect([formatNumber(120), formatNumber(124.5), formatNumber(-0), formatNumber(0.25)]).toEqual(['120', '124.5', '0', '0.25']);
  });

  it('beatsPerBar needs a usable signature', () => {
    const bpb = (signatureNumerator: unknown, signatureDenominator: unknown) => beatsPerBar({ signatureNumerator, signatureDenominator });
    expect([bpb(4, 4), bpb(6, 8), bpb(0, 4), bpb(4, null), bpb(4, 0)]).toEqual([4, 3, null, null, null]);
  });

  it('rounds to quarter beats, halves upward', () => {
    expect([quarterBeat(7.9), quarterBeat(0.125), quarterBeat(0.1)]).toEqual([8, 0.25, 0]);
  });

  it('cuts by code points', () => {
    expect(cutCodePoints('a🎹b', 2)).toBe('a🎹');
  });
});
