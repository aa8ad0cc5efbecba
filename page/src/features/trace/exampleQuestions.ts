// Three starting questions made from the open set, for an empty conversation.
import { tracksInOrder, type LiveState } from '../../shared/live/liveState';

// Live's default track names, such as "1-MIDI" or "2 Audio", say nothing about the track.
const DEFAULT_TRACK_NAME = /^[0-9]+[\s-]+(?:midi|audio)$/i;

// A name from Live as a question shows it: control characters and line
// breaks, which would draw as boxes or break the line, read as one blank.
function plainName(name: string): string {
  return name.replace(/[\p{Cc}\u2028\u2029\s]+/gu, ' ').trim();
}

function trackLabel(name: unknown): string | null {
  if (typeof name !== 'string') return null;
  const label = plainName(name);
  if (label === '' || DEFAULT_TRACK_NAME.test(name)) return null;
  return label;
}

function locatorQuestion(live: LiveState): string {
  const named = [...live.cuePoints].sort((a, b) => a.time - b.time).filter((cue) => plainName(cue.name) !== '');
  const chosen = named.find((cue) => cue.time > 0) ?? named[0];
  return chosen ? `What plays in ${plainName(chosen.name)}, and what's missing?` : 'What comes in when in the first 16 bars?';
}

function trackQuestion(live: LiveState): string {
  const selected = typeof live.selectedTrack === 'number' ? trackLabel(live.tracks.get(live.selectedTrack)?.name) : null;
  const label = selected ?? tracksInOrder(live).map(([, track]) => trackLabel(track.name)).find((found) => found !== null) ?? null;
  return label === null
    ? "What's on the selected track's chain, and what would you try?"
    : `What's on the ${label} chain, and what would you try?`;
}

export function exampleQuestions(live: LiveState): string[] {
  return [
    locatorQuestion(live),
    trackQuestion(live),
    live.cuePoints.length === 0
      ? "I'm stuck at 8 bars. How do I turn this into a full track?"
      : 'What should I work on next to finish this track?',
  ];
}
