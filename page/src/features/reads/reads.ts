// What the card shows while a question runs (the reads made so far and a
// progress phrase) and the lines of the "What I can see" panel.
import type { JsonValue } from '../../shared/bridge/types';
import { formatNumber, keyLabel } from '../../shared/format/format';
import { EXPECTED_CONNECTOR_VERSION, type LiveState } from '../../shared/live/liveState';

/** One tool call whose arguments parsed, shown while the turn runs. */
export interface ReadEntry {
  name: string;
  args: JsonValue;
  done: boolean;
}

export interface ReadsLine {
  text: string;
  check: boolean;
}

interface Phrases {
  /** Per-track forms, [running, done], {T} replaced by the joined names. */
  track?: [string, string];
  general: [string, string];
}

const TOOL_PHRASES: Record<string, Phrases> = {
  get_track_detail: { track: ['reading {T}…', 'read {T}'], general: ['reading a track…', 'read a track'] },
  get_clip_notes: {
    track: ['reading the notes in {T}…', 'read the notes in {T}'],
    general: ['reading the clip…', 'read the clip'],
  },
  get_arrangement_notes: {
    track: ['reading the arrangement notes in {T}…', 'read the arrangement notes in {T}'],
    general: ['reading an arrangement clip…', 'read an arrangement clip'],
  },
  get_device_params: {
    track: ['looking at a device on {T}…', 'looked at a device on {T}'],
    general: ['looking at a device…', 'looked at a device'],
  },
  get_rack_contents: {
    track: ['opening the rack on {T}…', 'opened the rack on {T}'],
    general: ['opening a rack…', 'opened a rack'],
  },
  get_sample: {
    track: ['looking at a sample on {T}…', 'looked at a sample on {T}'],
    general: ['looking at a sample…', 'looked at a sample'],
  },
  get_mixer: {
    track: ['reading the mixer for {T}…', 'read the mixer for {T}'],
    general: ['reading the mixer…', 'read the mixer'],
  },
  get_arrangement: {
    track: ['mapping the arrangement for {T}…', 'mapped the arrangement for {T}'],
    general: ['mapping the arrangement…', 'mapped the arrangement'],
  },
  get_clips: { general: ['listing the clips…', 'listed the clips'] },
  get_device_chains: { general: ['listing the devices…', 'listed the devices'] },
};
const OTHER_PHRASES: Phrases = { general: ['reading…', 'read something'] };

const MAX_LINES = 4;

/** The mirror's name for the read's numeric `track` argument; an empty name counts. */
export function trackOfRead(read: ReadEntry, live: LiveState): string | null {
  const args = read.args;
  if (typeof args !== 'object' || args === null || Array.isArray(args)) return null;
  const track = args.track;
  if (typeof track !== 'number') return null;
  const name = live.tracks.get(track)?.name;
  if (name === null || name === undefined) return null;
  return typeof name === 'string' ? name : formatNumber(name);
}

export function joinTrackNames(names: readonly string[]): string {
  if (names.length <= 1) return names[0] ?? '';
  if (names.length <= 3) return `${names.slice(0, -1).join(', ')} and ${names[names.length - 1]}`;
  return `${names.slice(0, 3).join(', ')} and ${names.length - 3} more`;
}

interface ReadGroup {
  name: string;
  tracks: string[];
  plain: boolean;
  done: boolean;
  count: number;
}

function lineOf(group: ReadGroup): ReadsLine {
  const phrases = TOOL_PHRASES[group.name] ?? OTHER_PHRASES;
  const form = group.done ? 1 : 0;
  const text =
    !group.plain && phrases.track ? phrases.track[form].replace('{T}', () => joinTrackNames(group.tracks)) : phrases.general[form];
  return { text, check: group.done };
}

export function readsSummary(reads: readonly ReadEntry[], live: LiveState): ReadsLine[] {
  const groups = new Map<string, ReadGroup>();
  for (const read of reads) {
    let group = groups.get(read.name);
    if (!group) {
      group = { name: read.name, tracks: [], plain: false, done: true, count: 0 };
      groups.set(read.name, group);
    }
    const track = trackOfRead(read, live);
    if (track === null) group.plain = true;
    else if (!group.tracks.includes(track)) group.tracks.push(track);
    group.done &&= read.done;
    group.count += 1;
  }
  const all = [...groups.values()];
  if (all.length <= MAX_LINES) return all.map(lineOf);
  const shown = all.slice(-3);
  const earlier = all.slice(0, -3).reduce((sum, group) => sum + group.count, 0);
  return [{ text: `+${earlier} earlier reads`, check: false }, ...shown.map(lineOf)];
}

export const PROGRESS_PHRASES = [
  'Thinking…',
  'Checking the details…',
  'Comparing parts…',
  'Working it out…',
  'Putting it together…',
];
export const PHRASE_MS = 4_000;
const SHOW_SECONDS_AFTER_MS = 10_000;

export function progressLabel(running: boolean, readCount: number, elapsedMs: number): string | null {
  if (!running) return null;
  const phrase = PROGRESS_PHRASES[Math.floor(elapsedMs / PHRASE_MS) % PROGRESS_PHRASES.length] ?? '';
  const extras: string[] = [];
  if (readCount > 0) extras.push(`${readCount === 1 ? '1 read' : `${readCount} reads`} so far`);
  if (elapsedMs >= SHOW_SECONDS_AFTER_MS) extras.push(`${Math.floor(elapsedMs / 1000)}s`);
  return extras.length === 0 ? phrase : `${phrase} ${extras.join(' · ')}`;
}

export function setSummaryLine(live: LiveState): string {
  const count = live.tracks.size;
  const tempo = live.tempo === null || live.tempo === undefined ? 'tempo unknown' : `${formatNumber(live.tempo)} BPM`;
  return `${count} ${count === 1 ? 'track' : 'tracks'} · ${tempo} · ${keyLabel(live.rootNote, live.scaleName) ?? 'no key set'}`;
}

/** Null while the set's name is not known. */
export function setIdentityLine(live: LiveState): string | null {
  if (live.setName === null) return null;
  const stored = live.setId === null || live.setId === live.setPath ? ' · no stored id' : '';
  return `Set  ${live.setName}${stored}`;
}

export function connectorLine(live: LiveState): string {
  const version = live.scriptVersion === null || live.scriptVersion === undefined ? '—' : formatNumber(live.scriptVersion);
  return `connector v${version} · this app expects v${EXPECTED_CONNECTOR_VERSION}`;
}
