import { useEffect, useState } from 'react';
import { useObservable } from '../stores/observable';
import type { LiveMirror, MirrorState } from './liveMirror';
import { isConnected } from './liveState';

const CONNECTION_TICK_MS = 1_000;

export interface MirrorView extends MirrorState {
  /** A Live change arrived within the connection window. */
  readonly connected: boolean;
}

/**
 * Reads the mirror and recomputes the connection flag every second, so the
 * flag falls once the window has passed even when nothing arrives.
 */
export function useLiveMirror(mirror: LiveMirror, now: () => number = Date.now): MirrorView {
  const state = useObservable(mirror);
  const [tick, setTick] = useState(now);
  useEffect(() => {
    const timer = setInterval(() => setTick(now()), CONNECTION_TICK_MS);
    return () => clearInterval(timer);
  }, [now]);
  useEffect(() => mirror.start(), [mirror]);
  // A change that arrived after the last tick is newer than the tick.
  const at = Math.max(tick, state.lastSeen ?? tick);
  return { ...state, connected: isConnected(state.lastSeen, at) };
}
