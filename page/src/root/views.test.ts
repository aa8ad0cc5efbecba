import { describe, expect, it } from 'vitest';
import { measure, nextView, pillState, shownView, windowModeFor, type View, type ViewEvent } from './views';

describe('ViewMachine', () => {
  const events: ViewEvent[] = ['setup_finished', 'pill_clicked', 'settings_opened', 'escape', 'chevron_closed'];
  const table: Record<View, View[]> = {
    setup: ['card', 'setup', 'setup', 'setup', 'setup'],
    card: ['card', 'card', 'card', 'pill', 'pill'],
    pill: ['pill', 'card', 'card', 'pill', 'pill'],
  };
  it.each(Object.entries(table) as [View, View[]][])('from %s', (view, expected) => {
    expect(events.map((event) => nextView(view, event))).toEqual(expected);
  });

  it.each([
    ['pill', true, true, 'card'],
    ['pill', false, true, 'setup'],
    ['setup', false, false, 'card'],
    ['pill', false, false, 'pill'],
  ] as const)('machine %s, settings %s, setup needed %s shows %s', (machine, settings, setup, shown) => {
    expect(shownView(machine, settings, setup)).toBe(shown);
  });
});

describe('pillState', () => {
  it.each([
    [false, true, true, 'disconnected'],
    [true, true, true, 'thinking'],
    [true, true, false, 'unread'],
    [true, false, false, 'idle'],
  ] as const)('connected %s, unread %s, running %s is %s', (connected, unread, running, state) => {
    expect(pillState(connected, unread, running)).toBe(state);
  });
});

describe('window mode', () => {
  it.each([
    ['card', 0, null],
    ['card', -3, null],
    ['card', Number.NaN, null],
    ['card', 300.2, 301],
    ['card', 900, 520],
    ['pill', 0, 52],
    ['setup', 300, 680],
  ] as const)('a %s box %s high measures %s', (view, box, height) => {
    expect(measure(view, box)?.height ?? null).toBe(height);
  });

  it('sizes the card to its measurement and never moves it', () => {
    expect(windowModeFor('card', { view: 'card', height: 240 }, null)).toEqual({ width: 380, height: 240, alwaysOnTop: true, center: false });
    expect(windowModeFor('pill', { view: 'pill', height: 52 }, 'card')).toEqual({ width: 52, height: 52, alwaysOnTop: true, center: false });
  });

  it('waits for a measurement of the shown view', () => {
    expect(windowModeFor('card', null, null)).toBeNull();
    expect(windowModeFor('card', { view: 'pill', height: 52 }, 'pill')).toBeNull();
  });

  it('centres the setup view once each time it is entered', () => {
    const setup = { view: 'setup' as const, height: 680 };
    expect(windowModeFor('setup', setup, 'card')).toMatchObject({ width: 600, height: 680, alwaysOnTop: false, center: true });
    expect(windowModeFor('setup', setup, 'setup')?.center).toBe(false);
  });
});
