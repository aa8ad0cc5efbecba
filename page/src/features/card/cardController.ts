// The chat card's one owner of its state: follows Live's set, loads and
// saves the set's thread, takes the views' changes and runs questions.
import type { AccountStore } from '../account/accountStore';
import { failureTextForm } from '../../shared/format/errorText';
import type { Exchange, Outcome } from '../../shared/bridge/types';
import { randomUuid } from '../../shared/browser/uuid';
import { EMPTY_LIVE_STATE, setKeyOf, type LiveState, type SetKey } from '../../shared/live/liveState';
import type { NoteMemory } from '../notes/noteMemory';
import { checkInCandidate } from '../outcomes/outcomeLog';
import { Observable } from '../../shared/stores/observable';
import { Drafts } from '../../shared/stores/drafts';
import type { BusyFlags } from '../../shared/busy/busyFlags';
import type { ThreadSaveQueue } from './saveQueue';
import { askQuestion, type QuestionDeps, type QuestionHost } from '../turn/askQuestion';
import { INITIAL_CARD_STATE, SWITCH_DELAY_MS, loadedState, sameKey, threadAction, type CardState } from './cardState';

export const NOTES_DURING_INSTALL_TEXT = 'Wait for the app update to finish before changing notes.';
export const LOAD_FAILED_PREFIX = "Could not load this set's conversation: ";
export const SAVE_FAILED_PREFIX = "Could not save this set's thread and notes: ";

export interface CardEnvironment {
  queue: ThreadSaveQueue;
  flags: BusyFlags;
  account: AccountStore;
  /** Unix milliseconds. */
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
  logFailure(message: string, error: unknown): void;
  /** Root callbacks: a turn runs or ends; an answer arrived. */
  turnRunning(running: boolean): void;
  answerArrived(): void;
  /** Stand-ins for the native roads of a question, for tests. */
  questionRoads?: Pick<QuestionDeps, 'model' | 'tools' | 'recorder'>;
}

interface PendingSwitch {
  cancelled: boolean;
  timer: unknown;
}

export class CardController extends Observable<CardState> {
  private live: LiveState = EMPTY_LIVE_STATE;
  private connected = false;
  private followed = '';
  private pending: PendingSwitch | null = null;
  private turn: AbortController | null = null;
  /**
   * The goal as its field holds it while being typed: saved with the thread
   * but kept out of the card's state, so a key redraws only the field.
   */
  private goalDraft: string | null = null;
  /** Counts save calls: only the newest call's outcome shows on the card. */
  private saveCalls = 0;
  /** The fields' unsaved text, handed over before the page quits. */
  readonly drafts = new Drafts();

  constructor(private readonly env: CardEnvironment) {
    super(INITIAL_CARD_STATE);
  }

  getState = this.getSnapshot;

  update(change: (state: CardState) => Partial<CardState>): void {
    this.set(change(this.state));
  }

  /** The root's picture of Live, given on every draw. */
  setLive(live: LiveState, connected: boolean): void {
    this.live = live;
    this.connected = connected;
    this.follow();
  }

  /**
   * Runs the thread rules whenever the card's key, Live's set id or path or
   * the running state changed. A change cancels a pending switch.
   */
  follow(): void {
    const liveKey = setKeyOf(this.live);
    const { threadKey, running } = this.state;
    const inputs = JSON.stringify([threadKey, liveKey, running]);
    if (inputs === this.followed) return;
    this.followed = inputs;
    if (this.pending) {
      this.pending.cancelled = true;
      this.env.clearTimer(this.pending.timer);
      this.pending = null;
    }
    const action = threadAction(threadKey, liveKey, running);
    if (action === 'rekey' && liveKey) {
      this.update(() => ({ threadKey: liveKey }));
      void this.saveSet(liveKey, this.state.exchanges, this.state.note, threadKey);
      this.follow();
    } else if (action === 'switch' && liveKey) {
      if (this.state.loadError !== null) this.update(() => ({ loadError: null }));
      const pending: PendingSwitch = { cancelled: false, timer: null };
      pending.timer = this.env.setTimer(() => void this.load(liveKey, pending), SWITCH_DELAY_MS);
      this.pending = pending;
    }
  }

  private async load(key: SetKey, pending: PendingSwitch): Promise<void> {
    try {
      const thread = await this.env.queue.load(key);
      if (pending.cancelled) return;
      this.goalDraft = null;
      this.update((state) => ({ ...loadedState(thread, key, Math.floor(this.env.now() / 1000)), threadLoads: state.threadLoads + 1 }));
    } catch (error) {
      if (pending.cancelled) return;
      this.env.logFailure("failed to load the set's thread", error);
      this.update(() => ({ loadError: LOAD_FAILED_PREFIX + failureTextForm(error) }));
    } finally {
      if (this.pending === pending) this.pending = null;
    }
    this.follow();
  }

