import { memo, useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import type { AccountStore } from '../account/accountStore';
import { canAsk, sharesFeedbackFor } from '../account/accountView';
import { AnswerView, ExchangeBoundary } from '../answer/AnswerView';
import type { Exchange, Outcome } from '../../shared/bridge/types';
import { DRAG_EXCLUDED, DRAG_REGION } from '../../shared/controls/dragMarks';
import { handleEditKeys } from '../../shared/controls/editKeys';
import { connectorReady, setKeyOf, type LiveState, type SetKey } from '../../shared/live/liveState';
import { NotesChip, NotesPanel, useNotesOpen } from '../notes/NotesPanel';
import { isRatable, shouldAskSharing } from '../outcomes/outcomeLog';
import { CheckIn, MoveResult, RecapCard, RecapFold, SharingAsk } from '../outcomes/OutcomeViews';
import { ReadsProgress } from '../reads/ReadsProgress';
import { WhatICanSee } from '../reads/WhatICanSee';
import { useObservable } from '../../shared/stores/observable';
import { useDraft } from '../../shared/stores/drafts';
import type { NoteMemory } from '../notes/noteMemory';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import { exampleQuestions } from '../trace/exampleQuestions';
import type { CardController } from './cardController';
import { AnswerMenu } from './AnswerMenu';
import { GOAL_LIMIT, threadAction, type CardState } from './cardState';
import { wasStopped } from '../turn/exchanges';
import { lazyView } from '../../shared/lazy/lazyView';

const TraceViewer = lazyView(() => import('../trace/TraceViewer').then((module) => module.TraceViewer));

export const WAITING_TEXT = 'Waiting for Live to identify this set. If this persists, save the set in Live.';
export const OPENING_TEXT = 'Opening this set…';
export const ACCESS_TEXT = 'Check your account access.';
const ELAPSED_TICK_MS = 1_000;

export interface ReportRequest {
  origin: 'error' | 'answer' | 'settings';
  exchange?: Exchange;
}

export interface ChatCardProps {
  controller: CardController;
  live: LiveState;
  connected: boolean;
  account: AccountStore;
  onOpenSettings?: () => void;
  /** Present only when the account can send problem reports. */
  onReport?: (request: ReportRequest) => void;
  /** The question field, for whoever moves the focus to it; the card keeps its own otherwise. */
  questionRef?: RefObject<HTMLInputElement | null>;
  /** Whether the conversation is on screen (the card may be drawn behind setup or Settings); true unless told. */
  onScreen?: boolean;
}

interface GoalGateProps {
  controller: CardController;
  state: CardState;
  onScreen: boolean;
  onStarted: () => void;
}

function GoalGate({ controller, state, onScreen, onStarted }: GoalGateProps) {
  const field = useRef<HTMLInputElement>(null);
  // Typing goes to the goal once the gate is on screen, unless something holds
  // the focus already: after the last setup step the pressed button is gone.
  useEffect(() => {
    if (!onScreen) return;
    const held = document.activeElement;
    if (held === null || held === document.body) field.current?.focus();
  }, [onScreen]);
  return (
    <div className="set-row card__session-goal" {...DRAG_EXCLUDED}>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          controller.changeGoal(state.goalGateText.trim());
          onStarted();
        }}
      >
        <h2>What are you making?</h2>
        <p>A goal helps tailor advice for this Live set. Change it anytime.</p>
        <label className="card__label card__session-goal-label" htmlFor="session-goal">
          Goal (optional)
        </label>
        <input
          ref={field}
          id="session-goal"
          className="card__input"
          maxLength={GOAL_LIMIT}
          placeholder="e.g. dark garage, 2am"
          value={state.goalGateText}
          onChange={(event) => {
            const goalGateText = event.target.value;
            controller.update(() => ({ goalGateText }));
          }}
          onKeyDown={(event) => {
            if (event.key !== 'Escape' || state.goalGateText === '') return;
            // Escape drops what was typed; only an empty field lets it collapse the card.
            event.stopPropagation();
            event.preventDefault();
            controller.update(() => ({ goalGateText: '' }));
          }}
        />
        <div className="card__session-goal-actions">
          <button type="submit">Start chatting</button>
        </div>
      </form>
    </div>
  );
}

