// The page's own picture of the open Live set, folded from Delta records.
import type { Delta, JsonValue } from '../bridge/types';

/** A value exactly as Live sent it; song and track rows store it unchecked. */
export type LiveValue = JsonValue;

export interface TrackState {
  readonly name: LiveValue;
  readonly mute: LiveValue;
  readonly solo: LiveValue;
  readonly volume: LiveValue;
  readonly volumeDb: LiveValue;
  readonly panning: LiveValue;
  readonly meter: LiveValue;
}

export interface CuePoint {
  readonly name: string;
  readonly time: number;
}

export interface DeviceSelection {
  readonly track: number;
  readonly device: number;
}

export interface SlotSelection {
  readonly track: number;
  readonly scene: number;
}

export interface LiveState {
  readonly tempo: LiveValue;
  readonly isPlaying: LiveValue;
  readonly scaleName: LiveValue;
  readonly rootNote: LiveValue;
  readonly signatureNumerator: LiveValue;
  readonly signatureDenominator: LiveValue;
  readonly selectedTrack: LiveValue;
  /** Track index to track; read in ascending index order through `tracksInOrder`. */
  readonly tracks: ReadonlyMap<number, TrackState>;
  readonly scriptVersion: LiveValue;
  readonly cuePoints: readonly CuePoint[];
  readonly cuePointsTotal: number | null;
  readonly setId: string | null;
  readonly setName: string | null;
  readonly setPath: string | null;
  readonly loop: LiveValue;
  readonly loopStart: LiveValue;
  readonly loopLength: LiveValue;
  readonly selectedDevice: DeviceSelection | null;
  readonly selectedSlot: SlotSelection | null;
}

export const EMPTY_TRACK: TrackState = {
  name: null,
  mute: null,
  solo: null,
  volume: null,
  volumeDb: null,
  panning: null,
  meter: null,
};

export const EMPTY_LIVE_STATE: LiveState = {
  tempo: null,
  isPlaying: false,
  scaleName: null,
  rootNote: null,
  signatureNumerator: null,
  signatureDenominator: null,
  selectedTrack: null,
  tracks: new Map(),
  scriptVersion: null,
  cuePoints: [],
  cuePointsTotal: null,
  setId: null,
  setName: null,
  setPath: null,
  loop: null,
  loopStart: null,
  loopLength: null,
  selectedDevice: null,
  selectedSlot: null,
};

/** The key that names a set's conversation thread. */
export interface SetKey {
  readonly id: string;
  readonly path: string | null;
}

export function setKeyOf(state: LiveState): SetKey | null {
  return state.setId === null ? null : { id: state.setId, path: state.setPath };
}

/** Tracks as [index, track] pairs in ascending index order. */
export function tracksInOrder(state: LiveState): [number, TrackState][] {
  return [...state.tracks.entries()].sort((a, b) => a[0] - b[0]);
}

type SongField =
  | 'tempo'
  | 'isPlaying'
  | 'scaleName'
  | 'rootNote'
  | 'signatureNumerator'
  | 'signatureDenominator'
  | 'selectedTrack'
  | 'scriptVersion'
  | 'loop'
  | 'loopStart'
  | 'loopLength';

const SONG_ROWS: Record<string, SongField> = {
  '/live/song/get/tempo': 'tempo',
  '/live/song/get/is_playing': 'isPlaying',
  '/live/song/get/scale_name': 'scaleName',
  '/live/song/get/root_note': 'rootNote',
  '/live/song/get/signature_numerator': 'signatureNumerator',
  '/live/song/get/signature_denominator': 'signatureDenominator',
  '/live/view/get/selected_track': 'selectedTrack',
  '/live/kelvara/get/version': 'scriptVersion',
  '/live/song/get/loop': 'loop',
  '/live/song/get/loop_start': 'loopStart',
  '/live/song/get/loop_length': 'loopLength',
};

const TRACK_ROWS: Record<string, keyof TrackState> = {
  '/live/track/get/name': 'name',
  '/live/track/get/mute': 'mute',
  '/live/track/get/solo': 'solo',
  '/live/track/get/volume': 'volume',
  '/live/track/get/volume_db': 'volumeDb',
  '/live/track/get/panning': 'panning',
  '/live/track/get/output_meter_level': 'meter',
};

/** Whether two values Live sent are the same; Live's values are small. */
function sameValue(a: LiveValue, b: LiveValue): boolean {
  if (a === b) return true;
  return typeof a === 'object' && typeof b === 'object' && a !== null && b !== null && JSON.stringify(a) === JSON.stringify(b);
}

function isNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

function isTrackIndex(value: unknown): value is number {
  return isNumber(value) && Number.isInteger(value) && value >= 0;
}

/** Both selections read [track, other]; a negative number clears the selection. */
function applySelection<K extends 'selectedDevice' | 'selectedSlot'>(
  state: LiveState,
  field: K,
  args: JsonValue[],
  make: (track: number, other: number) => NonNullable<LiveState[K]>,
): LiveState {
  if (args.length !== 2 || !isNumber(args[0]) || !isNumber(args[1])) return state;
  const [track, other] = args;
  const next = track < 0 || other < 0 ? null : make(track, other);
  const current = state[field];
  if (next === null && current === null) return state;
  if (next !== null && current !== null && JSON.stringify(next) === JSON.stringify(current)) return state;
  return { ...state, [field]: next };
}

