import { useId, useRef, useState, type KeyboardEvent } from 'react';
import type { Outcome } from '../../shared/bridge/types';
import { turnFeedback } from '../../shared/bridge/commands';
import { DRAG_EXCLUDED } from '../../shared/controls/dragMarks';
import { handleEditKeys } from '../../shared/controls/editKeys';
import { randomUuid } from '../../shared/browser/uuid';
import { releaseFlag, takeFlag } from '../../shared/busy/busyFlags';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import {
  OUTCOME_LABELS,
  OUTCOME_TEXT_LIMIT,
  latestOutcome,
  outcomeLabel,
  recordOutcome,
  removeLatestOutcome,
  setHeard,
  type OutcomeValue,
  type RatedExchange,
} from './outcomeLog';

/** The card answers whether it accepted the new log. */
export type OutcomeChange = (next: Outcome[]) => boolean;

export const SHARE_FAILED_TEXT = "Couldn't share this outcome.";

const unixSeconds = () => Math.floor(Date.now() / 1000);

export interface OutcomeWidgetProps {
  exchange: RatedExchange;
  log: Outcome[];
  sharing: boolean;
  question?: string;
  onChange: OutcomeChange;
  onSkip?: () => void;
  onDone?: () => void;
  now?: () => number;
}

/**
 * Sends the producer's verdicts, one after another, while sharing is on.
 * Answers the send function and whether the last one failed.
 */
function useFeedback(turnId: string): [(outcome: string, heard: string) => void, boolean] {
  const flags = useBusyFlags();
  const [failed, setFailed] = useState(false);
  const previous = useRef<Promise<void>>(Promise.resolve());
  const send = (outcome: string, heard: string) => {
    previous.current = previous.current.then(async () => {
      if (!takeFlag(flags, 'accountMutation')) {
        setFailed(true);
        return;
      }
      try {
        await turnFeedback({ turnId, feedback: { id: randomUuid(), outcome, heard } });
        setFailed(false);
      } catch {
        setFailed(true);
      } finally {
        releaseFlag(flags, 'accountMutation');
      }
    });
  };
  return [send, failed];
}

export function OutcomeWidget({ exchange, log, sharing, question, onChange, onSkip, onDone, now = unixSeconds }: OutcomeWidgetProps) {
  const flags = useBusyFlags();
  const promptId = useId();
  const [heardOpen, setHeardOpen] = useState(false);
  const [heardText, setHeardText] = useState('');
  // The heard line may report losing the focus after it closed; that commits nothing.
  const lineOpen = useRef(false);
  const input = useRef<HTMLInputElement>(null);
  const [share, shareFailed] = useFeedback(exchange.turnId);
  const current = latestOutcome(log, exchange.turnId);
  const disabled = flags.updateInstall;

  const openLine = (open: boolean) => {
    lineOpen.current = open;
    setHeardOpen(open);
  };

  const choose = (outcome: OutcomeValue) => {
    if (current?.outcome === outcome) {
      if (onChange(removeLatestOutcome(log, exchange.turnId))) {
        openLine(false);
        onDone?.();
      }
      return;
    }
    if (!onChange(recordOutcome(log, exchange, outcome, now()))) return;
    setHeardText('');
    openLine(true);
    // The input exists once this choice has been drawn.
    if (outcome === 'undone') requestAnimationFrame(() => input.current?.focus());
    if (sharing) share(outcome, '');
  };

  const commit = () => {
    if (!lineOpen.current) return;
    openLine(false);
    const heard = heardText.trim();
    if (current && heard !== current.heard) {
      const next = setHeard(log, exchange.turnId, heard);
      if (onChange(next) && sharing) share(current.outcome, latestOutcome(next, exchange.turnId)?.heard ?? heard);
    }
    onDone?.();
  };

  // Escape closes the line without committing what was typed.
  const onKeyDown = (event: KeyboardEvent) =>
    handleEditKeys(event, commit, () => {
      openLine(false);
      onDone?.();
    });

  return (
    <div className="outcome" {...DRAG_EXCLUDED}>
      {heardOpen && current ? (
        <div className="outcome__heard-row">
          <span className="outcome__prompt" id={promptId}>
            {outcomeLabel(current.outcome)}. What did you hear? <span className="outcome__optional">(optional)</span>
          </span>
          <input
            ref={input}
            className="outcome__heard"
            aria-label="What did you hear?"
            aria-describedby={promptId}
            placeholder="What did you hear?"
            maxLength={OUTCOME_TEXT_LIMIT}
            value={heardText}
            onChange={(event) => setHeardText(event.target.value)}
            onKeyDown={onKeyDown}
            onBlur={commit}
          />
          <button
            type="button"
            className="outcome__save"
            onMouseDown={(event) => event.preventDefault()}
            onClick={commit}
          >
            Save
          </button>
        </div>
      ) : (
        <>
          {question !== undefined && <p className="outcome__question">{question}</p>}
          <div className="outcome__choices">
            {(Object.keys(OUTCOME_LABELS) as OutcomeValue[]).map((value) => (
              <button
                key={value}
                type="button"
                className="outcome__choice"
                aria-pressed={current?.outcome === value}
                disabled={disabled}
                onClick={() => choose(value)}
              >
                {OUTCOME_LABELS[value]}
              </button>
            ))}
            {onSkip && (
              <button type="button" className="outcome__choice" disabled={disabled} onClick={onSkip}>
                Didn't try
              </button>
            )}
          </div>
        </>
      )}
      {shareFailed && (
        <p className="outcome__status" role="status">
          {SHARE_FAILED_TEXT}
        </p>
      )}
    </div>
  );
}