interface SetRowProps {
  controller: CardController;
  /** The goal as last committed; the field keeps what is being typed. */
  goal: string;
  note: NoteMemory;
}

// Memoised, with the typed goal kept in the field: a key redraws the field
// alone, never the conversation below it.
const SetRow = memo(function SetRow({ controller, goal, note }: SetRowProps) {
  // The text while the goal is edited; null otherwise.
  const [draft, setDraft] = useState<string | null>(null);
  // The goal as it stood when editing began: Escape puts it back.
  const [before, setBefore] = useState(goal);
  // A closed input may still report losing the focus; that must commit nothing.
  const editing = useRef(false);
  const [notesOpen, toggleNotes] = useNotesOpen();
  const shown = draft ?? goal;
  const showInput = draft !== null || goal.trim() === '';
  const startEditing = () => {
    if (editing.current) return;
    editing.current = true;
    setBefore(goal);
    setDraft(goal);
  };
  const commit = () => {
    if (!editing.current) return;
    editing.current = false;
    if (draft !== null) controller.changeGoal(draft);
    setDraft(null);
  };
  const cancelEditing = () => {
    editing.current = false;
    setDraft(null);
    if (draft !== null) controller.changeGoal(before);
    requestAnimationFrame(() => document.getElementById('goal')?.focus());
  };
  useDraft(controller.drafts, draft !== null, commit);
  return (
    <div className="set-row">
      <div className="card__goal-row">
        <label className="card__label card__goal-label" htmlFor="goal">
          Goal
        </label>
        {showInput ? (
          <input
            id="goal"
            className="card__goal-input"
            maxLength={GOAL_LIMIT}
            placeholder="What are you making?"
            value={shown}
            autoFocus={draft !== null}
            onFocus={startEditing}
            onBlur={commit}
            onChange={(event) => {
              const typed = event.target.value;
              if (!editing.current) startEditing();
              if (controller.typeGoal(typed)) setDraft(typed);
            }}
            onKeyDown={(event) => handleEditKeys(event, commit, cancelEditing)}
          />
        ) : (
          <button type="button" id="goal" className="card__goal" title="Edit the goal" onClick={startEditing}>
            <span className="card__goal-text">{goal}</span> <span className="card__goal-pencil" aria-hidden="true">✎</span>
          </button>
        )}
        <NotesChip count={note.bullets.length} open={notesOpen} onToggle={toggleNotes} />
      </div>
      {notesOpen && <NotesPanel memory={note} onChange={controller.changeNote} drafts={controller.drafts} />}
    </div>
  );
});

interface ExchangeViewProps {
  exchange: Exchange;
  controller: CardController;
  /** The thread the exchange is drawn in: a changed outcome is saved to it. */
  threadKey: SetKey | null;
  /** Its answer is still being written: the move's result waits for it. */
  answering: boolean;
  outcomes: Outcome[];
  editingOutcome: boolean;
  sharing: boolean;
  disabled: boolean;
  onReport?: (request: ReportRequest) => void;
}

