import { describe, expect, it } from 'vitest';
import { measureView, nextView, pillState, shownView, windowModeFor, type ViewEvent, type ViewName } from './views';

describe('ViewMachine', () => {
  const events: ViewEvent[] = ['setup_finished', 'pill_clicked', 'settings_opened', 'escape', 'chevron_closed'];
  it.each([
    { current: 'setup', next: ['card', 'setup', 'setup', 'setup', 'setup'] },
    { current: 'card', next: ['card', 'card', 'card', 'pill', 'pill'] },
    { current: 'pill', next: ['pill', 'card', 'card', 'pill', 'pill'] },
  ] as { current: ViewName; next: ViewName[] }[])('from $current', ({ current, next }) => {
    expect(events.map((event) => nextView(current, event))).toEqual(next);
  });

  it.each([
    { machine: 'pill', settings: true, setup: true, shown: 'card' },
    { machine: 'pill', settings: false, setup: true, shown: 'setup' },
    { machine: 'setup', settings: false, setup: false, shown: 'card' },
    { machine: 'pill', settings: false, setup: false, shown: 'pill' },
  ] as { machine: ViewName; settings: boolean; setup: boolean; shown: ViewName }[])('shows $shown for $machine', ({ machine, settings, setup, shown }) => {
    expect(shownView(machine, settings, setup)).toBe(shown);
  });
});

describe('pillState', () => {
  it.each([
    { connected: false, unread: true, running: true, state: 'disconnected' },
    { connected: true, unread: true, running: true, state: 'thinking' },
    { connected: true, unread: true, running: false, state: 'unread' },
    { connected: true, unread: false, running: false, state: 'idle' },
  ])('$state', ({ connected, unread, running, state }) => {
    expect(pillState(connected, unread, running)).toBe(state);
  });
});

describe('window modes', () => {
  it('measures the card by its content, capped and rounded up, and never as 0', () => {
    expect(measureView('card', 300.2)).toEqual({ view: 'card', height: 301 });
    expect(measureView('card', 900)).toEqual({ view: 'card', height: 520 });
    expect(measureView('card', 0)).toBeNull();
    expect(measureView('pill', 0)).toEqual({ view: 'pill', height: 52 });
  });

  it('centres the setup view once when it is entered, and never the card or the pill', () => {
    const setup = measureView('setup', 0);
    expect(windowModeFor('setup', setup, 'card')).toEqual({ width: 600, height: 680, alwaysOnTop: false, center: true });
    expect(windowModeFor('setup', setup, 'setup')?.center).toBe(false);
    expect(windowModeFor('card', { view: 'card', height: 200 }, 'pill')).toEqual({ width: 380, height: 200, alwaysOnTop: true, center: false });
    expect(windowModeFor('pill', { view: 'card', height: 200 }, 'card')).toBeNull();
    expect(windowModeFor('card', null, null)).toBeNull();
  });
});
