import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountStore } from '../features/account/accountStore';
import type { AccountView } from '../features/account/accountView';
import { EMPTY_LIVE_STATE } from '../shared/live/liveState';
import { ExperienceStore } from '../features/setup/experienceStore';
import { answerBy } from '../testing/answers';
import { makeCardController } from '../testing/cardController';
import { withFakeBridge } from '../testing/fakeBridge';
import { createBusyFlags } from '../shared/busy/busyFlags';
import { UpdateStore, nativeUpdateCommands } from '../features/updates/updateStore';
import { CardShell } from './CardShell';

const active: AccountView = { id: 'm1', email: 'kim@example.com', access: 'active', capture: false };

describe('CardShell', () => {
  const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);

  function show(view: AccountView | null, { connection = { status: 'bound' } as object, settingsOpen = true } = {}) {
    answerBy(fake(), {
      get_settings: { base_url: '', model: '', has_key: false },
      connector_status: { folder: 'Kelvara', user_library: null, installed: true },
      connection_status: connection,
    });
    const flags = createBusyFlags();
    const account = new AccountStore();
    if (view) account.change(view);
    const props = {
      boxRef: { current: null },
      controller: makeCardController(account),
      account,
      experience: new ExperienceStore(flags),
      updates: new UpdateStore(flags, nativeUpdateCommands({ closeSaves: () => {}, waitForSaves: () => Promise.resolve() })),
      visible: true,
      live: EMPTY_LIVE_STATE,
      lastSeen: () => null,
      connected: false,
      nudge: null,
      settingsOpen,
      onOpenSettings: () => {},
      onCloseSettings: () => {},
      onCollapse: () => {},
      onShowSetup: () => {},
      onDismissNudge: () => {},
    };
    render(<CardShell {...props} />);
    return account;
  }

  it('opens a report from Settings for the signed-in account, and another account drops it', async () => {
    const account = show(active);
    await userEvent.click(await screen.findByRole('button', { name: 'Report a problem' }));
    expect(screen.getByRole('dialog', { name: 'Report a problem' }).textContent).toContain('Replies go to kim@example.com.');
    act(() => account.change({ ...active, id: 'm2', email: 'lee@example.com' }));
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('without an e-mail address there is no report to open', async () => {
    show({ ...active, email: undefined });
    await screen.findByRole('radiogroup');
    expect(screen.queryByRole('button', { name: 'Report a problem' })).toBeNull();
  });

  it('signed out, the card shows the account panel alone and hides the conversation', () => {
    show({ access: 'signed_out', capture: false });
    const panels = document.querySelectorAll('.card__account--solo .account');
    expect(panels).toHaveLength(1);
    expect(document.querySelector('.card__session--hidden')).not.toBeNull();
    expect(screen.queryByText('Not connected')).toBeNull();
  });

  it.each([
    ['signed out', { access: 'signed_out', capture: false } as AccountView, false],
    ['with Settings open', active, true],
    ['in the conversation', active, false],
  ])('a refused port shows its banner %s, and only that banner', async (_, view, settingsOpen) => {
    show(view, { connection: { status: 'bind_failed', port: 11001, error: 'Address already in use' }, settingsOpen });
    const banner = (await screen.findByText('Port in use')).closest('[role=alert]');
    expect(banner?.textContent).toContain('a second copy of Kelvara');
    // The stylesheet hides these parts; jsdom draws no styles, so ask directly.
    expect(banner?.closest('.card__main--hidden, .card__session--hidden')).toBeNull();
    expect(screen.queryByText('Not connected')).toBeNull();
  });
});
