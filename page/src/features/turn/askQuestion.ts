// The card's question road: accepts a question, runs its turn and keeps the
// card's exchanges, history, notes and reads up to date. The card owns the
// state; this module reads and changes it only through the host.
import { canAsk, captureEpochOf, type AccountView } from '../account/accountView';
import { errorText } from '../../shared/format/errorText';
import type { ChatMessage, Exchange, JsonValue, Outcome } from '../../shared/bridge/types';
import { setContextBlock } from './setContextBlock';
import { connectorReady, type LiveState, type SetKey } from '../../shared/live/liveState';
import { readAnswerBlocks } from '../notes/fences';
import { applyNoteDelta, type NoteMemory } from '../notes/noteMemory';
import type { ReadEntry } from '../reads/reads';
import { releaseFlag, takeFlag, type BusyFlags } from '../../shared/busy/busyFlags';
import { makeModelBridge, makeToolBridge, makeTurnRecorder } from './bridges';
import { addExchange, answerExchange, failExchange, lastMessages } from './exchanges';
import { runTurn, type ModelBridge, type ToolRunner, type TurnRecorder } from './turnRunner';

export const CONTEXT_SEPARATOR = '\n\n---\n\n';

/** The card state a question reads and changes. */
export interface CardTurnState {
  questionText: string;
  running: boolean;
  goal: string | null;
  threadKey: SetKey | null;
  exchanges: Exchange[];
  history: ChatMessage[];
  note: NoteMemory;
  outcomes: Outcome[];
  reads: ReadEntry[];
  turnStart: number;
  /** Milliseconds since `turnStart`, ticked by the card while the turn runs. */
  elapsed: number;
  pendingCheckIn: string | null;
  dismissed: ReadonlySet<string>;
  following: boolean;
}

export interface QuestionHost {
  state(): CardTurnState;
  update(change: (state: CardTurnState) => Partial<CardTurnState>): void;
  live(): LiveState;
  connected(): boolean;
  account: {
    view(): AccountView | null;
    /** An observer that applies a round's account view unless the account changed since. */
    observe(): (view: AccountView) => void;
    refresh(): void;
  };
  /** Saves the thread under the key with the card's current goal and outcomes. */
  saveSet(key: SetKey, exchanges: Exchange[], note: NoteMemory): Promise<void>;
  turnRunning(running: boolean): void;
  answerArrived(): void;
}

export interface QuestionDeps {
  flags: BusyFlags;
  newId(): string;
  /** Unix milliseconds. */
  now(): number;
  signal?: AbortSignal;
  /** Stand-ins for the native roads; the bridge commands by default. */
  model?: (observe: (view: AccountView) => void, captureEpoch: number | null) => ModelBridge;
  tools?: () => ToolRunner;
  recorder?: (turnId: string) => TurnRecorder;
}

function accepts(host: QuestionHost, question: string, flags: BusyFlags): boolean {
  const state = host.state();
  if (question === '' || state.running || state.goal === null || state.threadKey === null) return false;
  if (!canAsk(host.account.view()) || !connectorReady(host.live(), host.connected())) return false;
  // The flag is the last test, so a refused question never holds it.
  return takeFlag(flags, 'turn');
}

function trackArgument(args: JsonValue): number | null {
  if (typeof args !== 'object' || args === null || Array.isArray(args)) return null;
  return typeof args.track === 'number' ? args.track : null;
}

/** Runs when Enter is pressed in the question input. A refused question changes nothing. */
export async function askQuestion(host: QuestionHost, deps: QuestionDeps): Promise<void> {
  const question = host.state().questionText.trim();
  if (!accepts(host, question, deps.flags)) return;
  const start = host.state();
  const key = start.threadKey as SetKey;
  const view = host.account.view();
  const live = host.live();
  const turnId = deps.newId();
  const captureEpoch = captureEpochOf(view);

  const exchanges = addExchange(start.exchanges, question, turnId, view?.id);
  host.update((state) => {
    const dismissed = new Set(state.dismissed);
    if (state.pendingCheckIn !== null) dismissed.add(state.pendingCheckIn);
    return { questionText: '', pendingCheckIn: null, dismissed, following: true, exchanges };
  });
  void host.saveSet(key, exchanges, start.note);
  host.update(() => ({ turnStart: deps.now(), elapsed: 0, running: true, reads: [] }));
  host.turnRunning(true);

  const context = setContextBlock({
    live,
    goal: start.goal,
    bullets: start.note.bullets,
    outcomes: start.outcomes,
    now: Math.floor(deps.now() / 1000),
  });
  const opening: ChatMessage[] = [
    ...lastMessages(start.history),
    { role: 'user', content: `${context}${CONTEXT_SEPARATOR}${question}` },
  ];
  host.update((state) => ({ history: lastMessages([...state.history, { role: 'user', content: question }]) }));

  const tracksRead: string[] = [];
  const toolBridge = (deps.tools ?? makeToolBridge)();
  const tools: ToolRunner = {
    run: (name, args, toolContext) => {
      const done = () =>
        host.update((state) => ({ reads: state.reads.map((read) => (read.args === args ? { ...read, done: true } : read)) }));
      return toolBridge.run(name, args, toolContext).finally(done);
    },
  };
  const onToolCall = (name: string, args: JsonValue) => {
    const track = trackArgument(args);
    const trackName = track === null ? null : live.tracks.get(track)?.name;
    if (typeof trackName === 'string' && trackName !== '' && !tracksRead.includes(trackName)) tracksRead.push(trackName);
    host.update((state) => ({ reads: [...state.reads, { name, args, done: false }] }));
  };

  try {
    const answer = await runTurn({
      model: (deps.model ?? makeModelBridge)(host.account.observe(), captureEpoch),
      tools,
      opening,
      onToolCall,
      recorder: (deps.recorder ?? ((id) => makeTurnRecorder(id, deps.newId, deps.now)))(turnId),
      newId: deps.newId,
      now: deps.now,
      signal: deps.signal,
    });
    const parts = readAnswerBlocks(answer);
    const note = applyNoteDelta(host.state().note, parts.delta, Math.floor(deps.now() / 1000));
    const answered = answerExchange(host.state().exchanges, parts.shown, { tracksRead, move: parts.move, terms: parts.terms });
    host.update((state) => ({
      note,
      history: lastMessages([...state.history, { role: 'assistant', content: parts.shown }]),
      exchanges: answered,
    }));
    void host.saveSet(key, answered, note);
    host.answerArrived();
  } catch (error) {
    const failed = failExchange(host.state().exchanges, errorText(error));
    host.update(() => ({ exchanges: failed }));
    void host.saveSet(key, failed, host.state().note);
  } finally {
    host.update(() => ({ running: false }));
    releaseFlag(deps.flags, 'turn');
    host.turnRunning(false);
    host.account.refresh();
  }
}
