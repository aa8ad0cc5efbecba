// The root's mirror of the Live set: one owner (the page root), fed by the
// "live://deltas" event and the initial `snapshot`.
import type { Delta } from '../bridge/types';
import { Observable } from '../stores/observable';
import { EMPTY_LIVE_STATE, applyDeltas, type LiveState } from './liveState';

export interface MirrorState {
  readonly live: LiveState;
  /** Unix ms of the last non-empty snapshot or event applied; null until then. */
  readonly lastSeen: number | null;
}

export const EMPTY_MIRROR: MirrorState = { live: EMPTY_LIVE_STATE, lastSeen: null };

/** Folds one non-empty batch; an empty batch is no Live activity and changes nothing. */
export function foldBatch(state: MirrorState, batch: readonly Delta[], now: number): MirrorState {
  if (batch.length === 0) return state;
  return { live: applyDeltas(state.live, batch), lastSeen: now };
}

export interface MirrorSources {
  listenDeltas(callback: (batch: Delta[]) => void): () => void;
  snapshot(): Promise<Delta[]>;
  now(): number;
  logFailure(message: string, error: unknown): void;
}

export class LiveMirror extends Observable<MirrorState> {
  constructor(private readonly sources: MirrorSources) {
    super(EMPTY_MIRROR);
  }

  getState = this.getSnapshot;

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
    const next = foldBatch(this.state, batch, this.sources.now());
    if (next !== this.state) this.set(next);
  }
}
