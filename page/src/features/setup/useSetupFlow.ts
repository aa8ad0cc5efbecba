import { useEffect, useState } from 'react';
import type { AccountView } from '../account/accountView';
import { connectorStatus, liveIsRunning } from '../../shared/bridge/commands';
import { tracksInOrder, type LiveState } from '../../shared/live/liveState';
import { readLocalFlag, writeLocalFlag } from '../../shared/browser/localFlag';
import { pickSetupStep, setupFacts, setupRequired, type OverrideStep, type SetupStep } from './setupFacts';

export const SETUP_DONE_KEY = 'copilot.setupDone';
const POLL_MS = 2_000;

export interface SetupFlow {
  /** The first connector status has not answered yet: which view shows is not known. */
  starting: boolean;
  /** The setup view must show. */
  needed: boolean;
  step: SetupStep;
  folder: string;
  trackNames: string[];
  override: OverrideStep | null;
  /** Where the last successful install put the connector; null before one. */
  installedTo: string | null;
  showStep(step: OverrideStep): void;
  exit(): void;
  installed(destination: string): void;
}

function useConnectorStatus() {
  const [status, setStatus] = useState<{ folder: string; installed: boolean | null }>({ folder: '', installed: null });
  const [answered, setAnswered] = useState(false);
  const read = () =>
    connectorStatus()
      .then((reply) => {
        if (typeof reply?.installed !== 'boolean') throw new Error('unreadable connector status');
        const next = { folder: typeof reply.folder === 'string' ? reply.folder : '', installed: reply.installed };
        // The poll asks every 2 s: the same answer keeps the same state, so the page is not drawn again.
        setStatus((current) => (current.folder === next.folder && current.installed === next.installed ? current : next));
      })
      .catch((error: unknown) => console.error('failed to read connector status', error))
      .finally(() => setAnswered(true));
  return { ...status, answered, read };
}

/**
 * The root's part of the setup flow: gathers the facts, decides whether the
 * setup view shows and which step, polls Live and the connector while it
 * does, and finishes the flow once the connector answers and a level is chosen.
 */
export function useSetupFlow(live: LiveState, connected: boolean, account: AccountView | null, experience: string | null | undefined): SetupFlow {
  const connector = useConnectorStatus();
  const [liveRunning, setLiveRunning] = useState(false);
  const [connectorCopied, setConnectorCopied] = useState(false);
  const [setupDone, setSetupDone] = useState(() => readLocalFlag(SETUP_DONE_KEY));
  const [override, setOverride] = useState<OverrideStep | null>(null);
  const [installedTo, setInstalledTo] = useState<string | null>(null);

  // The status reads only the default User Library: an install into a library
  // of the producer's choosing is known from its own report.
  const installed = connector.installed === null ? null : connector.installed || installedTo !== null;
  const facts = setupFacts({ installed, live, connected, connectorCopied, liveRunning, account, experience });
  const required = setupRequired(installed, facts, setupDone);
  const needed = required || override !== null;
  const picked = pickSetupStep(facts);

  const { read } = connector;
  // eslint-disable-next-line react-hooks/exhaustive-deps -- once at mount
  useEffect(() => void read(), []);

  useEffect(() => {
    if (!needed) return;
    const poll = () => {
      liveIsRunning().then(
        (running) => setLiveRunning(running === true),
        () => setLiveRunning(false),
      );
      void read();
    };
    poll();
    const timer = setInterval(poll, POLL_MS);
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the poll runs while the view is needed
  }, [needed]);

  // "Show me where" ends when Live becomes connected: the moment the root's
  // flag turns true, never merely because it is true. The banner runs its own
  // clock and can offer the step while this flag has not yet fallen.
  const [wasConnected, setWasConnected] = useState(connected);
  if (wasConnected !== connected) {
    setWasConnected(connected);
    if (connected && override === 'control_surface') setOverride(null);
  }
  if (required && override === null && picked === 'done' && !setupDone) setSetupDone(true);
  // Only "1" is ever written: the flow, once finished, stays finished.
  useEffect(() => {
    if (setupDone) writeLocalFlag(SETUP_DONE_KEY, true);
  }, [setupDone]);

  return {
    starting: !connector.answered,
    needed,
    step: override ?? picked,
    folder: connector.folder,
    trackNames: tracksInOrder(live).map(([, track]) => (typeof track.name === 'string' ? track.name : '')),
    override,
    installedTo,
    showStep: setOverride,
    exit: () => setOverride(null),
    installed: (destination) => {
      setConnectorCopied((copied) => copied || facts.connectorInstalled);
      setInstalledTo(destination);
      setOverride(null);
      void read();
    },
  };
}
