import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountStore } from '../account/accountStore';
import type { AccountView } from '../account/accountView';
import { answerBy, refusal, type Answer } from '../../testing/answers';
import { deferred } from '../../testing/deferred';
import { withFakeBridge } from '../../testing/fakeBridge';
import { renderWithFlags } from '../../testing/renderWithFlags';
import { createBusyFlags } from '../../shared/busy/busyFlags';
import { UpdateStore, nativeUpdateCommands } from '../updates/updateStore';
import { ExperienceStore } from '../setup/experienceStore';
import { SettingsPanel, connectorLine } from './SettingsPanel';

const active: AccountView = { id: 'm1', email: 'kim@example.com', access: 'active', capture: false };
const settingsView = { base_url: 'https://api.example', model: 'm', has_key: true };
const connector = { folder: 'Kelvara', user_library: '/home/k/Music/Ableton/User Library', installed: true };

describe('SettingsPanel', () => {
  const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);

  async function open(view: AccountView | null, table: Record<string, Answer> = {}, withReport = true) {
    answerBy(fake(), { get_settings: settingsView, connector_status: connector, get_experience: null, ...table });
    const flags = createBusyFlags();
    const account = new AccountStore();
    if (view) account.change(view);
    const experience = new ExperienceStore(flags);
    await experience.load();
    const updates = new UpdateStore(flags, nativeUpdateCommands({ closeSaves: () => {}, waitForSaves: () => Promise.resolve() }));
    const onReport = vi.fn();
    const onClose = vi.fn();
    renderWithFlags(
      <SettingsPanel account={account} experience={experience} updates={updates} scriptVersion={16} onClose={onClose} onReport={withReport ? onReport : undefined} />,
      flags,
    );
    return { flags, experience, onReport, onClose };
  }

  it('reads the settings first; with no level stored it selects "I finish tracks" and stores nothing', async () => {
    const reading = deferred<unknown>();
    const { experience } = await open(active, { get_settings: () => reading.promise });
    expect(screen.getByText('Reading your settings…')).toBeTruthy();
    await act(async () => reading.resolve(settingsView));
    expect((screen.getByRole('radio', { name: /I finish tracks/ }) as HTMLInputElement).checked).toBe(true);
    expect(experience.state.experience).toBeNull();
    expect(screen.getByRole('heading', { name: 'Account' })).toBeTruthy();
    expect(screen.getByText('Kelvara, v16 · this app expects v16')).toBeTruthy();
  });

  it('a failed read hides the account, answers and connector blocks but keeps Support', async () => {
    await open(active, { get_settings: refusal('get_settings') });
    expect(await screen.findByText("Couldn't read your settings.")).toBeTruthy();
    expect(screen.getByRole('alert').textContent).toBe('Kelvara could not answer get_settings.');
    expect(screen.queryByRole('radiogroup')).toBeNull();
    expect(screen.queryByRole('heading', { name: 'Live connector' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Report a problem' })).toBeTruthy();
  });

  it('choosing a level stores it; a failure shows its text under the radios', async () => {
    const { experience } = await open(active, { set_experience: refusal('set_experience') });
    await userEvent.click(await screen.findByRole('radio', { name: /New to Live/ }));
    expect(await screen.findByText('Kelvara could not answer set_experience.')).toBeTruthy();
    expect(experience.state.experience).toBeNull();
    answerBy(fake(), { set_experience: null });
    await userEvent.click(screen.getByRole('radio', { name: /I mix for other people/ }));
    await waitFor(() => expect((screen.getByRole('radio', { name: /I mix for other people/ }) as HTMLInputElement).checked).toBe(true));
  });

  it('model settings only for development access; Save always ends with the refusal', async () => {
    await open(active);
    await screen.findByRole('radiogroup');
    expect(screen.queryByRole('heading', { name: 'Model settings' })).toBeNull();
    cleanup();
    await open({ access: 'development' }, { save_settings: { reject: 'Provider settings require a direct-provider development build.' } });
    expect((await screen.findByLabelText('API key')).getAttribute('placeholder')).toBe('stored, leave blank to keep');
    await userEvent.click(screen.getByRole('button', { name: 'Save' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Provider settings require a direct-provider development build.');
    expect(fake().calls.find((call) => call.command === 'save_settings')?.args).toEqual({ baseUrl: 'https://api.example', modelName: 'm', apiKey: '' });
  });

  it('Reinstall says what to do next, and does nothing while the setup flow installs', async () => {
    const { flags } = await open(active, { install_connector: { destination: '/x' } });
    const reinstall = await screen.findByRole('button', { name: 'Reinstall' });
    flags.connectorInstall = true;
    await userEvent.click(reinstall);
    expect(fake().calls.some((call) => call.command === 'install_connector')).toBe(false);
    flags.connectorInstall = false;
    await userEvent.click(reinstall);
    expect(await screen.findByText('Reinstalled. Quit Live and open it again.')).toBeTruthy();
    expect(fake().calls.find((call) => call.command === 'install_connector')?.args).toEqual({ userLibrary: null });
  });

  it('"Report a problem" opens a settings report; without a report action there is no Support', async () => {
    const { onReport } = await open(active);
    await userEvent.click(screen.getByRole('button', { name: 'Report a problem' }));
    expect(onReport).toHaveBeenCalledWith({ origin: 'settings' });
    cleanup();
    await open({ ...active, email: undefined }, {}, false);
    expect(screen.queryByRole('heading', { name: 'Support' })).toBeNull();
  });

  it('Done closes', async () => {
    const { onClose } = await open(active);
    await userEvent.click(screen.getByRole('button', { name: 'Done' }));
    expect(onClose).toHaveBeenCalled();
  });
});

describe('connectorLine', () => {
  it.each([
    { status: null, version: 16, line: '— · this app expects v16' },
    { status: connector, version: 15, line: 'Kelvara, v15 · this app expects v16' },
    { status: connector, version: null, line: 'Kelvara, not reporting · this app expects v16' },
    { status: { ...connector, installed: false }, version: null, line: 'Kelvara, not installed · this app expects v16' },
    { status: { ...connector, installed: false }, version: 15, line: 'Kelvara, not installed · this app expects v16' },
    // Answering with the current wire version proves it is installed, in whichever User Library.
    { status: { ...connector, installed: false }, version: 16, line: 'Kelvara, v16 · this app expects v16' },
  ])('$line', ({ status, version, line }) => {
    expect(connectorLine(status, version)).toBe(line);
  });
});
