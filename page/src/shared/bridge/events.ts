import { nativeBridge } from './native';
import type { Delta } from './types';

export const LIVE_DELTAS_EVENT = 'live://deltas';
export const MENU_SETTINGS_EVENT = 'menu://settings';
export const APP_QUIT_EVENT = 'app://quit';

/** Stops a listener; calling it again does nothing. */
export type Unlisten = () => void;

function listen(event: string, callback: (payload: unknown) => void): Unlisten {
  const bridge = nativeBridge();
  // Outside the window nothing is ever emitted.
  if (!bridge) return () => {};
  const stop = bridge.listen(event, callback);
  let stopped = false;
  return () => {
    if (stopped) return;
    stopped = true;
    stop();
  };
}

function isDelta(value: unknown): value is Delta {
  if (typeof value !== 'object' || value === null) return false;
  const record = value as Record<string, unknown>;
  return typeof record.addr === 'string' && Array.isArray(record.args);
}

/**
 * The batch of a "live://deltas" payload. Records without a text address and
 * an argument list are dropped rather than folded into the page's picture.
 */
export function readDeltaBatch(payload: unknown): Delta[] {
  return Array.isArray(payload) ? payload.filter(isDelta) : [];
}

/** Calls back with every non-empty batch of changed Live values. */
export function listenLiveDeltas(callback: (batch: Delta[]) => void): Unlisten {
  return listen(LIVE_DELTAS_EVENT, (payload) => {
    const batch = readDeltaBatch(payload);
    // An empty batch carries no change, so it must not count as Live activity.
    if (batch.length > 0) callback(batch);
  });
}

/** Calls back when the producer chooses "Settings…" in the application menu. */
export function listenMenuSettings(callback: () => void): Unlisten {
  return listen(MENU_SETTINGS_EVENT, () => callback());
}

/** What the window says of a quit. */
export interface AppQuit {
  /** The window has put the fence key behind the keys typed before the quit. */
  keysFenced: boolean;
  /**
   * The wait for those keys gives up once none has reached the page for this
   * long, counted from the last one (0: the window sent no bound).
   */
  keysQuietMs: number;
  /** ... and at the latest this long after the quit event, keys or not. */
  keysWithinMs: number;
}

function milliseconds(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) && value > 0 ? value : 0;
}

export function readAppQuit(payload: unknown): AppQuit {
  const fields = typeof payload === 'object' && payload !== null && !Array.isArray(payload) ? (payload as Record<string, unknown>) : {};
  return {
    keysFenced: fields.keysFenced === true,
    keysQuietMs: milliseconds(fields.keysQuietMs),
    keysWithinMs: milliseconds(fields.keysWithinMs),
  };
}

/**
 * Calls back when the application is about to end, by any road (the menu's
 * Quit, Ctrl+Q, the window's close, a termination signal). The page saves
 * what it holds and then answers with the `quit_ready` command.
 */
export function listenAppQuit(callback: (quit: AppQuit) => void): Unlisten {
  return listen(APP_QUIT_EVENT, (payload) => callback(readAppQuit(payload)));
}
