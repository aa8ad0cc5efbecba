import { createContext, useContext, useState } from 'react';
import { createBusyFlags, type BusyFlags } from './busyFlags';

/** The root's flags record, shared with every component below it. */
export const BusyFlagsContext = createContext<BusyFlags | null>(null);

/** The root's flags, or a private record for a component used outside the root. */
export function useBusyFlags(): BusyFlags {
  const shared = useContext(BusyFlagsContext);
  const [own] = useState(createBusyFlags);
  return shared ?? own;
}
