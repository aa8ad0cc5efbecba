// The one road for saving and loading a set's thread. Per set it keeps one
// save in flight and at most one waiting: a newer change replaces the
// waiting one, so typing sends the whole thread at most twice per burst
// however fast the keys come. A failed or refused save that is still its
// set's latest is tried again after a short pause; an update install and the
// quit first put every set's latest thread on disk.
import type { CommandArgs } from '../../shared/bridge/commands';
import type { Bullet, Exchange, Outcome, Thread } from '../../shared/bridge/types';
import type { SetKey } from '../../shared/live/liveState';

export type SaveArgs = CommandArgs<'save_thread'>;

export interface ThreadCommands {
  saveThread(args: SaveArgs): Promise<null>;
  loadThread(args: CommandArgs<'load_thread'>): Promise<Thread | null>;
}

/**
 * The thread as it stands. The queue holds these values as given and builds
 * the command's arguments only when it sends them, so a change replaced
 * while waiting costs no copy and no serialisation.
 */
export interface SaveRequest {
  key: SetKey;
  exchanges: Exchange[];
  note: { bullets: readonly Bullet[]; next: number };
  outcomes: Outcome[];
  goal: string | null;
  /** The key the thread had before a re-key: that key's saves are handed to this one. */
  previousKey?: SetKey | null;
}

export const SAVES_CLOSED_TEXT = 'Kelvara is preparing to restart.';

/** The pauses before the second, third… try of a set's latest save; then it waits for the next change. */
export const RETRY_PAUSES_MS: readonly number[] = [250, 500, 1_000, 2_000];

export interface SaveQueueTiming {
  retryPausesMs: readonly number[];
  setTimer(callback: () => void, ms: number): unknown;
}

const DEFAULT_TIMING: SaveQueueTiming = {
  retryPausesMs: RETRY_PAUSES_MS,
  setTimer: (callback, ms) => setTimeout(callback, ms),
};

interface Waiter {
  resolve(): void;
  reject(error: unknown): void;
}

/** A state of the set's thread and the callers who wait for it, or a newer one, to be written. */
interface Pending {
  request: SaveRequest;
  waiters: Waiter[];
}

/** One set's saves; every field is owned by the page's one thread. */
interface SetSaves {
  /** Sent and not yet answered, or failed and pausing before its next try. */
  current: Pending | null;
  /** Tries of `current` so far. */
  tries: number;
  /** The newest change, waiting for `current` to end. */
  next: Pending | null;
  /** The latest state, given up after its tries: sent again by `waitForSaves` or replaced by a change. */
  unsaved: Pending | null;
  /** Its set was re-keyed: the answer of what is in flight only ends the entry. */
  forgotten: boolean;
}

function argsOf(request: SaveRequest): SaveArgs {
  return {
    setId: request.key.id,
    setPath: request.key.path,
    exchanges: request.exchanges,
    goal: request.goal,
    note: [...request.note.bullets],
    nextBullet: request.note.next,
    outcomes: request.outcomes,
  };
}

function settle(waiters: readonly Waiter[], failure: { error: unknown } | null): void {
  for (const waiter of waiters) {
    if (failure) waiter.reject(failure.error);
    else waiter.resolve();
  }
}

/**
 * A save call's promise resolves once its thread, or a newer state of the
 * same set, is on disk. A call replaced while waiting therefore settles with
 * the save that replaced it, and a call re-keyed with the save under its new
 * key. It rejects only when the save carrying its state (or a newer one) has
 * failed every try, with that save's last error.
 */
export class ThreadSaveQueue {
  private closed = false;
  /** Set id to its saves; Map order is the order entries were first made. */
  private readonly sets = new Map<string, SetSaves>();

  constructor(
    private readonly commands: ThreadCommands,
    private readonly timing: SaveQueueTiming = DEFAULT_TIMING,
  ) {}

  load(key: SetKey): Promise<Thread | null> {
    return this.commands.loadThread({ setId: key.id, setPath: key.path });
  }

  save(request: SaveRequest): Promise<null> {
    if (this.closed) return Promise.reject(new Error(SAVES_CLOSED_TEXT));
    return new Promise<null>((resolve, reject) => {
      const waiters: Waiter[] = [{ resolve: () => resolve(null), reject }];
      const previous = request.previousKey;
      if (previous && previous.id !== request.key.id) waiters.push(...this.forget(previous.id));
      const entry = this.entryOf(request.key.id);
      // The newer change stands for the state given up before it.
      if (entry.unsaved) waiters.push(...entry.unsaved.waiters.splice(0));
      entry.unsaved = null;
      if (entry.next) {
        entry.next.request = request;
        entry.next.waiters.push(...waiters);
      } else {
        entry.next = { request, waiters };
      }
      this.pump(request.key.id, entry);
    });
  }

