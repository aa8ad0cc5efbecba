import { useState } from 'react';
import { errorText } from '../format/errorText';
import { releaseFlag, takeFlag, type BusyFlagName } from './busyFlags';
import { useBusyFlags } from './busyFlagsContext';

export interface FlagAction {
  busy: boolean;
  error: string | null;
  /** Runs the steps under the flag; a refused flag does nothing and shows nothing. */
  run(steps: () => Promise<void>): Promise<void>;
}

/** One component's changes under a busy flag, with its busy mark and its own error text. */
export function useFlagAction(flag: BusyFlagName): FlagAction {
  const flags = useBusyFlags();
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const run = async (steps: () => Promise<void>) => {
    if (!takeFlag(flags, flag)) return;
    setBusy(true);
    setError(null);
    try {
      await steps();
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setBusy(false);
      releaseFlag(flags, flag);
    }
  };
  return { busy, error, run };
}
