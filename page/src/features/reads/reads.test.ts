import { describe, expect, it } from 'vitest';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { connectorLine, joinTrackNames, progressLabel, readsSummary, setIdentityLine, setSummaryLine, type ReadEntry } from './reads';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const named = (...names: string[]) => applyDeltas(EMPTY_LIVE_STATE, names.map((name, i) => d('/live/track/get/name', i, name)));
const read = (name: string, track: number | null, done = false): ReadEntry => ({ name, args: track === null ? {} : { track }, done });

describe('readsSummary', () => {
  const live = named('Bass', 'Keys', 'Drums', 'Pad', 'Vox');
  it.each([
    { name: 'clips, running', reads: [read('get_clips', 1), read('get_clips', 2, true)], lines: [{ text: 'listing the clips…', check: false }] },
    { name: 'clips, done', reads: [read('get_clips', 1, true), read('get_clips', 2, true)], lines: [{ text: 'listed the clips', check: true }] },
    {
      name: 'two named tracks',
      reads: [read('get_track_detail', 0), read('get_track_detail', 1)],
      lines: [{ text: 'reading Bass and Keys…', check: false }],
    },
    {
      name: 'a read without a track makes the group plain',
      reads: [read('get_track_detail', 0), read('get_track_detail', 1), read('get_track_detail', null)],
      lines: [{ text: 'reading a track…', check: false }],
    },
    { name: 'a track the mirror does not know', reads: [read('get_mixer', 9, true)], lines: [{ text: 'read the mixer', check: true }] },
    {
      name: 'four names',
      reads: [0, 1, 2, 3].map((t) => read('get_clip_notes', t, true)),
      lines: [{ text: 'read the notes in Bass, Keys, Drums and 1 more', check: true }],
    },
    { name: 'an unknown tool', reads: [read('get_tempo_map', 0)], lines: [{ text: 'reading…', check: false }] },
    {
      name: 'five tools',
      reads: [read('get_mixer', null), read('get_clips', null), read('get_sample', null), read('get_rack_contents', null, true), read('get_device_chains', null)],
      lines: [
        { text: '+2 earlier reads', check: false },
        { text: 'looking at a sample…', check: false },
        { text: 'opened a rack', check: true },
        { text: 'listing the devices…', check: false },
      ],
    },
  ])('$name', ({ reads, lines }) => {
    expect(readsSummary(reads, live)).toEqual(lines);
  });

  it('shows a track name with replacement patterns as written', () => {
    expect(readsSummary([read('get_mixer', 0)], named("$& $' lead"))).toEqual([{ text: "reading the mixer for $& $' lead…", check: false }]);
  });

  it('joins names', () => {
    expect([joinTrackNames(['A']), joinTrackNames(['A', 'B', 'C']), joinTrackNames(['A', 'B', 'C', 'D', 'E'])]).toEqual([
      'A',
      'A, B and C',
      'A, B, C and 2 more',
    ]);
  });
});

describe('progressLabel', () => {
  it.each([
    { running: false, reads: 0, elapsed: 0, label: null },
    { running: true, reads: 0, elapsed: 0, label: 'Thinking…' },
    { running: true, reads: 1, elapsed: 4_000, label: 'Checking the details… 1 read so far' },
    { running: true, reads: 3, elapsed: 12_500, label: 'Working it out… 3 reads so far · 12s' },
    { running: true, reads: 0, elapsed: 20_000, label: 'Thinking… 20s' },
  ])('$elapsed ms, $reads reads', ({ running, reads, elapsed, label }) => {
    expect(progressLabel(running, reads, elapsed)).toBe(label);
  });
});

describe('What I can see lines', () => {
  it('summarises the set', () => {
    const live = applyDeltas(named('Kick'), [d('/live/song/get/tempo', 120), d('/live/song/get/root_note', 2), d('/live/song/get/scale_name', 'Major')]);
    expect(setSummaryLine(live)).toBe('1 track · 120 BPM · D Major');
    expect(setSummaryLine(EMPTY_LIVE_STATE)).toBe('0 tracks · tempo unknown · no key set');
  });

  it.each([
    { identity: ['', 'Song', '/p/song.als'], line: 'Set  Song · no stored id' },
    { identity: ['id-1', 'Song', '/p/song.als'], line: 'Set  Song' },
    { identity: ['id-1', '', '/p'], line: null },
  ])('identity $identity', ({ identity, line }) => {
    expect(setIdentityLine(applyDeltas(EMPTY_LIVE_STATE, [d('/live/kelvara/get/set_identity', ...identity)]))).toBe(line);
  });

  it('names the expected connector version, with a dash when none is known', () => {
    expect(connectorLine(EMPTY_LIVE_STATE)).toBe('connector v— · this app expects v16');
    expect(connectorLine(applyDeltas(EMPTY_LIVE_STATE, [d('/live/kelvara/get/version', 15)]))).toBe('connector v15 · this app expects v16');
  });
});
