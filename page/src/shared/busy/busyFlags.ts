// Shared flags that keep one question, one connector install, one settings
// change and one account change from overlapping, and all of them from
// overlapping an update install. Plain values: changing one redraws nothing.

export interface BusyFlags {
  turn: boolean;
  connectorInstall: boolean;
  settingsSave: boolean;
  accountMutation: boolean;
  updateInstall: boolean;
}

export type BusyFlagName = Exclude<keyof BusyFlags, 'updateInstall'>;

export function createBusyFlags(): BusyFlags {
  return { turn: false, connectorInstall: false, settingsSave: false, accountMutation: false, updateInstall: false };
}

/** Tests and sets in one step; refused while the flag or an install is set. */
export function takeFlag(flags: BusyFlags, name: BusyFlagName): boolean {
  if (flags.updateInstall || flags[name]) return false;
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
  flags.updateInstall = true;
  steps.closeSaves(true);
  try {
    await steps.waitForSaves();
    await steps.installUpdate();
  } catch (error) {
    flags.updateInstall = false;
    steps.closeSaves(false);
    throw error;
  }
}