function applyNumTracks(state: LiveState, args: JsonValue[]): LiveState {
  const count = args[0];
  if (!isNumber(count)) return state;
  const kept = new Map([...state.tracks].filter(([index]) => index < count));
  return kept.size === state.tracks.size ? state : { ...state, tracks: kept };
}

function applyCuePoints(state: LiveState, args: JsonValue[]): LiveState {
  const [total, ...rest] = args;
  if (!isNumber(total) || rest.length % 2 !== 0) return state;
  const points: CuePoint[] = [];
  for (let i = 0; i < rest.length; i += 2) {
    const name = rest[i];
    const time = rest[i + 1];
    if (typeof name !== 'string' || !isNumber(time)) return state;
    points.push({ name, time });
  }
  const same =
    total === state.cuePointsTotal &&
    points.length === state.cuePoints.length &&
    points.every((point, i) => point.name === state.cuePoints[i]?.name && point.time === state.cuePoints[i]?.time);
  return same ? state : { ...state, cuePoints: points, cuePointsTotal: total };
}

function applySetIdentity(state: LiveState, args: JsonValue[]): LiveState {
  if (args.length !== 3 || !args.every((arg) => typeof arg === 'string')) return state;
  const [id, name, path] = args as [string, string, string];
  const setPath = path === '' ? null : path;
  const setId = id !== '' ? id : setPath;
  const setName = name === '' ? null : name;
  if (setId === state.setId && setName === state.setName && setPath === state.setPath) return state;
  return { ...state, setId, setName, setPath };
}

/**
 * The track row's new track, or null when the row changes nothing or names no
 * track (a key that is not a track index would give the map an entry no
 * reader can place).
 */
function changedTrack(tracks: ReadonlyMap<number, TrackState>, field: keyof TrackState, args: JsonValue[]): [number, TrackState] | null {
  const index = args[0];
  if (!isTrackIndex(index)) return null;
  const track = tracks.get(index) ?? EMPTY_TRACK;
  const value = args[1] ?? null;
  if (tracks.has(index) && sameValue(track[field], value)) return null;
  return [index, { ...track, [field]: value }];
}

function applyTrackRow(state: LiveState, field: keyof TrackState, args: JsonValue[]): LiveState {
  const changed = changedTrack(state.tracks, field, args);
  if (changed === null) return state;
  const tracks = new Map(state.tracks);
  tracks.set(...changed);
  return { ...state, tracks };
}

/**
 * Folds one record into the picture. A record that changes nothing answers
 * the very same state, so readers can tell a change by identity.
 */
export function applyDelta(state: LiveState, delta: Delta): LiveState {
  const { addr, args } = delta;
  switch (addr) {
    case '/live/view/get/selected_device':
      return applySelection(state, 'selectedDevice', args, (track, device) => ({ track, device }));
    case '/live/view/get/selected_clip':
      return applySelection(state, 'selectedSlot', args, (track, scene) => ({ track, scene }));
    case '/live/song/get/num_tracks':
      return applyNumTracks(state, args);
    case '/live/kelvara/get/cue_points':
      return applyCuePoints(state, args);
    case '/live/kelvara/get/set_identity':
      return applySetIdentity(state, args);
  }
  const songField = SONG_ROWS[addr];
  if (songField !== undefined) {
    const value = args[0] ?? null;
    return sameValue(state[songField], value) ? state : { ...state, [songField]: value };
  }
  const trackField = TRACK_ROWS[addr];
  if (trackField !== undefined) return applyTrackRow(state, trackField, args);
  return state;
}

/**
 * Folds a batch in order, as `applyDelta` one record after the other would.
 * The connector reads every track again every few seconds, so a batch can
 * hold thousands of track rows, nearly all unchanged: the track map is copied
 * once for the batch, not once for each row, and a batch that changes
 * nothing answers the very same state.
 */
export function applyDeltas(state: LiveState, deltas: readonly Delta[]): LiveState {
  let next = state;
  // The batch's own copy of the track map, once a row changed a track.
  let draft: Map<number, TrackState> | null = null;
  for (const delta of deltas) {
    const field = TRACK_ROWS[delta.addr];
    if (field === undefined) {
      const after = applyDelta(next, delta);
      if (after.tracks !== next.tracks) draft = null;
      next = after;
      continue;
    }
    const changed = changedTrack(next.tracks, field, delta.args);
    if (changed === null) continue;
    if (draft === null) {
      draft = new Map(next.tracks);
      next = { ...next, tracks: draft };
    }
    draft.set(...changed);
  }
  return next;
}

/** How long after the last Live change the page still counts Live as connected. */
export const CONNECTION_WINDOW_MS = 5_000;

/** The connector wire version this page speaks. */
export const EXPECTED_CONNECTOR_VERSION = 16;

export function isConnected(lastSeen: number | null, now: number): boolean {
  return lastSeen !== null && now - lastSeen <= CONNECTION_WINDOW_MS;
}

/** Asking needs a live connection and the expected connector. */
export function connectorReady(state: LiveState, connected: boolean): boolean {
  return connected && state.scriptVersion === EXPECTED_CONNECTOR_VERSION;
}
