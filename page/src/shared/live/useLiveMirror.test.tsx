import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Delta } from '../bridge/types';
import { LiveMirror } from './liveMirror';
import { useLiveMirror } from './useLiveMirror';

beforeEach(() => {
  vi.useFakeTimers();
  vi.setSystemTime(1_000_000);
});
afterEach(() => {
  cleanup();
  vi.useRealTimers();
});

describe('useLiveMirror', () => {
  it('falls to disconnected 5,001 ms after the last change and comes back at once', () => {
    let emit: (batch: Delta[]) => void = () => {};
    let listening = 0;
    const mirror = new LiveMirror({
      listenDeltas: (callback) => {
        emit = callback;
        listening += 1;
        return () => {
          listening -= 1;
        };
      },
      snapshot: () => new Promise<Delta[]>(() => {}),
      now: Date.now,
      logFailure: () => {},
    });
    const { result, unmount } = renderHook(() => useLiveMirror(mirror));
    expect(result.current.connected).toBe(false);
    act(() => emit([{ addr: '/live/song/get/tempo', args: [120] }]));
    expect(result.current).toMatchObject({ connected: true, live: { tempo: 120 } });
    act(() => vi.advanceTimersByTime(5_000));
    expect(result.current.connected).toBe(true);
    act(() => vi.advanceTimersByTime(1_000));
    expect(result.current.connected).toBe(false);
    act(() => emit([{ addr: '/live/song/get/tempo', args: [121] }]));
    expect(result.current.connected).toBe(true);
    unmount();
    expect(listening).toBe(0);
  });

  it('draws nothing again while batches repeat what the page has, and still falls once they stop', () => {
    let emit: (batch: Delta[]) => void = () => {};
    const mirror = new LiveMirror({
      listenDeltas: (callback) => {
        emit = callback;
        return () => {};
      },
      snapshot: () => new Promise<Delta[]>(() => {}),
      now: Date.now,
      logFailure: () => {},
    });
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useLiveMirror(mirror);
    });
    const same = [
      { addr: '/live/song/get/tempo', args: [120] },
      { addr: '/live/track/get/name', args: [0, 'Kick'] },
    ];
    act(() => emit(same));
    expect(result.current.connected).toBe(true);
    const drawn = renders;
    // A minute of the connector sending the same values four times a second.
    for (let batch = 0; batch < 240; batch++) {
      act(() => {
        vi.advanceTimersByTime(250);
        emit(same);
      });
    }
    expect(renders).toBe(drawn);
    expect(result.current.connected).toBe(true);
    act(() => vi.advanceTimersByTime(5_000));
    expect(result.current.connected).toBe(true);
    act(() => vi.advanceTimersByTime(2));
    expect(result.current.connected).toBe(false);
    expect(renders).toBe(drawn + 1);
  });
});
