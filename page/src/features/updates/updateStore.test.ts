import { describe, expect, it } from 'vitest';
import { CommandError } from '../../shared/bridge/errors';
import type { UpdateView } from '../../shared/bridge/types';
import { deferred } from '../../testing/deferred';
import { createBusyFlags } from '../../shared/busy/busyFlags';
import { UpdateStore, type UpdateCommands } from './updateStore';

const available: UpdateView = { channel: 'stable', phase: 'available', version: '0.3.0', notes: 'n', message: null };
const plain = (command: string, text: string) => new CommandError(command, { kind: 'plain', text });

function fixture(overrides: Partial<UpdateCommands> = {}) {
  const flags = createBusyFlags();
  const log: string[] = [];
  const commands: UpdateCommands = {
    check: () => Promise.resolve(available),
    download: () => Promise.resolve({ ...available, phase: 'ready' }),
    channel: (channel) => Promise.resolve({ channel, phase: 'idle', version: null, notes: null, message: null }),
    install: () => {
      log.push('install');
      return new Promise(() => {});
    },
    closeSaves: (closed) => log.push(`closeSaves ${closed}`),
    waitForSaves: () => Promise.resolve(),
    ...overrides,
  };
  return { flags, log, store: new UpdateStore(flags, commands) };
}

describe('UpdateStore', () => {
  it('shows the page phase while a check runs, then the answer; one command at a time', async () => {
    const answer = deferred<UpdateView>();
    let calls = 0;
    const { store } = fixture({ check: () => (calls++, answer.promise) });
    const first = store.check();
    expect(store.state.view.phase).toBe('checking');
    void store.check();
    void store.download();
    expect(calls).toBe(1);
    answer.resolve(available);
    await first;
    expect(store.state.view).toEqual(available);
  });

  it('a failed download keeps the version found, with phase "error" and the text', async () => {
    const { store } = fixture({ download: () => Promise.reject(plain('download_update', 'The update download timed out. Try again.')) });
    await store.check();
    await store.download();
    expect(store.state.view).toMatchObject({ version: '0.3.0', phase: 'error', message: 'The update download timed out. Try again.' });
  });

  it('the channel switch holds "settingsSave" and is refused while it is taken', async () => {
    const { store, flags } = fixture();
    flags.settingsSave = true;
    await store.channel('pilot');
    expect(store.state.view.channel).toBe('stable');
    flags.settingsSave = false;
    const switching = store.channel('pilot');
    expect(flags.settingsSave).toBe(true);
    expect(store.state.view.phase).toBe('checking');
    await switching;
    expect(flags.settingsSave).toBe(false);
    expect(store.state.view).toMatchObject({ channel: 'pilot', phase: 'idle' });
  });

  it('an install while a question runs reads "Error: …" and leaves the update ready', async () => {
    const { store, flags, log } = fixture();
    await store.check();
    await store.download();
    flags.turn = true;
    await store.install();
    expect(store.state).toMatchObject({ installing: false, view: { phase: 'ready', message: 'Error: Finish the current question or settings change before installing.' } });
    expect(log).toEqual([]);
  });

  it('an install closes the saves, installs, and a native failure reopens them with its own text', async () => {
    const { store, flags, log } = fixture({ install: () => Promise.reject(plain('install_update', 'Download the update first.')) });
    await store.install();
    expect(log).toEqual(['closeSaves true', 'closeSaves false']);
    expect(flags.updateInstall).toBe(false);
    expect(store.state).toMatchObject({ installing: false, view: { message: 'Download the update first.' } });
  });

  it('while installing no command starts', async () => {
    let checks = 0;
    const { store, flags } = fixture({ check: () => (checks++, Promise.resolve(available)) });
    void store.install();
    await Promise.resolve();
    expect(store.state.installing).toBe(true);
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(flags.updateInstall).toBe(true);
    await store.check();
    expect(checks).toBe(0);
  });
});
