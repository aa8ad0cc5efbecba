import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { PageRoot } from './PageRoot';
import { FakeBridge } from './testing/fakeBridge';

describe('PageRoot', () => {
  let bridge: FakeBridge;

  beforeEach(async () => {
    bridge = new FakeBridge().install();
    // jsdom lays nothing out: give the card a height to measure.
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 300.4 } as DOMRect);
    render(
      <StrictMode>
        <PageRoot />
      </StrictMode>,
    );
    // The first connector status decides the first view.
    await act(async () => {});
  });

  afterEach(() => {
    cleanup();
    vi.restoreAllMocks();
    FakeBridge.uninstall();
  });

  const modes = () => bridge.calls.filter((call) => call.command === 'set_window_mode').map((call) => call.args);

  it('draws the card header as the window drag region, with the brand mark', () => {
    const header = document.querySelector('.card__header');
    expect(header?.hasAttribute('data-drag-region')).toBe(true);
    expect(header?.querySelector('svg.brand-mark')).not.toBeNull();
  });

  it('opens Settings when the application menu asks for it, and Escape closes it', () => {
    expect(screen.queryByRole('region', { name: 'Settings' })).toBeNull();
    act(() => bridge.emit('menu://settings', null));
    expect(screen.getByRole('region', { name: 'Settings' })).toBeTruthy();
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(screen.queryByRole('region', { name: 'Settings' })).toBeNull();
    expect(document.querySelector('.pill')).toBeNull();
  });

  it('sizes the window to the card, collapses to the pill on Escape and comes back on a click', () => {
    expect(modes().at(-1)).toEqual({ width: 380, height: 301, alwaysOnTop: true, center: false });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(modes().at(-1)).toEqual({ width: 52, height: 52, alwaysOnTop: true, center: false });
    expect(document.querySelector('.card-slot--hidden')).not.toBeNull();
    const pill = screen.getByRole('button', { name: 'Open Kelvara, not connected to Live' });
    expect(pill.closest('.pill')?.className).toBe('pill pill--disconnected');
    fireEvent.click(pill);
    expect(document.querySelector('.pill')).toBeNull();
    expect(modes().at(-1)).toMatchObject({ width: 380 });
  });

  it('the chevron collapses the card', () => {
    fireEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(document.querySelector('.pill')).not.toBeNull();
  });

  it('keeps one listener per event through strict-mode remounts and drops them on unmount', () => {
    const events = ['menu://settings', 'live://deltas', 'app://quit'];
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([1, 1, 1]);
    cleanup();
    expect(events.map((event) => bridge.listenerCount(event))).toEqual([0, 0, 0]);
  });

  it("answers the application's quit with quit_ready, once", async () => {
    await act(async () => bridge.emit('app://quit', null));
    expect(bridge.calls.filter((call) => call.command === 'quit_ready')).toEqual([{ command: 'quit_ready', args: {} }]);
  });
});
