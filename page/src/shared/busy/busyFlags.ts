// Shared flags that keep one question, one connector install, one settings
// change and one account change from overlapping, and all of them from
// overlapping an update install. Plain values: changing one redraws nothing.

export interface BusyFlags {
  turn: boolean;
  doziInstall: boolean;
  settingsSave: boolean;
  accountMutation: boolean;
  install: boolean;
}

export type BusyFlagName = Exclude<keyof BusyFlags, 'install'>;

export function createBusyFlags(): BusyFlags {
  return { turn: false, doziInstall: false, settingsSave: false, accountMutation: false, install: false };
}

/** Tests and sets in one step; refused while the flag or an install is set. */
export function takeFlag(flags: BusyFlags, name: BusyFlagName): boolean {
  if (flags.install || flags[name]) return false;
  flags[name] = true;
  return true;
}

export function releaseFlag(flags: BusyFlags, name: BusyFlagName): void {
  flags[name] = false;
}

export const INSTALL_BUSY_TEXT = 'Finish the current question or settings change before installing.';

export interface InstallSteps {
  closeSaves(closed: boolean): void;
  waitForSaves(): Promise<void>;
  installUpdate(): Promise<unknown>;
}

/**
 * Puts every set's latest thread on disk, then installs. On success the
 * application restarts, so the flag and the closed saves stay as they are.
 */
export async function beginInstall(flags: BusyFlags, steps: InstallSteps): Promise<void> {
  if (Object.values(flags).some(Boolean)) throw new Error(INSTALL_BUSY_TEXT);
  flags.install = true;
  steps.closeSaves(true);
  try {
    await steps.waitForSaves();
    await steps.installUpdate();
  } catch (error) {
    flags.install = false;
    steps.closeSaves(false);
    throw error;
  }
}
