// Text typed into a field that its store has not taken yet. When the page
// quits, every field hands its draft over, as it would on losing the focus.
import { useEffect, useLayoutEffect, useRef } from 'react';

export interface DraftHolders {
  /** Registers a field's hand-over; the answer unregisters it. */
  hold(flush: () => void): () => void;
}

export class Drafts implements DraftHolders {
  /** Owned by the page's one thread. */
  private readonly flushes = new Set<() => void>();

  hold(flush: () => void): () => void {
    // A wrapper per registration, so one function held twice counts twice.
    const entry = () => flush();
    this.flushes.add(entry);
    return () => this.flushes.delete(entry);
  }

  /** Hands over every held draft; one that fails leaves the others to go on. */
  flushAll(logFailure: (error: unknown) => void = () => {}): void {
    for (const flush of [...this.flushes]) {
      try {
        flush();
      } catch (error) {
        logFailure(error);
      }
    }
  }
}

/** Holds the field's latest hand-over while `active`. */
export function useDraft(holders: DraftHolders | undefined, active: boolean, flush: () => void): void {
  const latest = useRef(flush);
  useLayoutEffect(() => {
    latest.current = flush;
  });
  useEffect(() => {
    if (!holders || !active) return;
    return holders.hold(() => latest.current());
  }, [holders, active]);
}
