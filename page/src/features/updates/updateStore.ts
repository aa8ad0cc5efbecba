// What the page knows of app updates, and the four update commands.
import { errorText, failureTextForm } from '../../shared/format/errorText';
import { checkUpdate, downloadUpdate, installUpdate, setUpdateChannel } from '../../shared/bridge/commands';
import type { UpdateChannel, UpdatePhase, UpdateView } from '../../shared/bridge/types';
import { beginInstall, releaseFlag, takeFlag, type BusyFlags } from '../../shared/busy/busyFlags';
import { Observable } from '../../shared/stores/observable';

/** The native phases plus the two the page sets while a command runs. */
export type PagePhase = UpdatePhase | 'checking' | 'downloading';

export interface PageUpdateView extends Omit<UpdateView, 'phase'> {
  phase: PagePhase;
}

export interface UpdateState {
  view: PageUpdateView;
  /** From the moment an install is asked for until it fails. */
  installing: boolean;
}

export interface UpdateCommands {
  check(): Promise<UpdateView>;
  download(): Promise<UpdateView>;
  channel(channel: UpdateChannel): Promise<UpdateView>;
  install(): Promise<unknown>;
  /** The thread save queue's part of the install gate. */
  closeSaves(closed: boolean): void;
  waitForSaves(): Promise<void>;
}

/** The native commands, with the thread save queue's part of the install gate. */
export function nativeUpdateCommands(saves: Pick<UpdateCommands, 'closeSaves' | 'waitForSaves'>): UpdateCommands {
  return {
    check: checkUpdate,
    download: downloadUpdate,
    channel: (channel) => setUpdateChannel({ channel }),
    install: installUpdate,
    closeSaves: (closed) => saves.closeSaves(closed),
    waitForSaves: () => saves.waitForSaves(),
  };
}

const FIRST_VIEW: PageUpdateView = { channel: 'stable', phase: 'idle', version: null, notes: null, message: null };

export class UpdateStore extends Observable<UpdateState> {
  /** Set while one of the store's commands is in flight (owned by the page's one thread). */
  private running = false;

  constructor(
    private readonly flags: BusyFlags,
    private readonly commands: UpdateCommands,
  ) {
    super({ view: FIRST_VIEW, installing: false });
  }

  check = (): Promise<void> => this.run('checking', () => this.commands.check());

  download = (): Promise<void> => this.run('downloading', () => this.commands.download());

  channel = async (name: UpdateChannel): Promise<void> => {
    if (this.running || this.flags.updateInstall || !takeFlag(this.flags, 'settingsSave')) return;
    try {
      await this.run('checking', () => this.commands.channel(name));
    } finally {
      releaseFlag(this.flags, 'settingsSave');
    }
  };

  install = async (): Promise<void> => {
    if (this.running || this.flags.updateInstall) return;
    this.set({ installing: true });
    try {
      await beginInstall(this.flags, {
        closeSaves: this.commands.closeSaves,
        waitForSaves: this.commands.waitForSaves,
        installUpdate: this.commands.install,
      });
    } catch (failure) {
      // The gate's own refusal reads "Error: …"; a native failure as its text.
      this.set({ installing: false, view: { ...this.state.view, message: failureTextForm(failure) } });
    }
  };

  private async run(phase: PagePhase, command: () => Promise<UpdateView>): Promise<void> {
    if (this.running || this.flags.updateInstall) return;
    this.running = true;
    this.set({ view: { ...this.state.view, phase, message: null } });
    try {
      const answer = await command();
      // A malformed answer is a failed command, not a broken page.
      if (typeof answer !== 'object' || answer === null || typeof answer.phase !== 'string') throw new Error('The update answer could not be read.');
      this.set({ view: answer });
    } catch (failure) {
      this.set({ view: { ...this.state.view, phase: 'error', message: errorText(failure) } });
    } finally {
      this.running = false;
    }
  }
}
