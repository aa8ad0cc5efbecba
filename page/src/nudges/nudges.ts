// The "Noticed" nudge: one observation about the set, at most one per pause.
import { tracksInOrder, type LiveState } from '../live/liveState';

export interface Nudge {
  id: string;
  text: string;
}

export interface NudgeState {
  current: Nudge | null;
  /** Unix ms at which the last nudge became current. */
  lastFiredAt: number | null;
  /** Ids dismissed since the page started. */
  dismissed: readonly string[];
}

export const EMPTY_NUDGES: NudgeState = { current: null, lastFiredAt: null, dismissed: [] };
export const NUDGE_PAUSE_MS = 600_000;

const DEFAULT_NAME = /^(?:\d+[-\s]+)?(?:midi|audio)$/i;
const COUNT_WORDS = ['Zero', 'One', 'Two', 'Three', 'Four', 'Five', 'Six', 'Seven', 'Eight', 'Nine', 'Ten'];

/** The names of the set's tracks in track order; "" for a track without one. */
export function trackNames(live: LiveState): string[] {
  return tracksInOrder(live).map(([, track]) => (typeof track.name === 'string' ? track.name : ''));
}

export function unnamedTracksNudge(live: LiveState): Nudge | null {
  const names = trackNames(live);
  if (names.length < 10) return null;
  const count = names.filter((name) => DEFAULT_NAME.test(name)).length;
  if (count < 6) return null;
  return { id: 'unnamed_tracks', text: `${COUNT_WORDS[count] ?? String(count)} tracks are still named MIDI or Audio.` };
}

export function updateNudges(state: NudgeState, candidate: Nudge | null, now: number): NudgeState {
  if (candidate === null) return state.current === null ? state : { ...state, current: null };
  if (state.current !== null || state.dismissed.includes(candidate.id)) return state;
  if (state.lastFiredAt !== null && now - state.lastFiredAt < NUDGE_PAUSE_MS) return state;
  return { ...state, current: candidate, lastFiredAt: now };
}

export function dismissNudge(state: NudgeState, id: string): NudgeState {
  return { ...state, current: null, dismissed: state.dismissed.includes(id) ? state.dismissed : [...state.dismissed, id] };
}
