import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Delta, JsonValue } from './bridge/types';
import { PageRoot } from './PageRoot';
import { FakeBridge } from './testing/fakeBridge';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const SET: Delta[] = [
  d('/live/kelvara/get/set_identity', 'set-1', 'Song', '/song.als'),
  d('/live/kelvara/get/version', 16),
  d('/live/track/get/name', 0, 'Kick'),
];
const NOT_BUILT = 'This build does not include account_status yet.';

describe('PageRoot', () => {
  let bridge: FakeBridge;
  let account: () => Promise<unknown>;
  let cardHeight: number;

  const modes = () => bridge.calls.filter((call) => call.command === 'set_window_mode').map((call) => call.args);
  const lastMode = () => modes().at(-1);

  beforeEach(() => {
    cardHeight = 260;
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      const height = this.classList.contains('card-slot') ? cardHeight : 0;
      return { x: 0, y: 0, top: 0, left: 0, right: 380, bottom: height, width: 380, height, toJSON: () => ({}) } as DOMRect;
    });
    account = () => Promise.resolve({ id: 'm', email: 'a@b.c', access: 'active', capture: false });
    bridge = new FakeBridge().install();
    bridge.answer = (command) => {
      if (command === 'account_status') return account();
      if (command === 'connector_status') return Promise.resolve({ folder: 'Kelvara', user_library: null, installed: true });
      if (command === 'snapshot') return Promise.resolve([]);
      if (command === 'connection_status') return Promise.resolve({ status: 'bound' });
      return Promise.resolve(null);
    };
  });

  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
    vi.restoreAllMocks();
  });

  async function renderRoot() {
    render(
      <StrictMode>
        <PageRoot />
      </StrictMode>,
    );
    await act(async () => {});
  }

  async function liveArrives() {
    await act(async () => bridge.emit('live://deltas', SET));
  }

  it('shows the account alone when the account cannot be read, and reads it again on request', async () => {
    account = () => Promise.reject(NOT_BUILT);
    await renderRoot();
    expect(screen.getByRole('img', { name: 'Kelvara' })).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe(NOT_BUILT);
    expect(screen.queryByRole('textbox', { name: 'Ask about the set' })).toBeNull();
    expect(screen.queryByText('Live')).toBeNull();

    account = () => Promise.resolve({ id: 'm', access: 'active' });
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(screen.queryByText(NOT_BUILT)).toBeNull();
    expect(screen.getByRole('alert').textContent).toContain('Not connected');
    expect(screen.getByTitle('Not connected to Live')).toBeTruthy();
  });

  it('says why Live cannot be asked until Live answers, then shows the conversation', async () => {
    await renderRoot();
    expect(screen.getByRole('alert').textContent).toContain('Open a set in Live');
    await liveArrives();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByTitle('Connected to Live')).toBeTruthy();
    expect(screen.getByRole('status').textContent).toMatch(/Opening this set/);
  });

  it('sizes the window from the card box, capped at 520, and never to 0', async () => {
    cardHeight = 0;
    await renderRoot();
    expect(modes()).toEqual([]);
    expect(document.documentElement.style.getPropertyValue('--card-max-height')).toBe('520px');

    cardHeight = 900;
    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(lastMode()).toEqual({ width: 52, height: 52, alwaysOnTop: true, center: false });
    await userEvent.click(screen.getByRole('button', { name: /Open Kelvara/ }));
    expect(lastMode()).toEqual({ width: 380, height: 520, alwaysOnTop: true, center: false });
  });

  it('collapses to the pill and back, by the chevron, by Escape and by a click on the pill', async () => {
    await renderRoot();
    await liveArrives();
    expect(lastMode()).toEqual({ width: 380, height: 260, alwaysOnTop: true, center: false });

    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    const pill = screen.getByRole('button', { name: 'Open Kelvara (idle)' });
    expect(pill.title).toBe('Kelvara');
    await userEvent.click(pill);
    expect(screen.queryByRole('button', { name: /Open Kelvara/ })).toBeNull();

    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('button', { name: /Open Kelvara/ })).toBeTruthy();
    screen.getByRole('button', { name: /Open Kelvara/ }).focus();
    await userEvent.keyboard('{Enter}');
    expect(screen.getByRole('button', { name: 'Collapse' })).toBeTruthy();
    expect(screen.queryByRole('button', { name: /Open Kelvara/ })).toBeNull();
  });

  it('shows a disconnected pill when Live is away', async () => {
    await renderRoot();
    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    const pill = screen.getByRole('button', { name: 'Open Kelvara (not connected to Live)' });
    expect(pill.title).toBe('Not connected to Live');
  });

  it('opens Settings from the application menu, over the pill too, and Escape closes it first', async () => {
    await renderRoot();
    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    await act(async () => bridge.emit('menu://settings', null));
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeTruthy();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('heading', { name: 'Settings' })).toBeNull();
    // The menu also told the view machine: the card stays.
    expect(screen.getByRole('button', { name: 'Collapse' })).toBeTruthy();
  });

  it('keeps one listener per event through strict-mode remounts and drops them on unmount', async () => {
    await renderRoot();
    expect(bridge.listenerCount('menu://settings')).toBe(1);
    expect(bridge.listenerCount('live://deltas')).toBe(1);
    cleanup();
    expect(bridge.listenerCount('menu://settings')).toBe(0);
    expect(bridge.listenerCount('live://deltas')).toBe(0);
  });

  it('logs a failed window mode and still shows the new view', async () => {
    const errors = vi.spyOn(console, 'error').mockImplementation(() => {});
    await renderRoot();
    bridge.answer = (command) => (command === 'set_window_mode' ? Promise.reject('no main window') : Promise.resolve([]));
    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(screen.getByRole('button', { name: /Open Kelvara/ })).toBeTruthy();
    expect(errors).toHaveBeenCalledWith('failed to apply window mode', expect.objectContaining({ message: 'no main window' }));
  });
});
