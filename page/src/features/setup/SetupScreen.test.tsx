import { act, cleanup, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountStore } from '../account/accountStore';
import { ExperienceStore } from './experienceStore';
import { answerBy, type Answer } from '../../testing/answers';
import { deferred } from '../../testing/deferred';
import { withFakeBridge } from '../../testing/fakeBridge';
import { renderWithFlags } from '../../testing/renderWithFlags';
import { createBusyFlags } from '../../shared/busy/busyFlags';
import type { SetupStep } from './setupFacts';
import { SetupScreen } from './SetupScreen';

describe('SetupScreen', () => {
  const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);

  function show(step: SetupStep, table: Record<string, Answer> = {}, trackNames: string[] = []) {
    answerBy(fake(), table);
    const flags = createBusyFlags();
    const onInstalled = vi.fn();
    const account = new AccountStore();
    account.change({ access: 'signed_out', capture: false });
    const experience = new ExperienceStore(flags);
    renderWithFlags(
      <SetupScreen account={account} experience={experience} step={step} folder="Kelvara" trackNames={trackNames} installedTo={null} onInstalled={onInstalled} />,
      flags,
    );
    return { flags, onInstalled, experience };
  }

  it('step 1 is the account panel without account deletion', () => {
    show('account');
    expect(screen.getByText('Step 1 of 4')).toBeTruthy();
    expect(screen.getByRole('textbox', { name: 'Email' })).toBeTruthy();
  });

  it('a failed install shows its text and the path field; the retry sends the path', async () => {
    let attempt = 0;
    const { onInstalled } = show('install', {
      install_connector: () =>
        ++attempt === 1
          ? Promise.reject("Couldn't find your Ableton User Library where Live usually keeps it. In Live, open Preferences → Library to see where yours is.")
          : Promise.resolve({ destination: '/x' }),
    });
    await userEvent.click(screen.getByRole('button', { name: 'Install the connector' }));
    expect((await screen.findByRole('alert')).textContent).toMatch(/^Couldn't find your Ableton User Library/);
    const installs = () => fake().calls.filter((call) => call.command === 'install_connector').map((call) => call.args);
    expect(installs()[0]).toEqual({ userLibrary: null });
    await userEvent.type(screen.getByRole('textbox', { name: 'Your User Library folder' }), '  /music/lib  ');
    await userEvent.click(screen.getByRole('button', { name: 'Try again' }));
    expect(installs()[1]).toEqual({ userLibrary: '/music/lib' });
    expect(onInstalled).toHaveBeenCalledTimes(1);
  });

  it('while an install runs a second click starts nothing, and the button says so', async () => {
    const install = deferred<unknown>();
    show('install', { install_connector: () => install.promise });
    await userEvent.click(screen.getByRole('button', { name: 'Install the connector' }));
    const busy = screen.getByRole('button', { name: 'Installing…' }) as HTMLButtonElement;
    expect(busy.disabled).toBe(true);
    await act(async () => install.resolve({ destination: '/x' }));
    expect(fake().calls.filter((call) => call.command === 'install_connector')).toHaveLength(1);
  });

  it.each([
    { names: ['Kick'], line: 'I can see 1 track: Kick…' },
    { names: ['', ''], line: 'I can see 2 tracks' },
    { names: ['A', 'B', '', 'C', 'D', 'E', 'F'], line: 'I can see 7 tracks: A, B, C, D…' },
  ])('connected: $line', ({ names, line }) => {
    show('connected', {}, names);
    expect(screen.getByText((_, element) => element?.tagName === 'P' && element.textContent === line)).toBeTruthy();
  });

  it('choosing a level stores it; a failure stays on the step with its text', async () => {
    const { experience } = show('connected', { set_experience: { reject: 'Kelvara could not answer set_experience.' } });
    await userEvent.click(screen.getByRole('button', { name: /I mix for other people/ }));
    expect((await screen.findByRole('alert')).textContent).toBe('Kelvara could not answer set_experience.');
    expect(experience.state.experience).toBeUndefined();
  });

  it('the Control Surface step shows the picture with its description', () => {
    show('control_surface');
    expect(screen.getByRole('img').getAttribute('alt')).toBe(
      "Live's Link, Tempo and MIDI settings, with Kelvara chosen as a Control Surface and Input and Output left as None",
    );
    expect(screen.getByRole('status').textContent).toBe('Waiting for Live to connect…');
  });

  it.each([
    ['a bound port waits quietly', { status: 'bound' }, null],
    ['a refused port says why Live never comes', { status: 'bind_failed', port: 11001, error: 'Address already in use' }, 'Port in use'],
  ])('waiting for Live: %s', async (_, status, alert) => {
    show('open_live', { connection_status: status });
    await act(async () => {});
    expect(screen.queryByRole('alert')?.textContent?.slice(0, 11) ?? null).toBe(alert);
    expect(screen.getByRole('status').textContent).toBe('Waiting for Live…');
  });

  it.each(['account', 'install', 'open_live', 'control_surface', 'connected'] as const)(
    'a refused port shows its banner on the %s step, naming a second copy',
    async (step) => {
      show(step, { connection_status: { status: 'bind_failed', port: 11001, error: 'Address already in use' } });
      const banner = (await screen.findByText('Port in use')).closest('[role=alert]');
      expect(banner?.textContent).toContain('Something else is already using port 11001 — usually a leftover script, or a second copy of Kelvara.');
    },
  );
});
