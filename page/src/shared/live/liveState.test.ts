import { describe, expect, it } from 'vitest';
import type { Delta, JsonValue } from '../bridge/types';
import { EMPTY_MIRROR, LiveMirror, foldBatch } from './liveMirror';
import { EMPTY_LIVE_STATE, applyDelta, applyDeltas, isConnected, setKeyOf, tracksInOrder, type LiveState } from './liveState';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });

describe('applyDelta', () => {
  it.each([
    { name: 'selected device [2, 0]', deltas: [d('/live/view/get/selected_device', 2, 0)], expected: { selectedDevice: { track: 2, device: 0 } } },
    {
      name: 'selected device [-1, 0] clears it',
      deltas: [d('/live/view/get/selected_device', 2, 0), d('/live/view/get/selected_device', -1, 0)],
      expected: { selectedDevice: null },
    },
    { name: 'selected clip [1, 3]', deltas: [d('/live/view/get/selected_clip', 1, 3)], expected: { selectedSlot: { track: 1, scene: 3 } } },
    {
      name: 'set identity with an empty id takes the path as id',
      deltas: [d('/live/kelvara/get/set_identity', '', 'Song', '/sets/song.als')],
      expected: { setId: '/sets/song.als', setName: 'Song', setPath: '/sets/song.als' },
    },
    {
      name: 'three empty texts clear the identity',
      deltas: [d('/live/kelvara/get/set_identity', 'a', 'b', 'c'), d('/live/kelvara/get/set_identity', '', '', '')],
      expected: { setId: null, setName: null, setPath: null },
    },
    {
      name: 'cue points: total and two pairs',
      deltas: [d('/live/kelvara/get/cue_points', 2, 'Intro', 0, 'Drop', 64)],
      expected: { cuePoints: [{ name: 'Intro', time: 0 }, { name: 'Drop', time: 64 }], cuePointsTotal: 2 },
    },
    {
      name: 'cue points: a total larger than the pairs held',
      deltas: [d('/live/kelvara/get/cue_points', 5, 'Intro', 0)],
      expected: { cuePoints: [{ name: 'Intro', time: 0 }], cuePointsTotal: 5 },
    },
    { name: 'tempo stored unchanged', deltas: [d('/live/song/get/tempo', 124.5)], expected: { tempo: 124.5 } },
    { name: 'connector version', deltas: [d('/live/kelvara/get/version', 16)], expected: { scriptVersion: 16 } },
    { name: 'loop switch', deltas: [d('/live/song/get/loop', 1)], expected: { loop: 1 } },
  ])('$name', ({ deltas, expected }) => {
    expect(applyDeltas(EMPTY_LIVE_STATE, deltas)).toMatchObject(expected);
  });

  it.each([
    { name: 'a single selection argument', delta: d('/live/view/get/selected_device', 2) },
    { name: 'a selection with a text', delta: d('/live/view/get/selected_device', 2, 'x') },
    { name: 'a set identity of two texts', delta: d('/live/kelvara/get/set_identity', 'a', 'b') },
    { name: 'a cue name without its time', delta: d('/live/kelvara/get/cue_points', 1, 'Intro') },
    { name: 'a number where a cue name belongs', delta: d('/live/kelvara/get/cue_points', 1, 3, 0) },
    { name: 'a cue total that is not a number', delta: d('/live/kelvara/get/cue_points', '1', 'Intro', 0) },
    { name: 'num_tracks without a number', delta: d('/live/song/get/num_tracks', 'three') },
    { name: 'an address the page does not follow', delta: d('/live/song/get/current_song_time', 12) },
    { name: 'a track row without a track index', delta: d('/live/track/get/name', 'one', 'Bass') },
  ])('$name changes nothing and keeps the same object', ({ delta }) => {
    const state = applyDeltas(EMPTY_LIVE_STATE, [
      d('/live/view/get/selected_device', 1, 1),
      d('/live/kelvara/get/set_identity', 'id', 'Song', '/p'),
      d('/live/kelvara/get/cue_points', 1, 'A', 0),
      d('/live/track/get/name', 0, 'Kick'),
    ]);
    expect(applyDelta(state, delta)).toBe(state);
  });

  it('returns the same state for a repeated selection or identity', () => {
    const selected = applyDelta(EMPTY_LIVE_STATE, d('/live/view/get/selected_device', 2, 0));
    expect(applyDelta(selected, d('/live/view/get/selected_device', 2, 0))).toBe(selected);
    expect(applyDelta(EMPTY_LIVE_STATE, d('/live/view/get/selected_device', -1, -1))).toBe(EMPTY_LIVE_STATE);
    const named = applyDelta(EMPTY_LIVE_STATE, d('/live/kelvara/get/set_identity', 'id', 'Song', ''));
    expect(applyDelta(named, d('/live/kelvara/get/set_identity', 'id', 'Song', ''))).toBe(named);
  });

  it('keeps the same state for a song or track row that repeats its value, and changes on a new one', () => {
    const first = applyDeltas(EMPTY_LIVE_STATE, [d('/live/song/get/tempo', 120), d('/live/track/get/name', 0, 'Kick'), d('/live/track/get/volume_db', 0, null)]);
    expect(applyDelta(first, d('/live/song/get/tempo', 120))).toBe(first);
    expect(applyDelta(first, d('/live/track/get/name', 0, 'Kick'))).toBe(first);
    expect(applyDelta(first, d('/live/track/get/volume_db', 0, null))).toBe(first);
    expect(applyDelta(first, d('/live/song/get/tempo', 120.5)).tempo).toBe(120.5);
    expect(applyDelta(first, d('/live/track/get/name', 0, 'Kick 2')).tracks.get(0)?.name).toBe('Kick 2');
    // A track that is not there yet is added, even with a null value.
    expect(applyDelta(first, d('/live/track/get/mute', 1, null)).tracks.has(1)).toBe(true);
  });

  it('folds a batch as its records one by one would, and a batch that repeats everything keeps the state', () => {
    const batch = [
      d('/live/track/get/name', 0, 'Kick'),
      d('/live/track/get/name', 1, 'Bass'),
      d('/live/song/get/num_tracks', 1),
      d('/live/track/get/name', 2, 'Pad'),
      d('/live/track/get/mute', 0, true),
      d('/live/song/get/tempo', 98),
      d('/live/kelvara/get/cue_points', 1, 'Intro', 0),
    ];
    const folded = applyDeltas(EMPTY_LIVE_STATE, batch);
    expect(folded).toEqual(batch.reduce(applyDelta, EMPTY_LIVE_STATE));
    expect(tracksInOrder(folded).map(([index, track]) => [index, track.name, track.mute])).toEqual([
      [0, 'Kick', true],
      [2, 'Pad', null],
    ]);
    expect(EMPTY_LIVE_STATE.tracks.size).toBe(0);
    const again = batch.filter((delta) => delta.addr !== '/live/song/get/num_tracks' && delta.args[0] !== 1);
    expect(applyDeltas(folded, again)).toBe(folded);
    // A changed row in a batch leaves the state it came from as it was.
    const changed = applyDeltas(folded, [d('/live/track/get/mute', 2, true)]);
    expect(changed.tracks.get(2)?.mute).toBe(true);
    expect(folded.tracks.get(2)?.mute).toBeNull();
  });

  it('adds a track on its first row with every other field null, and leaves the old state untouched', () => {
    const state = applyDelta(EMPTY_LIVE_STATE, d('/live/track/get/name', 7, 'Pad'));
    expect(state.tracks.get(7)).toEqual({ name: 'Pad', mute: null, solo: null, volume: null, volumeDb: null, panning: null, meter: null });
    expect(EMPTY_LIVE_STATE.tracks.size).toBe(0);
    const muted = applyDelta(state, d('/live/track/get/mute', 7, true));
    expect(muted.tracks.get(7)?.mute).toBe(true);
    expect(state.tracks.get(7)?.mute).toBeNull();
  });

  it('keeps only the tracks below num_tracks', () => {
    let state: LiveState = EMPTY_LIVE_STATE;
    for (let i = 5; i >= 0; i -= 1) state = applyDelta(state, d('/live/track/get/name', i, `T${i}`));
    state = applyDelta(state, d('/live/song/get/num_tracks', 3));
    expect(tracksInOrder(state).map(([index]) => index)).toEqual([0, 1, 2]);
    expect(applyDelta(state, d('/live/song/get/num_tracks', 3))).toBe(state);
  });
});

