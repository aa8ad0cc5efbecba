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

  it('gives a new state for every song or track row, even with the same value', () => {
    const first = applyDelta(EMPTY_LIVE_STATE, d('/live/song/get/tempo', 120));
    expect(applyDelta(first, d('/live/song/get/tempo', 120))).not.toBe(first);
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
});
