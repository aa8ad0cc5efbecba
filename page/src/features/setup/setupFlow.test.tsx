import { act, cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { PageRoot } from '../../PageRoot';
import { answerBy, type Answer } from '../../testing/answers';
import { deferred } from '../../testing/deferred';
import { FakeBridge } from '../../testing/fakeBridge';
import { SETUP_DONE_KEY } from './useSetupFlow';
import { SWITCH_DELAY_MS } from '../card/cardState';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const active = { id: 'm', email: 'kim@example.com', access: 'active', capture: false };
const connector = (installed: boolean) => ({ folder: 'Kelvara', user_library: null, installed });

// The setup flow as the page root runs it, against a fake bridge.
describe('setup flow', () => {
  let bridge: FakeBridge;

  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 240 } as DOMRect);
    bridge = new FakeBridge().install();
    window.localStorage.clear();
  });

  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
    vi.restoreAllMocks();
    vi.useRealTimers();
  });

  async function start(table: Record<string, Answer>) {
    answerBy(bridge, {
      account_status: active,
      connection_status: { status: 'bound' },
      snapshot: [],
      get_experience: null,
      set_experience: null,
      check_update: { channel: 'stable', phase: 'idle', version: null, notes: null, message: null },
      live_is_running: true,
      ...table,
    });
    render(<PageRoot />);
    await act(async () => {});
  }
  const liveAnswers = (version: number) =>
    act(async () => bridge.emit('live://deltas', [d('/live/kelvara/get/set_identity', 's', 'Song', '/s.als'), d('/live/kelvara/get/version', version), d('/live/track/get/name', 0, 'Kick')]));
  const modes = () => bridge.calls.filter((call) => call.command === 'set_window_mode').map((call) => call.args);

  it('a fresh install walks from the connector to the card, centred once, and remembers it is done', async () => {
    await start({ connector_status: connector(false), install_connector: { destination: '/lib/Remote Scripts/Kelvara' } });
    expect(screen.getByRole('heading', { name: 'Add Kelvara to Live.' })).toBeTruthy();
    expect(modes().at(-1)).toEqual({ width: 600, height: 680, alwaysOnTop: false, center: true });
    answerBy(bridge, { connector_status: connector(true), install_connector: { destination: '/lib/Remote Scripts/Kelvara' }, live_is_running: true, get_experience: null, set_experience: null });
    await userEvent.click(screen.getByRole('button', { name: 'Install the connector' }));
    expect(await screen.findByRole('heading', { name: 'Turn it on in Live.' })).toBeTruthy();
    await liveAnswers(16);
    expect(screen.getByRole('heading', { name: /Connected\./ })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: /I finish tracks/ }));
    expect(screen.queryByText('Step 3 of 4')).toBeNull();
    expect(window.localStorage.getItem(SETUP_DONE_KEY)).toBe('1');
    expect(modes().at(-1)).toEqual({ width: 380, height: 240, alwaysOnTop: true, center: false });
    expect(modes().filter((mode) => mode?.center)).toHaveLength(1);
  });

  it.each([
    { opened: 'before the level is chosen', early: true },
    { opened: 'after it', early: false },
  ])('the level chosen from the keyboard, the goal field of the set that is open holds the focus: set opened $opened', async ({ early }) => {
    const goal = () => screen.queryByRole('textbox', { name: 'Goal (optional)' });
    await start({ connector_status: connector(true) });
    // The card opens a set a moment after Live names it. (The keyboard helper
    // waits on a timer of its own: the level is pressed as Enter would.)
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
    const opened = () => act(async () => vi.advanceTimersByTime(SWITCH_DELAY_MS));
    await liveAnswers(16);
    if (early) {
      await opened();
      expect(goal()).not.toBeNull();
      // Drawn behind the setup view, it leaves the focus alone.
      expect(document.activeElement).not.toBe(goal());
    }
    const level = screen.getByRole('button', { name: /I finish tracks/ });
    level.focus();
    await act(async () => level.click());
    expect(screen.queryByText('Step 3 of 4')).toBeNull();
    if (!early) await opened();
    vi.useRealTimers();
    expect(document.activeElement).toBe(goal());
    await userEvent.keyboard('dark garage');
    expect((goal() as HTMLInputElement).value).toBe('dark garage');
  });

  it('a connector installed into a User Library of the producer\'s choosing counts once it answers with the current version', async () => {
    window.localStorage.setItem(SETUP_DONE_KEY, '1');
    await start({ connector_status: connector(false) });
    expect(screen.getByRole('heading', { name: 'Add Kelvara to Live.' })).toBeTruthy();
    await liveAnswers(16);
    expect(screen.queryByRole('heading', { name: 'Add Kelvara to Live.' })).toBeNull();
    expect(document.querySelector('.setup')).toBeNull();
  });

  it('an install into a User Library of the producer\'s choosing says where it went and moves on, though the default library has none', async () => {
    let attempt = 0;
    await start({
      connector_status: connector(false),
      install_connector: () =>
        ++attempt === 1
          ? Promise.reject("Couldn't find your Ableton User Library where Live usually keeps it. In Live, open Preferences → Library to see where yours is.")
          : Promise.resolve({ destination: '/home/kim/Live/User Library/Remote Scripts/Kelvara' }),
    });
    await userEvent.click(screen.getByRole('button', { name: 'Install the connector' }));
    const path = await screen.findByRole('textbox', { name: 'Your User Library folder' });
    expect((path as HTMLInputElement).placeholder).toBe('/home/you/Music/Ableton/User Library');
    await userEvent.type(path, '/home/kim/Live/User Library');
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(await screen.findByRole('heading', { name: 'Turn it on in Live.' })).toBeTruthy();
    expect(screen.getByText(/^Installed in/).textContent).toBe('Installed in /home/kim/Live/User Library/Remote Scripts/Kelvara.');
  });

  it('places no window before the first connector status: setup then opens centred, with no card drawn before it', async () => {
    const status = deferred<unknown>();
    await start({ connector_status: () => status.promise });
    expect(modes()).toEqual([]);
    await act(async () => status.resolve(connector(false)));
    expect(screen.getByRole('heading', { name: 'Add Kelvara to Live.' })).toBeTruthy();
    expect(modes()).toEqual([{ width: 600, height: 680, alwaysOnTop: false, center: true }]);
  });

  it('until the connector status arrives the card shows; a stored finish with a current connector opens the card, even signed out', async () => {
    window.localStorage.setItem(SETUP_DONE_KEY, '1');
    await start({ connector_status: connector(true), account_status: { access: 'signed_out', capture: false } });
    expect(document.querySelector('.setup')).toBeNull();
    expect(screen.getByRole('heading', { name: "A mentor for the track you're writing." })).toBeTruthy();
  });

  it('signed out, setup starts with the account', async () => {
    await start({ connector_status: connector(true), account_status: { access: 'signed_out', capture: false } });
    expect(screen.getByText('Step 1 of 4')).toBeTruthy();
  });

  it('the banner\'s "Show me where →" opens the Control Surface step until Live connects; "Back to Kelvara" leaves it', async () => {
    window.localStorage.setItem(SETUP_DONE_KEY, '1');
    await start({ connector_status: connector(true) });
    await userEvent.click(screen.getByRole('button', { name: 'Show me where →' }));
    expect(screen.getByRole('heading', { name: 'Turn it on in Live.' })).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Back to Kelvara' }));
    expect(document.querySelector('.setup')).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Show me where →' }));
    await liveAnswers(16);
    expect(document.querySelector('.setup')).toBeNull();
  });

  it('Settings from the menu during setup shows the card; Escape brings setup back, centred again', async () => {
    await start({ connector_status: connector(false) });
    await act(async () => bridge.emit('menu://settings', null));
    expect(screen.queryByRole('heading', { name: 'Add Kelvara to Live.' })).toBeNull();
    expect(screen.getByRole('region', { name: 'Settings' })).toBeTruthy();
    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('heading', { name: 'Add Kelvara to Live.' })).toBeTruthy();
    expect(modes().at(-1)).toMatchObject({ width: 600, center: true });
  });

  it('Settings opened during sign-in keeps the typed e-mail and code', async () => {
    await start({ connector_status: connector(true), account_status: { access: 'signed_out', capture: false }, account_send_code: null });
    // The card behind holds its own sign-in panel; this one is the setup view's.
    const setupView = () => within(document.querySelector<HTMLElement>('.setup') as HTMLElement);
    await userEvent.type(setupView().getByRole('textbox', { name: 'Email' }), 'kim@example.com');
    await userEvent.click(setupView().getByRole('checkbox', { name: 'I agree to the Terms and the Privacy Policy.' }));
    await userEvent.click(setupView().getByRole('button', { name: 'Continue' }));
    await userEvent.type(setupView().getByRole('textbox', { name: 'Six-digit sign-in code' }), '123');
    await act(async () => bridge.emit('menu://settings', null));
    expect(screen.getByRole('region', { name: 'Settings' })).toBeTruthy();
    expect(setupView().queryByRole('textbox', { name: 'Six-digit sign-in code' })).toBeNull();
    await userEvent.keyboard('{Escape}');
    expect(setupView().getByRole('textbox', { name: 'Six-digit sign-in code' })).toHaveProperty('value', '123');
    expect(setupView().getByText('kim@example.com', { exact: false })).toBeTruthy();
  });
});
