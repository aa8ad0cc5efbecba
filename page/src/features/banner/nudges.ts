// The "Noticed" nudge: one observation about the set, at most one every ten
// minutes, each dismissed for the life of the page.
import { tracksInOrder, type LiveState } from '../../shared/live/liveState';

export const NUDGE_PAUSE_MS = 600_000;
const MIN_TRACKS = 10;
const MIN_UNNAMED = 6;
const COUNT_WORDS = ['Zero', 'One', 'Two', 'Three', 'Four', 'Five', 'Six', 'Seven', 'Eight', 'Nine', 'Ten'];
// Live's default names: MIDI, 2-Audio, 12 midi; not MIDI 2 or Audio Bus.
const DEFAULT_NAME = /^(?:[0-9]+[\s-]+)?(?:midi|audio)$/i;

export interface Nudge {
  id: string;
  text: string;
}

export interface NudgeState {
  current: Nudge | null;
  /** Unix ms at which the last nudge became current. */
  lastFiredAt: number | null;
  dismissed: readonly string[];
}

export const EMPTY_NUDGES: NudgeState = { current: null, lastFiredAt: null, dismissed: [] };

export function unnamedTracksNudge(live: LiveState): Nudge | null {
  const names = tracksInOrder(live).map(([, track]) => (typeof track.name === 'string' ? track.name : ''));
  if (names.length < MIN_TRACKS) return null;
  const unnamed = names.filter((name) => DEFAULT_NAME.test(name)).length;
  if (unnamed < MIN_UNNAMED) return null;
  return { id: 'unnamed_tracks', text: `${COUNT_WORDS[unnamed] ?? String(unnamed)} tracks are still named MIDI or Audio.` };
}

/** After a change of the set: a candidate becomes current unless one is, it was dismissed, or the pause runs. */
export function updateNudges(state: NudgeState, candidate: Nudge | null, now: number): NudgeState {
  if (candidate === null) return state.current === null ? state : { ...state, current: null };
  if (state.current !== null || state.dismissed.includes(candidate.id)) return state;
  if (state.lastFiredAt !== null && now - state.lastFiredAt < NUDGE_PAUSE_MS) return state;
  return { ...state, current: candidate, lastFiredAt: now };
}

export function dismissNudge(state: NudgeState, id: string): NudgeState {
  return { ...state, current: null, dismissed: state.dismissed.includes(id) ? state.dismissed : [...state.dismissed, id] };
}
