// The page's three views, the events that move between them, and the window
// mode each view asks of the native window. Pure rules; the root draws.

export type View = 'setup' | 'card' | 'pill';
export type ViewEvent = 'setup_finished' | 'pill_clicked' | 'settings_opened' | 'escape' | 'chevron_closed';
export type PillState = 'disconnected' | 'thinking' | 'unread' | 'idle';

const TRANSITIONS: Record<View, Partial<Record<ViewEvent, View>>> = {
  setup: { setup_finished: 'card' },
  card: { escape: 'pill', chevron_closed: 'pill' },
  pill: { pill_clicked: 'card', settings_opened: 'card' },
};

/** `ViewMachine`: the view after an event; an event a view does not take leaves it. */
export function nextView(current: View, event: ViewEvent): View {
  return TRANSITIONS[current][event] ?? current;
}

/** Settings open forces the card, needed setup forces setup, else the machine's view. */
export function shownView(machine: View, settingsOpen: boolean, setupNeeded: boolean): View {
  if (settingsOpen) return 'card';
  if (setupNeeded) return 'setup';
  return machine === 'setup' ? 'card' : machine;
}

export function pillState(connected: boolean, unread: boolean, turnRunning: boolean): PillState {
  if (!connected) return 'disconnected';
  if (turnRunning) return 'thinking';
  return unread ? 'unread' : 'idle';
}

interface ViewWindow {
  width: number;
  /** A fixed height; null for the card, which is as tall as its content. */
  height: number | null;
  maxHeight: number | null;
  alwaysOnTop: boolean;
  centered: boolean;
}

export const WINDOW_MODES: Record<View, ViewWindow> = {
  setup: { width: 600, height: 680, maxHeight: null, alwaysOnTop: false, centered: true },
  pill: { width: 52, height: 52, maxHeight: null, alwaysOnTop: true, centered: false },
  card: { width: 380, height: null, maxHeight: 520, alwaysOnTop: true, centered: false },
};

export const CARD_MAX_HEIGHT = WINDOW_MODES.card.maxHeight as number;

export interface Measurement {
  view: View;
  height: number;
}

/**
 * The window height of a view from the height of the view's own box: fixed
 * views keep theirs; the card follows its box up to its maximum. A box that
 * has no height yet (not laid out, or hidden) gives no measurement, so the
 * window is never sized to nothing.
 */
export function measure(view: View, boxHeight: number): Measurement | null {
  const mode = WINDOW_MODES[view];
  if (mode.height !== null) return { view, height: mode.height };
  if (!(boxHeight > 0)) return null;
  return { view, height: Math.ceil(Math.min(boxHeight, mode.maxHeight ?? Infinity)) };
}

export interface WindowMode {
  width: number;
  height: number;
  alwaysOnTop: boolean;
  center: boolean;
}

/** What `set_window_mode` receives for the shown view; nothing until the view is measured. */
export function windowModeFor(view: View, measurement: Measurement | null, lastApplied: View | null): WindowMode | null {
  if (measurement === null || measurement.view !== view || measurement.height <= 0) return null;
  const mode = WINDOW_MODES[view];
  return { width: mode.width, height: measurement.height, alwaysOnTop: mode.alwaysOnTop, center: mode.centered && lastApplied !== view };
}