// Memoised, and given only what one exchange draws: typing a question, the
// progress clock's tick and the root's redraws each second for the
// connection flag leave a long conversation as it was drawn.
const ExchangeView = memo(function ExchangeView({
  exchange,
  controller,
  threadKey,
  answering,
  outcomes,
  editingOutcome,
  sharing,
  disabled,
  onReport,
}: ExchangeViewProps) {
  const ratable = isRatable(exchange) ? exchange : null;
  const settled = exchange.answer !== null || exchange.error !== null;
  return (
    <div className="card__exchange" {...DRAG_REGION}>
      <div className="card__question-row">
        <p className="card__question">{exchange.question}</p>
        {settled && (
          <AnswerMenu
            canChangeOutcome={ratable !== null}
            onChangeOutcome={() => controller.editOutcome(exchange.turnId ?? null)}
            onReport={onReport && (() => onReport({ origin: exchange.error !== null ? 'error' : 'answer', exchange }))}
            disabled={disabled}
          />
        )}
      </div>
      <AnswerView exchange={exchange} />
      {exchange.error !== null && !wasStopped(exchange) && onReport && (
        <button type="button" className="report-link report-trigger" disabled={disabled} onClick={() => onReport({ origin: 'error', exchange })}>
          Report this
        </button>
      )}
      {ratable && !answering && (
        <MoveResult
          exchange={ratable}
          log={outcomes}
          editing={editingOutcome}
          sharing={sharing}
          onChange={(next) => controller.changeOutcomes(next, threadKey)}
          onDone={() => controller.editOutcome(null)}
        />
      )}
    </div>
  );
});