  /**
   * Saves the thread under the key with the card's goal (as typed) and
   * outcomes. The queue keeps only the latest per set, so a burst of calls
   * settles together: the newest call alone reports.
   */
  async saveSet(key: SetKey | null, exchanges: Exchange[], note: NoteMemory, previousKey: SetKey | null = null): Promise<void> {
    if (key === null) return;
    const call = ++this.saveCalls;
    const goal = this.goalDraft ?? this.state.goal;
    try {
      await this.env.queue.save({ key, exchanges, note, outcomes: this.state.outcomes, goal, previousKey });
      if (call === this.saveCalls && this.state.saveError !== null) this.update(() => ({ saveError: null }));
    } catch (error) {
      if (call !== this.saveCalls) return;
      this.env.logFailure('failed to save the thread', error);
      this.update(() => ({ saveError: SAVE_FAILED_PREFIX + failureTextForm(error) }));
    }
  }

  changeNote = (note: NoteMemory): boolean => {
    if (this.env.flags.updateInstall) {
      this.update(() => ({ saveError: NOTES_DURING_INSTALL_TEXT }));
      return false;
    }
    this.update(() => ({ note }));
    void this.saveSet(this.state.threadKey, this.state.exchanges, note);
    return true;
  };

  changeOutcomes = (outcomes: Outcome[], drawnKey: SetKey | null): boolean => {
    if (this.env.flags.updateInstall || !sameKey(this.state.threadKey, drawnKey)) return false;
    this.update(() => ({ outcomes }));
    void this.saveSet(drawnKey, this.state.exchanges, this.state.note);
    return true;
  };

  /** A key in the goal field: saved, not drawn. Answers false while an update installs. */
  typeGoal = (goal: string): boolean => {
    if (this.env.flags.updateInstall) return false;
    this.goalDraft = goal;
    void this.saveSet(this.state.threadKey, this.state.exchanges, this.state.note);
    return true;
  };

  /** The goal field's edit ends (or the goal gate's), with this goal. */
  changeGoal = (goal: string): void => {
    if (this.env.flags.updateInstall) return;
    const typed = this.goalDraft;
    this.goalDraft = null;
    if (typed === null && goal === this.state.goal) return;
    this.update(() => ({ goal }));
    // A typed goal's save was asked for with its last key.
    if (typed !== goal) void this.saveSet(this.state.threadKey, this.state.exchanges, this.state.note);
  };

  /** Before the page quits: every field's draft goes into the card's state and its saves. */
  flushDrafts = (): void => {
    this.drafts.flushAll((error) => this.env.logFailure('failed to keep a draft', error));
    if (this.goalDraft !== null) this.changeGoal(this.goalDraft);
  };

  /** On a window focus or a focus of the question input. */
  offerCheckIn = (): void => {
    const { exchanges, outcomes, dismissed, running, editingOutcome } = this.state;
    const candidate = checkInCandidate(exchanges, outcomes, dismissed, running);
    if (candidate?.turnId && candidate.turnId !== editingOutcome) this.update(() => ({ pendingCheckIn: candidate.turnId ?? null }));
  };

  closeCheckIn = (): void => {
    this.update((state) => {
      const dismissed = new Set(state.dismissed);
      if (state.pendingCheckIn !== null) dismissed.add(state.pendingCheckIn);
      return { dismissed, pendingCheckIn: null };
    });
  };

  editOutcome = (turnId: string | null): void => {
    this.update((state) => ({
      editingOutcome: turnId,
      pendingCheckIn: turnId !== null && state.pendingCheckIn === turnId ? null : state.pendingCheckIn,
    }));
  };

  /** Enter in the question input. */
  ask = (): Promise<void> => {
    this.turn = new AbortController();
    const turn = this.turn;
    return askQuestion(this.questionHost(), {
      flags: this.env.flags,
      newId: randomUuid,
      now: this.env.now,
      signal: turn.signal,
      ...this.env.questionRoads,
    }).finally(() => {
      if (this.turn === turn) this.turn = null;
      this.follow();
    });
  };

  /** Stops the running question, if any. */
  cancel = (): void => {
    this.turn?.abort();
  };

  private questionHost(): QuestionHost {
    return {
      state: () => this.state,
      update: (change) => {
        this.update(change);
        this.follow();
      },
      live: () => this.live,
      connected: () => this.connected,
      account: {
        view: () => this.env.account.view,
        observe: () => this.env.account.observe(),
        refresh: () => void this.env.account.refresh(),
      },
      saveSet: (key, exchanges, note) => this.saveSet(key, exchanges, note),
      turnRunning: (running) => this.env.turnRunning(running),
      answerArrived: () => this.env.answerArrived(),
    };
  }
}
