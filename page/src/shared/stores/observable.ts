// A page holder whose state React reads with `useObservable`: every change
// replaces the state object, so a render sees one consistent snapshot.
import { useSyncExternalStore } from 'react';

export class Observable<T extends object> {
  private readonly subscribers = new Set<() => void>();

  constructor(private current: T) {}

  get state(): T {
    return this.current;
  }

  getSnapshot = (): T => this.current;

  subscribe = (callback: () => void): (() => void) => {
    this.subscribers.add(callback);
    return () => this.subscribers.delete(callback);
  };

  protected set(change: Partial<T>): void {
    this.current = { ...this.current, ...change };
    for (const callback of [...this.subscribers]) callback();
  }
}

export function useObservable<T extends object>(store: Observable<T>): T {
  // The page's first view is drawn at build time from the stores' first state.
  return useSyncExternalStore(store.subscribe, store.getSnapshot, store.getSnapshot);
}
