import { useEffect, useRef, useState } from 'react';
import { useObservable } from '../stores/observable';
import type { LiveMirror, MirrorState } from './liveMirror';
import { CONNECTION_WINDOW_MS, isConnected } from './liveState';

export interface MirrorView extends MirrorState {
  /** A Live change arrived within the connection window. */
  readonly connected: boolean;
}

/**
 * Reads the mirror and keeps the connection flag. The page is drawn again
 * only when the picture changes or the flag turns: the connector sends every
 * value again every few seconds, and an idle window beside Live must not
 * redraw for each batch nor on a clock of its own. One timer watches for the
 * window to pass after the latest batch; `lastSeen` is that batch's time at
 * this render.
 */
export function useLiveMirror(mirror: LiveMirror, now: () => number = Date.now): MirrorView {
  const state = useObservable(mirror);
  const [connected, setConnected] = useState(() => isConnected(mirror.lastSeen(), now()));
  // The flag as last set, so that a look that finds it unchanged sets nothing.
  const flag = useRef(connected);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout> | undefined;
    const check = () => {
      timer = undefined;
      const seen = mirror.lastSeen();
      const at = now();
      const on = isConnected(seen, at);
      if (on !== flag.current) {
        flag.current = on;
        setConnected(on);
      }
      // Looks again just after the window has passed since the latest batch.
      if (on && seen !== null) timer = setTimeout(check, seen + CONNECTION_WINDOW_MS - at + 1);
    };
    check();
    // While connected the timer looks again by itself; a batch matters only
    // when it brings Live back.
    const stop = mirror.onSeen(() => {
      if (timer === undefined) check();
    });
    return () => {
      stop();
      if (timer !== undefined) clearTimeout(timer);
    };
  }, [mirror, now]);
  useEffect(() => mirror.start(), [mirror]);
  return { ...state, lastSeen: mirror.lastSeen(), connected };
}
