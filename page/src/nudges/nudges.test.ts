import { describe, expect, it } from 'vitest';
import { EMPTY_LIVE_STATE, EMPTY_TRACK, type LiveState } from '../live/liveState';
import { EMPTY_NUDGES, dismissNudge, unnamedTracksNudge, updateNudges } from './nudges';

const withNames = (names: (string | null)[]): LiveState => ({
  ...EMPTY_LIVE_STATE,
  tracks: new Map(names.map((name, index) => [index, { ...EMPTY_TRACK, name }])),
});
const six = ['MIDI', 'Audio', '1-MIDI', '2 Audio', '3-audio', '4 midi'];

describe('unnamedTracksNudge', () => {
  it.each([
    { name: 'six of ten default names', names: [...six, 'Bass', 'Keys', null, 'Vox'], text: 'Six tracks are still named MIDI or Audio.' },
    { name: 'nine tracks in all', names: [...six, 'MIDI', 'MIDI', 'Audio'], text: null },
    { name: 'five default names', names: [...six.slice(1), 'MIDI 2', 'Audio Bus', 'a', 'b', 'c'], text: null },
    { name: 'eleven of eleven', names: Array<string>(11).fill('Audio'), text: '11 tracks are still named MIDI or Audio.' },
  ])('$name', ({ names, text }) => {
    expect(unnamedTracksNudge(withNames(names))?.text ?? null).toBe(text);
  });
});

describe('NudgeTracker', () => {
  const nudge = { id: 'unnamed_tracks', text: 'Six tracks are still named MIDI or Audio.' };

  it('a current nudge keeps its text; no candidate clears it', () => {
    const shown = updateNudges(EMPTY_NUDGES, nudge, 1_000);
    expect(updateNudges(shown, { ...nudge, text: 'Seven' }, 2_000).current).toBe(nudge);
    expect(updateNudges(shown, null, 2_000).current).toBeNull();
    expect(updateNudges(EMPTY_NUDGES, null, 0)).toBe(EMPTY_NUDGES);
  });

  it('a nudge cleared because the names were fixed comes back only ten minutes after it fired', () => {
    const cleared = updateNudges(updateNudges(EMPTY_NUDGES, nudge, 1_000), null, 2_000);
    expect(updateNudges(cleared, nudge, 600_999).current).toBeNull();
    expect(updateNudges(cleared, nudge, 601_000).current).toBe(nudge);
  });

  it('a dismissed nudge stays away', () => {
    const dismissed = dismissNudge(updateNudges(EMPTY_NUDGES, nudge, 0), nudge.id);
    expect(dismissed).toMatchObject({ current: null, lastFiredAt: 0, dismissed: ['unnamed_tracks'] });
    expect(updateNudges(dismissed, nudge, 10_000_000).current).toBeNull();
  });
});
