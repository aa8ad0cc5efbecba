import { describe, expect, it } from 'vitest';
import type { Bullet, Delta, JsonValue, Outcome } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { CLOSING_PARAGRAPH, setContextBlock } from './setContextBlock';

const NOW = 2_000_000_000;
const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const live = (...deltas: Delta[]) => applyDeltas(EMPTY_LIVE_STATE, deltas);

function block(deltas: Delta[], extra: { goal?: string | null; bullets?: Bullet[]; outcomes?: Outcome[] } = {}) {
  return setContextBlock({ live: live(...deltas), goal: extra.goal ?? null, bullets: extra.bullets ?? [], outcomes: extra.outcomes ?? [], now: NOW });
}

function line(text: string, prefix: string): string | undefined {
  return text.split('\n').find((l) => l.startsWith(prefix));
}

describe('setContextBlock', () => {
  it('an empty mirror gives five lines', () => {
    expect(block([]).split('\n')).toEqual(['SET  tempo unknown · no key set · stopped', '', 'TRACKS  (0)', '', CLOSING_PARAGRAPH]);
  });

  it('the closing paragraph names every reading tool', () => {
    expect(CLOSING_PARAGRAPH).toMatch(/^This is everything cached locally\. For pan, .*use get_mixer\.$/);
    expect(CLOSING_PARAGRAPH.split('; ')).toHaveLength(10);
  });

  it.each([
    { name: 'tempo, key, playing', deltas: [d('/live/song/get/tempo', 124), d('/live/song/get/root_note', 9), d('/live/song/get/scale_name', 'Minor'), d('/live/song/get/is_playing', 1)], set: 'SET  124 BPM · A Minor · playing' },
    { name: 'negative root', deltas: [d('/live/song/get/root_note', -3), d('/live/song/get/scale_name', 'Dorian')], set: 'SET  tempo unknown · A Dorian · stopped' },
    { name: 'empty scale', deltas: [d('/live/song/get/root_note', 0), d('/live/song/get/scale_name', '')], set: 'SET  tempo unknown · no key set · stopped' },
  ])('SET line: $name', ({ deltas, set }) => {
    expect(block(deltas).split('\n')[0]).toBe(set);
  });

  it.each([
    {
      name: 'sorted, in 4/4',
      deltas: [d('/live/song/get/signature_numerator', 4), d('/live/song/get/signature_denominator', 4), d('/live/kelvara/get/cue_points', 2, 'Drop', 64, 'Intro', 0)],
      sections: 'SECTIONS (beats; bars assume 4/4)  «Intro» 0 (bar 1), «Drop» 64 (bar 17)',
    },
    {
      name: 'in 6/8 a cue at 7.9 beats is in bar 3',
      deltas: [d('/live/song/get/signature_numerator', 6), d('/live/song/get/signature_denominator', 8), d('/live/kelvara/get/cue_points', 1, 'B', 7.9)],
      sections: 'SECTIONS (beats; bars assume 6/8)  «B» 7.9 (bar 3)',
    },
    {
      name: 'without a signature, with the tail',
      deltas: [d('/live/kelvara/get/cue_points', 40, 'A', 0, 'B', 16, 'C', 32)],
      sections: 'SECTIONS (beats)  «A» 0, «B» 16, «C» 32 (first 3 of 40; the rest did not fit one reply)',
    },
  ])('SECTIONS: $name', ({ deltas, sections }) => {
    expect(line(block(deltas), 'SECTIONS')).toBe(sections);
  });

  const fourFour = [d('/live/song/get/signature_numerator', 4), d('/live/song/get/signature_denominator', 4)];
  const loop = (start: number, length: number) => [d('/live/song/get/loop', true), d('/live/song/get/loop_start', start), d('/live/song/get/loop_length', length)];
  it.each([
    { name: 'bars 5 to 8', deltas: [...fourFour, ...loop(16, 16)], focus: 'FOCUS  loop brace bars 5–8' },
    { name: 'one bar', deltas: [...fourFour, ...loop(0, 4)], focus: 'FOCUS  loop brace bar 1' },
    { name: 'beats without a signature', deltas: loop(16, 16), focus: 'FOCUS  loop brace beats 16–32' },
    { name: 'loop off', deltas: [...loop(16, 16), d('/live/song/get/loop', 0)], focus: undefined },
    {
      name: 'selections on a named and an unknown track',
      deltas: [d('/live/track/get/name', 1, 'Bass'), d('/live/view/get/selected_device', 1, 2), d('/live/view/get/selected_clip', 9, 0)],
      focus: 'FOCUS  selected device 2 on «Bass» · selected Session slot 0 on «»',
    },
  ])('FOCUS: $name', ({ deltas, focus }) => {
    expect(line(block(deltas), 'FOCUS')).toBe(focus);
  });

  it('GOAL, NOTES and OUTCOMES lines', () => {
    const bullets: Bullet[] = [
      { id: 'b0', kind: 'heard', text: 'kick » too loud', at: NOW - 86_399, hers: false },
      { id: 'b3', kind: 'decided', text: 'keep the\nbreak', at: NOW - 86_400, hers: true },
    ];
    const outcome = (turnId: string, value: string, at: number, heard = ''): Outcome => ({ turnId, move: `move ${turnId}`, outcome: value, heard, tracks: [], answer: '', at });
    const outcomes = [outcome('t1', 'kept', NOW - 10), outcome('t1', 'undone', NOW - 5, 'thin'), outcome('t2', 'kept', NOW - 200_000)];
    const text = block([], { goal: '  finish the drop  ', bullets, outcomes });
    expect(text.split('\n').slice(1, 8)).toEqual([
      'GOAL  finish the drop',
      'NOTES',
      '- [b0] heard  «kick  too loud»  (today)',
      "- [b3] decided  «keep the break»  (yesterday, producer's)",
      'OUTCOMES  (newest first)',
      '- undone  «move t1»  heard «thin»  (today, kept before)',
      '- kept  «move t2»  (2 days ago)',
    ]);
    expect(line(block([], { goal: '   ' }), 'GOAL')).toBeUndefined();
  });

  it('track lines: fenced names, volume when set, flags in order', () => {
    const text = block([
      d('/live/track/get/name', 2, 'Lead\nSynth'),
      d('/live/track/get/volume_db', 2, '-6.0 dB'),
      d('/live/track/get/mute', 2, true),
      d('/live/track/get/solo', 2, 1),
      d('/live/view/get/selected_track', 2),
      d('/live/track/get/name', 0, 'Kick'),
      d('/live/track/get/volume_db', 0, ''),
      d('/live/track/get/volume_db', 1, 0),
    ]);
    const tracks = text.split('\n').slice(2, 6);
    expect(tracks).toEqual(['TRACKS  (3)', ' 0 «Kick»', ' 1 «»', ' 2 «Lead Synth» -6.0 dB muted soloed — selected']);
  });
});
