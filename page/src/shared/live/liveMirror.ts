// The root's mirror of the Live set: one owner (the page root), fed by the
// "live://deltas" event and the initial `snapshot`.
import type { Delta } from '../bridge/types';
import { Observable } from '../stores/observable';
import { EMPTY_LIVE_STATE, applyDeltas, type LiveState } from './liveState';

export interface MirrorState {
  readonly live: LiveState;
  /**
   * Unix ms of the batch that last changed the picture (the first one, when
   * none did); null until then. The latest batch's time is `LiveMirror.lastSeen`.
   */
  readonly lastSeen: number | null;
}

export const EMPTY_MIRROR: MirrorState = { live: EMPTY_LIVE_STATE, lastSeen: null };

/**
 * Folds one non-empty batch; an empty batch is no Live activity and changes
 * nothing. The connector sends every value again every few seconds: a batch
 * that changes nothing leaves the very same state, so nothing is drawn again.
 */
export function foldBatch(state: MirrorState, batch: readonly Delta[], now: number): MirrorState {
  if (batch.length === 0) return state;
  const live = applyDeltas(state.live, batch);
  if (live === state.live && state.lastSeen !== null) return state;
  return { live, lastSeen: now };
}

export interface MirrorSources {
  listenDeltas(callback: (batch: Delta[]) => void): () => void;
  snapshot(): Promise<Delta[]>;
  now(): number;
  logFailure(message: string, error: unknown): void;
}

export class LiveMirror extends Observable<MirrorState> {
  // Both owned by the page's one thread: the latest non-empty batch's time,
  // and who is told of every one.
  private seen: number | null = null;
  private readonly seenListeners = new Set<() => void>();

  constructor(private readonly sources: MirrorSources) {
    super(EMPTY_MIRROR);
  }

  getState = this.getSnapshot;

  /** Unix ms of the last non-empty snapshot or event applied; null until then. */
  lastSeen = (): number | null => this.seen;

  /** Calls `listener` after every non-empty batch, changed or not; answers the stop. */
  onSeen(listener: () => void): () => void {
    const entry = () => listener();
    this.seenListeners.add(entry);
    return () => this.seenListeners.delete(entry);
  }

  /** Listens first, then folds the snapshot over whatever arrived meanwhile. Answers the stop. */
  start(): () => void {
    let running = true;
    const stopListening = this.sources.listenDeltas((batch) => this.fold(batch));
    this.sources.snapshot().then(
      (deltas) => {
        if (running) this.fold(deltas);
      },
      (error: unknown) => this.sources.logFailure('failed to fetch initial snapshot', error),
    );
    return () => {
      running = false;
      stopListening();
    };
  }

  private fold(batch: readonly Delta[]): void {
    if (batch.length === 0) return;
    this.seen = this.sources.now();
    const next = foldBatch(this.state, batch, this.seen);
    if (next !== this.state) this.set(next);
    for (const listener of [...this.seenListeners]) listener();
  }
}
