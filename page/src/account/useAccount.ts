import { useSyncExternalStore } from 'react';
import type { AccountSnapshot, AccountStore } from './accountStore';

export function useAccount(store: AccountStore): AccountSnapshot {
  return useSyncExternalStore(store.subscribe, store.getSnapshot);
}