/** The conversation of the Live set that is open. */
export function ChatCard({ controller, live, connected, account, onOpenSettings, onReport, questionRef, onScreen = true }: ChatCardProps) {
  const state = useObservable(controller);
  const { view } = useObservable(account);
  const flags = useBusyFlags();
  const body = useRef<HTMLDivElement>(null);
  const ownInput = useRef<HTMLInputElement>(null);
  const input = questionRef ?? ownInput;
  const focusInput = () => requestAnimationFrame(() => input.current?.focus());

  useEffect(() => controller.setLive(live, connected), [controller, live, connected]);

  useEffect(() => {
    if (!state.running) return;
    const timer = setInterval(() => controller.update((current) => ({ elapsed: Date.now() - current.turnStart })), ELAPSED_TICK_MS);
    return () => clearInterval(timer);
  }, [controller, state.running]);

  useEffect(() => {
    window.addEventListener('focus', controller.offerCheckIn);
    return () => window.removeEventListener('focus', controller.offerCheckIn);
  }, [controller]);

  // Only new content moves the view: reaching the end by scrolling turns
  // following on, and that alone must leave the view where the reader put it.
  const drawnExchanges = useRef(state.exchanges);
  useLayoutEffect(() => {
    const box = body.current;
    if (!box) return;
    const changed = drawnExchanges.current !== state.exchanges;
    drawnExchanges.current = state.exchanges;
    if (!changed || !state.following) return;
    const exchanges = box.querySelectorAll('.card__exchange');
    const lastExchange = exchanges[exchanges.length - 1];
    if (lastExchange) box.scrollTop += lastExchange.getBoundingClientRect().top - box.getBoundingClientRect().top;
  }, [state.exchanges, state.following]);

  const liveKey = setKeyOf(live);
  if (state.threadKey === null || (liveKey !== null && threadAction(state.threadKey, liveKey, state.running) === 'switch')) {
    return (
      <div className="card__body" role={state.loadError ? 'alert' : 'status'} {...DRAG_EXCLUDED}>
        {state.loadError ?? (liveKey === null ? WAITING_TEXT : OPENING_TEXT)}
      </div>
    );
  }
  if (state.goal === null) return <GoalGate controller={controller} state={state} onScreen={onScreen} onStarted={focusInput} />;

  const mayAsk = canAsk(view);
  const ready = connectorReady(live, connected);
  const installing = flags.updateInstall;
  const pending = state.pendingCheckIn === null ? undefined : state.exchanges.find((exchange) => exchange.turnId === state.pendingCheckIn);
  const checkIn = pending && isRatable(pending) ? pending : null;
  const elapsed = state.running ? state.elapsed : 0;
  const showsProgress = state.running;
  const newestSettled = [...state.exchanges].reverse().find((exchange) => exchange.answer !== null || exchange.error !== null);

  return (
    <div className="chat-card">
      <SetRow key={state.threadLoads} controller={controller} goal={state.goal} note={state.note} />
      <div
        className="card__body"
        ref={body}
        {...DRAG_EXCLUDED}
        onScroll={(event) => {
          const box = event.currentTarget;
          const following = box.scrollHeight - box.scrollTop - box.clientHeight <= 1;
          if (following !== state.following) controller.update(() => ({ following }));
        }}
      >
        {state.saveError !== null && <div className="card__error selectable">{state.saveError}</div>}
        {state.earlierLine !== null && <p className="card__recap">{state.earlierLine}</p>}
        {state.recap && <RecapCard recap={state.recap} onDismiss={() => controller.update(() => ({ recap: null }))} />}
        {state.folded > 0 && <RecapFold count={state.folded} onShow={() => controller.update(() => ({ folded: 0 }))} />}
        {state.exchanges.length === 0 && state.earlierLine === null && !showsProgress && (
          <div className="card__empty">
            <p className="card__empty-line">Ask about the set you have open. Try one:</p>
            {exampleQuestions(live).map((question) => (
              <button
                key={question}
                type="button"
                className="card__example"
                onClick={() => {
                  controller.update(() => ({ questionText: question }));
                  focusInput();
                }}
              >
                {question}
              </button>
            ))}
          </div>
        )}
        {state.exchanges.slice(state.folded).map((exchange, i, shown) => (
          <ExchangeBoundary key={state.folded + i} exchange={exchange}>
            <ExchangeView
              exchange={exchange}
              controller={controller}
              threadKey={state.threadKey}
              answering={state.running && i === shown.length - 1}
              outcomes={state.outcomes}
              editingOutcome={state.editingOutcome !== null && state.editingOutcome === exchange.turnId}
              sharing={sharesFeedbackFor(view, exchange)}
              disabled={installing}
              onReport={onReport}
            />
          </ExchangeBoundary>
        ))}
        <ReadsProgress running={state.running} reads={state.reads} elapsedMs={elapsed} live={live} />
      </div>
      <div className="card__footer">
        {checkIn ? (
          <CheckIn
            exchange={checkIn}
            log={state.outcomes}
            sharing={sharesFeedbackFor(view, checkIn)}
            onChange={(next) => controller.changeOutcomes(next, state.threadKey)}
            onClose={controller.closeCheckIn}
          />
        ) : (
          shouldAskSharing(view, state.outcomes.length > 0) && <SharingAsk account={account} />
        )}
        {!mayAsk && (
          <p id="chat-access-status" role="status" className="card__access-status">
            {ACCESS_TEXT}
            {onOpenSettings && (
              <>
                {' '}
                <button type="button" className="card__access-link" onClick={onOpenSettings}>
                  Open Settings
                </button>
              </>
            )}
          </p>
        )}
        <div className="card__ask-row">
          <input
            id="card-question"
            ref={input}
            className="card__input"
            aria-label="Ask about the set"
            aria-describedby={mayAsk ? undefined : 'chat-access-status'}
            placeholder={state.running ? 'Answering. Ask the next one after.' : 'Ask about the set…'}
            disabled={state.running || installing || !ready || !mayAsk}
            value={state.questionText}
            onChange={(event) => {
              const questionText = event.target.value;
              controller.update(() => ({ questionText }));
            }}
            onFocus={controller.offerCheckIn}
            onClick={controller.offerCheckIn}
            onKeyDown={(event) => {
              if (event.key !== 'Enter') return;
              event.preventDefault();
              void controller.ask();
            }}
          />
          {state.running && (
            <button type="button" className="card__stop" onClick={controller.cancel}>
              Stop
            </button>
          )}
        </div>
        <p className="card__disclaimer">
          AI can make mistakes.
          {onReport && (
            <>
              {' '}
              <button
                type="button"
                className="card__report"
                disabled={installing}
                onClick={() =>
                  onReport(
                    newestSettled
                      ? { origin: newestSettled.error !== null ? 'error' : 'answer', exchange: newestSettled }
                      : { origin: 'settings' },
                  )
                }
              >
                Report a problem
              </button>
            </>
          )}
        </p>
      </div>
      <WhatICanSee live={live}>
        <TraceViewer />
      </WhatICanSee>
    </div>
  );
}
