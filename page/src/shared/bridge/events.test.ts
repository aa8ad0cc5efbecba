import { afterEach, describe, expect, it, vi } from 'vitest';
import { FakeBridge } from '../../testing/fakeBridge';
import { listenAppQuit, listenLiveDeltas, listenMenuSettings, readDeltaBatch } from './events';

afterEach(() => FakeBridge.uninstall());

describe('live://deltas', () => {
  it('hands each batch to the listener in order', () => {
    const bridge = new FakeBridge().install();
    const batches: unknown[] = [];
    listenLiveDeltas((batch) => batches.push(batch));
    const batch = [
      { addr: '/live/track/get/name', args: [3, 'Kick'] },
      { addr: '/live/song/get/tempo', args: [120.0] },
    ];
    bridge.emit('live://deltas', batch);
    expect(batches).toEqual([batch]);
  });

  it.each([
    { what: 'a non-list payload', payload: { addr: '/live/song/get/tempo', args: [1] }, kept: [] },
    { what: 'null', payload: null, kept: [] },
    {
      what: 'records without a text address or an argument list',
      payload: [
        { addr: 7, args: [] },
        { addr: '/live/song/get/tempo' },
        null,
        { addr: '/live/song/get/is_playing', args: [true] },
      ],
      kept: [{ addr: '/live/song/get/is_playing', args: [true] }],
    },
  ])('keeps only well-formed records from $what', ({ payload, kept }) => {
    expect(readDeltaBatch(payload)).toEqual(kept);
  });

  it('does not report a batch in which nothing is left', () => {
    const bridge = new FakeBridge().install();
    const callback = vi.fn();
    listenLiveDeltas(callback);
    bridge.emit('live://deltas', []);
    bridge.emit('live://deltas', [{ args: [] }]);
    expect(callback).not.toHaveBeenCalled();
  });
});

describe('menu://settings', () => {
  it('calls back with no payload', () => {
    const bridge = new FakeBridge().install();
    const callback = vi.fn();
    listenMenuSettings(callback);
    bridge.emit('menu://settings', null);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback).toHaveBeenCalledWith();
  });
});

describe('app://quit', () => {
  const none = { keysFenced: false, keysQuietMs: 0, keysWithinMs: 0 };
  it.each([
    { what: 'no payload', payload: null, quit: none },
    { what: 'fenced keys', payload: { keysFenced: true }, quit: { ...none, keysFenced: true } },
    { what: 'a fence that is not true', payload: { keysFenced: 'yes' }, quit: none },
    { what: 'a list', payload: [true], quit: none },
    {
      what: 'the bounds of the wait for the keys',
      payload: { keysFenced: true, keysQuietMs: 5_000, keysWithinMs: 17_000 },
      quit: { keysFenced: true, keysQuietMs: 5_000, keysWithinMs: 17_000 },
    },
    {
      what: 'bounds that are no durations',
      payload: { keysFenced: true, keysQuietMs: -1, keysWithinMs: '17000' },
      quit: { ...none, keysFenced: true },
    },
    { what: 'an endless bound', payload: { keysQuietMs: Infinity }, quit: none },
  ])('calls back once with what $what says of the keys', ({ payload, quit }) => {
    const bridge = new FakeBridge().install();
    const callback = vi.fn();
    listenAppQuit(callback);
    bridge.emit('app://quit', payload);
    expect(callback).toHaveBeenCalledTimes(1);
    expect(callback).toHaveBeenCalledWith(quit);
  });
});

describe('unlisten', () => {
  it.each([
    { event: 'live://deltas', start: (cb: () => void) => listenLiveDeltas(cb), payload: [{ addr: '/a', args: [] }] },
    { event: 'menu://settings', start: (cb: () => void) => listenMenuSettings(cb), payload: null },
    { event: 'app://quit', start: (cb: () => void) => listenAppQuit(cb), payload: null },
  ])('stops $event once, however often it is called', ({ event, start, payload }) => {
    const bridge = new FakeBridge().install();
    const stopped = vi.fn();
    const kept = vi.fn();
    const unlisten = start(stopped);
    start(kept);
    unlisten();
    unlisten();
    bridge.emit(event, payload);
    expect(stopped).not.toHaveBeenCalled();
    expect(kept).toHaveBeenCalledTimes(1);
    expect(bridge.unlistenCalls).toEqual([event]);
    expect(bridge.listenerCount(event)).toBe(1);
  });

  it('is harmless outside the window', () => {
    const unlisten = listenMenuSettings(() => {});
    expect(() => unlisten()).not.toThrow();
  });
});
