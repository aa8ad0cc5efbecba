// What the setup flow knows, whether it must show, and which step is current.
import type { AccountView } from '../account/accountView';
import { canAsk } from '../account/accountView';
import { EXPECTED_CONNECTOR_VERSION, connectorReady, type LiveState } from '../../shared/live/liveState';

export type SetupStep = 'account' | 'install' | 'open_live' | 'control_surface' | 'connected' | 'no_access' | 'done';
/** The steps a banner of the card can ask for. */
export type OverrideStep = 'control_surface' | 'install';

export interface SetupFacts {
  connectorInstalled: boolean;
  connectorCurrent: boolean;
  connectorCopied: boolean;
  liveRunning: boolean;
  deltasArriving: boolean;
  hasAccount: boolean;
  hasAccess: boolean;
  experienceChosen: boolean;
}

export interface SetupInputs {
  /** `installed` of the last `connector_status` reply; null until one arrives. */
  installed: boolean | null;
  live: LiveState;
  connected: boolean;
  connectorCopied: boolean;
  liveRunning: boolean;
  account: AccountView | null;
  /** undefined until the level is read. */
  experience: string | null | undefined;
}

/**
 * A connector that has answered over the Live link with the wire version this
 * page speaks is installed, wherever its User Library is: `connector_status`
 * looks only in the default one.
 */
export function connectorCountsInstalled(installed: boolean, scriptVersion: unknown): boolean {
  return installed || scriptVersion === EXPECTED_CONNECTOR_VERSION;
}

export function setupFacts(inputs: SetupInputs): SetupFacts {
  const { installed, live, account } = inputs;
  const version = live.scriptVersion;
  return {
    connectorInstalled: installed === null || connectorCountsInstalled(installed, version),
    connectorCurrent: version === null || version === undefined || version === EXPECTED_CONNECTOR_VERSION,
    connectorCopied: inputs.connectorCopied,
    liveRunning: inputs.liveRunning,
    deltasArriving: connectorReady(live, inputs.connected),
    hasAccount: account !== null && account.access !== 'signed_out',
    hasAccess: canAsk(account),
    experienceChosen: inputs.experience !== undefined && inputs.experience !== null,
  };
}

/** Whether the setup view must show; never before the first connector status. */
export function setupRequired(installed: boolean | null, facts: SetupFacts, setupDone: boolean): boolean {
  if (installed === null) return false;
  return !facts.connectorInstalled || !facts.connectorCurrent || !setupDone;
}

export function pickSetupStep(facts: SetupFacts): SetupStep {
  if (!facts.hasAccount) return 'account';
  if (facts.connectorCopied && (!facts.connectorCurrent || !facts.deltasArriving)) return 'open_live';
  if (!facts.connectorInstalled || !facts.connectorCurrent) return 'install';
  if (facts.deltasArriving) {
    if (!facts.experienceChosen) return 'connected';
    return facts.hasAccess ? 'done' : 'no_access';
  }
  return facts.liveRunning ? 'control_surface' : 'open_live';
}

/** Index of the progress tick that is current for a step. */
const TICKS: Partial<Record<SetupStep, number>> = { account: 0, connected: 2, no_access: 3, done: 3 };

export function stepTick(step: SetupStep): number {
  return TICKS[step] ?? 1;
}
