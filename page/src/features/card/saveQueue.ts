// The one road for saving and loading a set's thread. It remembers, per set,
// the latest save that has not succeeded, so an update install can first put
// every set's latest thread on disk and then refuse further saves.
import type { CommandArgs } from '../../shared/bridge/commands';
import type { Bullet, Exchange, Outcome, Thread } from '../../shared/bridge/types';
import type { SetKey } from '../../shared/live/liveState';

export type SaveArgs = CommandArgs<'save_thread'>;

export interface ThreadCommands {
  saveThread(args: SaveArgs): Promise<null>;
  loadThread(args: CommandArgs<'load_thread'>): Promise<Thread | null>;
}

export interface SaveRequest {
  key: SetKey;
  exchanges: Exchange[];
  note: { bullets: readonly Bullet[]; next: number };
  outcomes: Outcome[];
  goal: string | null;
  /** The key the thread had before a re-key: its unsaved entry is forgotten. */
  previousKey?: SetKey | null;
}

export const SAVES_CLOSED_TEXT = 'Kelvara is preparing to restart.';

/** One save as sent, kept so that it can be made again. */
interface SaveCall {
  args: SaveArgs;
}

export class ThreadSaveQueue {
  private closed = false;
  private readonly inFlight = new Set<Promise<unknown>>();
  /** Set id to its latest save; Map order is the order entries were first made. */
  private readonly latestUnsaved = new Map<string, SaveCall>();

  constructor(private readonly commands: ThreadCommands) {}

  load(key: SetKey): Promise<Thread | null> {
    return this.commands.loadThread({ setId: key.id, setPath: key.path });
  }

  save(request: SaveRequest): Promise<null> {
    if (this.closed) return Promise.reject(new Error(SAVES_CLOSED_TEXT));
    if (request.previousKey) this.latestUnsaved.delete(request.previousKey.id);
    return this.send({
      args: {
        setId: request.key.id,
        setPath: request.key.path,
        exchanges: request.exchanges,
        goal: request.goal,
        note: [...request.note.bullets],
        nextBullet: request.note.next,
        outcomes: request.outcomes,
      },
    });
  }

  closeSaves(closed: boolean): void {
    this.closed = closed;
  }

  /** Sets whose latest save has not succeeded, in the order they were first saved. */
  unsavedSetIds(): string[] {
    return [...this.latestUnsaved.keys()];
  }

  /** Settles every save in flight, then makes each set's latest unsaved save again. */
  async waitForSaves(): Promise<void> {
    await Promise.all([...this.inFlight]);
    for (const call of [...this.latestUnsaved.values()]) {
      await this.send({ args: call.args });
    }
  }

  private send(call: SaveCall): Promise<null> {
    const setId = call.args.setId;
    const sent = this.commands.saveThread(call.args);
    this.inFlight.add(sent);
    this.latestUnsaved.set(setId, call);
    return sent.then(
      (answer) => {
        this.inFlight.delete(sent);
        if (this.latestUnsaved.get(setId) === call) this.latestUnsaved.delete(setId);
        return answer;
      },
      (error: unknown) => {
        this.inFlight.delete(sent);
        throw error;
      },
    );
  }
}
