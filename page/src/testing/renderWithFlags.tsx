import { render } from '@testing-library/react';
import type { ReactElement } from 'react';
import { createBusyFlags, type BusyFlags } from '../shared/busy/busyFlags';
import { BusyFlagsContext } from '../shared/busy/busyFlagsContext';

/** Renders inside a busy-flags record the test can set and read. */
export function renderWithFlags(element: ReactElement, flags: BusyFlags = createBusyFlags()) {
  return { flags, ...render(<BusyFlagsContext.Provider value={flags}>{element}</BusyFlagsContext.Provider>) };
}
