// The plain-text summary of the set that opens every question to the model.
import type { Bullet, Outcome } from '../../shared/bridge/types';
import {
  beatsPerBar,
  fenceName,
  formatNumber,
  isFiniteNumber,
  isTrueLike,
  keyLabel,
  quarterBeat,
  relativeDay,
  textOf,
} from '../../shared/format/format';
import { tracksInOrder, type LiveState } from '../../shared/live/liveState';
import { CONTEXT_OUTCOMES, summariseOutcomes } from '../outcomes/outcomeLog';

export interface SetContextInput {
  live: LiveState;
  goal: string | null;
  bullets: readonly Bullet[];
  outcomes: readonly Outcome[];
  /** Unix seconds; the current time when left out. */
  now?: number;
}

const TOOL_CLAUSES = [
  "For pan, exact fader values, or a track's full mixer state use get_track_detail",
  'for which clips exist and which tracks are MIDI use get_clips',
  'for the notes in a clip use get_clip_notes',
  'for what devices are on each track use get_device_chains',
  'for what is inside a Rack use get_rack_contents',
  'for the sample behind an audio clip or a Simpler use get_sample',
  'for what plays where on the timeline use get_arrangement',
  'for the notes in a timeline clip use get_arrangement_notes',
  "for one device's parameter values use get_device_params",
  'for sends, routing, returns, the master, and automation use get_mixer',
];

export const CLOSING_PARAGRAPH = `This is everything cached locally. ${TOOL_CLAUSES.join('; ')}.`;

function barOf(beats: number, perBar: number): number {
  return Math.floor(quarterBeat(beats) / perBar) + 1;
}

function trackName(live: LiveState, index: number): string {
  return fenceName(live.tracks.get(index)?.name ?? null);
}

function setLine(live: LiveState): string {
  const tempo = live.tempo === null || live.tempo === undefined ? 'tempo unknown' : `${formatNumber(live.tempo)} BPM`;
  const key = keyLabel(live.rootNote, live.scaleName);
  const transport = isTrueLike(live.isPlaying) ? 'playing' : 'stopped';
  return `SET  ${tempo}${key === null ? ' · no key set' : ` · ${key}`} · ${transport}`;
}

function sectionsLine(live: LiveState): string | null {
  if (live.cuePoints.length === 0) return null;
  const perBar = beatsPerBar(live);
  const entries = [...live.cuePoints]
    .sort((a, b) => a.time - b.time)
    .map((cue) => {
      const bar = perBar === null ? '' : ` (bar ${barOf(cue.time, perBar)})`;
      return `${fenceName(cue.name)} ${formatNumber(cue.time)}${bar}`;
    });
  const header =
    perBar === null
      ? 'beats'
      : `beats; bars assume ${formatNumber(live.signatureNumerator)}/${formatNumber(live.signatureDenominator)}`;
  const total = live.cuePointsTotal;
  const tail =
    total !== null && total > live.cuePoints.length
      ? ` (first ${live.cuePoints.length} of ${formatNumber(total)}; the rest did not fit one reply)`
      : '';
  return `SECTIONS (${header})  ${entries.join(', ')}${tail}`;
}

function loopPart(live: LiveState): string | null {
  const { loopStart: start, loopLength: length } = live;
  if (!isTrueLike(live.loop) || !isFiniteNumber(start) || !isFiniteNumber(length) || length <= 0) return null;
  const end = start + length;
  const perBar = beatsPerBar(live);
  if (perBar === null) return `loop brace beats ${formatNumber(start)}–${formatNumber(end)}`;
  const first = barOf(start, perBar);
  const last = Math.max(first, Math.ceil(quarterBeat(end) / perBar));
  return first === last ? `loop brace bar ${first}` : `loop brace bars ${first}–${last}`;
}

function focusLine(live: LiveState): string | null {
  const parts: string[] = [];
  const loop = loopPart(live);
  if (loop !== null) parts.push(loop);
  const device = live.selectedDevice;
  if (device) parts.push(`selected device ${formatNumber(device.device)} on ${trackName(live, device.track)}`);
  const slot = live.selectedSlot;
  if (slot) parts.push(`selected Session slot ${formatNumber(slot.scene)} on ${trackName(live, slot.track)}`);
  return parts.length === 0 ? null : `FOCUS  ${parts.join(' · ')}`;
}

function notesLines(bullets: readonly Bullet[], now: number): string[] {
  if (bullets.length === 0) return [];
  return [
    'NOTES',
    ...bullets.map(
      (bullet) =>
        `- [${bullet.id}] ${bullet.kind}  ${fenceName(bullet.text)}  (${relativeDay(bullet.at, now)}${bullet.hers ? ", producer's" : ''})`,
    ),
  ];
}

function outcomesLines(outcomes: readonly Outcome[], now: number): string[] {
  const summary = summariseOutcomes(outcomes, CONTEXT_OUTCOMES);
  if (summary.length === 0) return [];
  return [
    'OUTCOMES  (newest first)',
    ...summary.map(({ record, before }) => {
      const heard = record.heard === '' ? '' : `  heard ${fenceName(record.heard)}`;
      const earlier = before === null ? '' : `, ${before} before`;
      return `- ${record.outcome}  ${fenceName(record.move)}${heard}  (${relativeDay(record.at, now)}${earlier})`;
    }),
  ];
}

function hasVolume(value: unknown): boolean {
  return value !== null && value !== undefined && value !== 0 && value !== '';
}

function trackLines(live: LiveState): string[] {
  return tracksInOrder(live).map(([index, track]) => {
    const flags: string[] = [];
    if (isTrueLike(track.mute)) flags.push('muted');
    if (isTrueLike(track.solo)) flags.push('soloed');
    if (live.selectedTrack === index) flags.push('— selected');
    let line = ` ${index} ${fenceName(track.name)}`;
    if (hasVolume(track.volumeDb)) line += ` ${textOf(track.volumeDb)}`;
    if (flags.length > 0) line += ` ${flags.join(' ')}`;
    return line.trimEnd();
  });
}

export function setContextBlock(input: SetContextInput): string {
  const { live, bullets, outcomes } = input;
  const now = input.now ?? Math.floor(Date.now() / 1000);
  const goal = input.goal?.trim() ?? '';
  const lines: string[] = [setLine(live)];
  const sections = sectionsLine(live);
  if (sections !== null) lines.push(sections);
  const focus = focusLine(live);
  if (focus !== null) lines.push(focus);
  if (goal !== '') lines.push(`GOAL  ${goal}`);
  lines.push(...notesLines(bullets, now), ...outcomesLines(outcomes, now));
  lines.push('', `TRACKS  (${live.tracks.size})`, ...trackLines(live));
  lines.push('', CLOSING_PARAGRAPH);
  return lines.join('\n');
}