  closeSaves(closed: boolean): void {
    this.closed = closed;
  }

  /** Sets whose latest save has not been written, in the order they were first saved. */
  unsavedSetIds(): string[] {
    return [...this.sets].filter(([, entry]) => !entry.forgotten).map(([id]) => id);
  }

  /**
   * Waits until each set's latest state is written, sending again, with its
   * tries, any the queue had given up on. Fails after every set has ended,
   * with the first failure.
   */
  async waitForSaves(): Promise<void> {
    const waits: Promise<void>[] = [];
    for (const [id, entry] of this.sets) {
      if (entry.forgotten) continue;
      if (entry.unsaved && !entry.next) {
        entry.next = entry.unsaved;
        entry.unsaved = null;
      }
      const last = entry.next ?? entry.current;
      if (!last) continue;
      waits.push(new Promise<void>((resolve, reject) => last.waiters.push({ resolve, reject })));
      this.pump(id, entry);
    }
    const failed = (await Promise.allSettled(waits)).find((result) => result.status === 'rejected');
    if (failed) throw failed.reason;
  }

  private entryOf(id: string): SetSaves {
    let entry = this.sets.get(id);
    if (!entry || entry.forgotten) {
      entry = { current: null, tries: 0, next: null, unsaved: null, forgotten: false };
      this.sets.set(id, entry);
    }
    return entry;
  }

  /** Drops a re-keyed set's saves and answers the waiters that the new key's save takes over. */
  private forget(id: string): Waiter[] {
    const entry = this.sets.get(id);
    if (!entry || entry.forgotten) return [];
    const waiters = [entry.current, entry.next, entry.unsaved].flatMap((pending) => pending?.waiters.splice(0) ?? []);
    entry.next = null;
    entry.unsaved = null;
    if (entry.current) entry.forgotten = true;
    else this.sets.delete(id);
    return waiters;
  }

  /** Sends the waiting state when nothing of the set is in flight or pausing. */
  private pump(id: string, entry: SetSaves): void {
    if (entry.current || !entry.next) return;
    entry.current = entry.next;
    entry.next = null;
    entry.tries = 0;
    this.send(id, entry);
  }

  private send(id: string, entry: SetSaves): void {
    const pending = entry.current;
    if (!pending) return;
    entry.tries += 1;
    let sent: Promise<null>;
    try {
      sent = this.commands.saveThread(argsOf(pending.request));
    } catch (error) {
      sent = Promise.reject(error);
    }
    sent.then(
      () => this.written(id, entry, pending),
      (error: unknown) => this.failed(id, entry, pending, error),
    );
  }

  private written(id: string, entry: SetSaves, pending: Pending): void {
    entry.current = null;
    settle(pending.waiters.splice(0), null);
    this.endOrGoOn(id, entry);
  }

  private failed(id: string, entry: SetSaves, pending: Pending, error: unknown): void {
    if (entry.forgotten) {
      entry.current = null;
      this.endOrGoOn(id, entry);
      return;
    }
    const pause = this.timing.retryPausesMs[entry.tries - 1];
    if (pause === undefined && !entry.next) {
      entry.current = null;
      entry.unsaved = pending;
      settle(pending.waiters.splice(0), { error });
      return;
    }
    // Whatever comes after the pause goes out after it: a refusal says the
    // writer is full, so sending the newer state at once would be refused too.
    this.timing.setTimer(() => {
      if (entry.forgotten) {
        entry.current = null;
        this.endOrGoOn(id, entry);
      } else if (entry.next) {
        entry.next.waiters.push(...pending.waiters.splice(0));
        entry.current = null;
        this.pump(id, entry);
      } else {
        this.send(id, entry);
      }
    }, pause ?? this.timing.retryPausesMs[0] ?? 0);
  }

  private endOrGoOn(id: string, entry: SetSaves): void {
    if (entry.next && !entry.forgotten) {
      this.pump(id, entry);
    } else if (!entry.unsaved && this.sets.get(id) === entry) {
      this.sets.delete(id);
    }
  }
}