describe('setKeyOf', () => {
  it('names the thread by id and path, and none without an id', () => {
    expect(setKeyOf(EMPTY_LIVE_STATE)).toBeNull();
    const state = applyDelta(EMPTY_LIVE_STATE, d('/live/kelvara/get/set_identity', 'id-1', 'Song', '/p/song.als'));
    expect(setKeyOf(state)).toEqual({ id: 'id-1', path: '/p/song.als' });
  });
});

describe('connection', () => {
  it.each([
    { lastSeen: null, now: 0, connected: false },
    { lastSeen: 1_000, now: 6_000, connected: true },
    { lastSeen: 1_000, now: 6_001, connected: false },
  ])('last seen $lastSeen at $now: $connected', ({ lastSeen, now, connected }) => {
    expect(isConnected(lastSeen, now)).toBe(connected);
  });
});

describe('LiveMirror', () => {
  function fixture(snapshot: Promise<Delta[]>) {
    let emit: (batch: Delta[]) => void = () => {};
    let clock = 100;
    const logged: string[] = [];
    const mirror = new LiveMirror({
      listenDeltas: (callback) => {
        emit = callback;
        return () => {
          emit = () => {};
        };
      },
      snapshot: () => snapshot,
      now: () => clock,
      logFailure: (message) => logged.push(message),
    });
    return { mirror, emit: (batch: Delta[]) => emit(batch), tick: (ms: number) => (clock += ms), logged };
  }

  it('folds the snapshot over events that arrived before it', async () => {
    let answer: (deltas: Delta[]) => void = () => {};
    const { mirror, emit, tick } = fixture(new Promise((resolve) => (answer = resolve)));
    const stop = mirror.start();
    emit([d('/live/song/get/tempo', 128)]);
    expect(mirror.getState()).toMatchObject({ lastSeen: 100, live: { tempo: 128 } });
    tick(50);
    answer([d('/live/song/get/tempo', 120), d('/live/track/get/name', 0, 'Kick')]);
    await Promise.resolve();
    expect(mirror.getState().live.tempo).toBe(120);
    expect(mirror.getState().lastSeen).toBe(150);
    stop();
  });

  it('leaves last seen alone for an empty snapshot and logs a failed one', async () => {
    const empty = fixture(Promise.resolve([]));
    empty.mirror.start();
    await Promise.resolve();
    expect(empty.mirror.getState()).toBe(EMPTY_MIRROR);
    const failed = fixture(Promise.reject(new Error('down')));
    failed.mirror.start();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(failed.logged).toEqual(['failed to fetch initial snapshot']);
  });

  it('an empty batch is no Live activity', () => {
    expect(foldBatch(EMPTY_MIRROR, [], 5)).toBe(EMPTY_MIRROR);
  });

  it('publishes a batch that changes nothing only as the latest last seen', () => {
    const { mirror, emit, tick } = fixture(new Promise<Delta[]>(() => {}));
    const stop = mirror.start();
    let published = 0;
    let seen = 0;
    mirror.subscribe(() => (published += 1));
    mirror.onSeen(() => (seen += 1));
    emit([d('/live/song/get/tempo', 128)]);
    const state = mirror.getState();
    tick(250);
    emit([d('/live/song/get/tempo', 128)]);
    expect(mirror.getState()).toBe(state);
    expect(mirror.lastSeen()).toBe(350);
    expect([published, seen]).toEqual([1, 2]);
    emit([]);
    expect(seen).toBe(2);
    stop();
  });
});
