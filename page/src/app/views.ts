// Which of the three views the page shows, and the window mode of each.

export type ViewName = 'setup' | 'card' | 'pill';
export type ViewEvent = 'setup_finished' | 'pill_clicked' | 'settings_opened' | 'escape' | 'chevron_closed';

const TRANSITIONS: Record<ViewName, Partial<Record<ViewEvent, ViewName>>> = {
  setup: { setup_finished: 'card' },
  card: { escape: 'pill', chevron_closed: 'pill' },
  pill: { pill_clicked: 'card', settings_opened: 'card' },
};

/** The machine's next view; an event a view does not take leaves it as it is. */
export function nextView(current: ViewName, event: ViewEvent): ViewName {
  return TRANSITIONS[current][event] ?? current;
}

/** Settings open forces the card; setup needed forces setup; else the machine's view. */
export function shownView(machine: ViewName, settingsOpen: boolean, setupNeeded: boolean): ViewName {
  if (settingsOpen) return 'card';
  if (setupNeeded) return 'setup';
  return machine === 'setup' ? 'card' : machine;
}

export type PillState = 'disconnected' | 'thinking' | 'unread' | 'idle';

export function pillState(connected: boolean, unread: boolean, turnRunning: boolean): PillState {
  if (!connected) return 'disconnected';
  if (turnRunning) return 'thinking';
  return unread ? 'unread' : 'idle';
}

export interface WindowModeSize {
  width: number;
  /** A fixed height; null for the card, whose height follows its content. */
  height: number | null;
  maxHeight: number | null;
  alwaysOnTop: boolean;
  centered: boolean;
}

export const CARD_MAX_HEIGHT = 520;

export const WINDOW_MODES: Record<ViewName, WindowModeSize> = {
  setup: { width: 600, height: 680, maxHeight: null, alwaysOnTop: false, centered: true },
  pill: { width: 52, height: 52, maxHeight: null, alwaysOnTop: true, centered: false },
  card: { width: 380, height: null, maxHeight: CARD_MAX_HEIGHT, alwaysOnTop: true, centered: false },
};

export interface Measurement {
  view: ViewName;
  height: number;
}

/**
 * The height to give the window for a view: fixed for setup and the pill;
 * for the card its content's height, capped, whole pixels. A view not drawn
 * yet measures 0, and a window is never made 0 high: no measurement then.
 */
export function measureView(view: ViewName, contentHeight: number): Measurement | null {
  const mode = WINDOW_MODES[view];
  if (mode.height !== null) return { view, height: mode.height };
  const height = Math.ceil(Math.min(contentHeight, mode.maxHeight ?? Infinity));
  return height > 0 ? { view, height } : null;
}

export interface WindowMode {
  width: number;
  height: number;
  alwaysOnTop: boolean;
  center: boolean;
}

/** The mode to send for the shown view, or null while its measurement is missing. */
export function windowModeFor(view: ViewName, measurement: Measurement | null, lastApplied: ViewName | null): WindowMode | null {
  if (measurement === null || measurement.view !== view) return null;
  const mode = WINDOW_MODES[view];
  return { width: mode.width, height: measurement.height, alwaysOnTop: mode.alwaysOnTop, center: mode.centered && lastApplied !== view };
}
