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
});
