import { describe, expect, it } from 'vitest';
import type { Delta } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { EMPTY_NUDGES, NUDGE_PAUSE_MS, dismissNudge, unnamedTracksNudge, updateNudges, type Nudge } from './nudges';

const setOf = (names: string[]) =>
  applyDeltas(EMPTY_LIVE_STATE, names.map((name, track): Delta => ({ addr: '/live/track/get/name', args: [track, name] })));
const named = (count: number) => Array.from({ length: count }, (_, i) => `Keys ${i}`);

describe('unnamedTracksNudge', () => {
  it('counts default names among ten tracks or more', () => {
    const names = ['MIDI', 'Audio', '1-MIDI', '2 Audio', '3-audio', '4 midi', ...named(4)];
    expect(unnamedTracksNudge(setOf(names))).toEqual({ id: 'unnamed_tracks', text: 'Six tracks are still named MIDI or Audio.' });
  });

  it.each([
    ['nine tracks in all', ['MIDI', 'MIDI', 'MIDI', 'MIDI', 'MIDI', 'MIDI', ...named(3)]],
    ['five default names', ['MIDI', 'MIDI', 'MIDI', 'MIDI', 'MIDI', 'MIDI 2', 'Audio Bus', ...named(3)]],
  ])('gives none for %s', (_, names) => {
    expect(unnamedTracksNudge(setOf(names))).toBeNull();
  });

  it('writes counts above ten in digits', () => {
    expect(unnamedTracksNudge(setOf(Array.from({ length: 12 }, () => 'Audio')))?.text).toBe('12 tracks are still named MIDI or Audio.');
  });
});

describe('NudgeTracker', () => {
  const nudge: Nudge = { id: 'unnamed_tracks', text: 'Six tracks are still named MIDI or Audio.' };

  it('fires, keeps the current text, and clears when the names are fixed', () => {
    const fired = updateNudges(EMPTY_NUDGES, nudge, 1_000);
    expect(fired).toEqual({ current: nudge, lastFiredAt: 1_000, dismissed: [] });
    expect(updateNudges(fired, { ...nudge, text: 'Seven…' }, 2_000)).toBe(fired);
    expect(updateNudges(fired, null, 3_000)).toEqual({ ...fired, current: null });
  });

  it('does not come back within ten minutes of having fired', () => {
    const cleared = updateNudges(updateNudges(EMPTY_NUDGES, nudge, 1_000), null, 2_000);
    expect(updateNudges(cleared, nudge, 1_000 + NUDGE_PAUSE_MS - 1).current).toBeNull();
    expect(updateNudges(cleared, nudge, 1_000 + NUDGE_PAUSE_MS).current).toEqual(nudge);
  });

  it('stays away once dismissed', () => {
    const dismissed = dismissNudge(updateNudges(EMPTY_NUDGES, nudge, 1_000), nudge.id);
    expect(dismissed).toEqual({ current: null, lastFiredAt: 1_000, dismissed: ['unnamed_tracks'] });
    expect(updateNudges(dismissed, nudge, 1_000 + 2 * NUDGE_PAUSE_MS).current).toBeNull();
  });
});
