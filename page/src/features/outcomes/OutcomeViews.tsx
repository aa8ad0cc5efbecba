import { useEffect, useId, useRef } from 'react';
import type { AccountHolder } from '../account/accountView';
import { accountConsent } from '../../shared/bridge/commands';
import type { Outcome } from '../../shared/bridge/types';
import { DRAG_EXCLUDED } from '../../shared/controls/dragMarks';
import { useFlagAction } from '../../shared/busy/useFlagAction';
import { latestOutcome, outcomeLabel, removeLatestOutcome, type RatedExchange, type Recap } from './outcomeLog';
import { OutcomeWidget, type OutcomeChange } from './OutcomeWidget';

export const CHECK_IN_QUESTION = 'How did the last move go?';

interface MoveResultProps {
  exchange: RatedExchange;
  log: Outcome[];
  editing: boolean;
  sharing: boolean;
  onChange: OutcomeChange;
  onDone: () => void;
}

/** The verdict under an answer with a move, or the widget to change it. */
export function MoveResult({ exchange, log, editing, sharing, onChange, onDone }: MoveResultProps) {
  const box = useRef<HTMLDivElement>(null);
  const current = latestOutcome(log, exchange.turnId);
  useEffect(() => {
    if (!editing) return;
    const pressed = box.current?.querySelector<HTMLElement>('[aria-pressed="true"]');
    (pressed ?? box.current?.querySelector<HTMLElement>('button'))?.focus();
  }, [editing]);
  if (!editing && !current) return null;
  const skip = () => {
    if (current && !onChange(removeLatestOutcome(log, exchange.turnId))) return;
    onDone();
  };
  return (
    <div className="move-result" ref={box} {...DRAG_EXCLUDED}>
      {editing ? (
        <OutcomeWidget exchange={exchange} log={log} sharing={sharing} onChange={onChange} onSkip={skip} onDone={onDone} />
      ) : (
        current && `${outcomeLabel(current.outcome)}${current.heard === '' ? '' : ` · “${current.heard}”`}`
      )}
    </div>
  );
}

export function CheckIn({
  exchange,
  log,
  sharing,
  onChange,
  onClose,
}: {
  exchange: RatedExchange;
  log: Outcome[];
  sharing: boolean;
  onChange: OutcomeChange;
  onClose: () => void;
}) {
  return (
    <section className="checkin" aria-label={CHECK_IN_QUESTION} {...DRAG_EXCLUDED}>
      <OutcomeWidget
        exchange={exchange}
        log={log}
        sharing={sharing}
        question={CHECK_IN_QUESTION}
        onChange={onChange}
        onSkip={onClose}
        onDone={onClose}
      />
    </section>
  );
}

export const SHARING_QUESTION = 'Help me get better at this?';
export const SHARING_BODY =
  'If you share, a person on our team reads your questions, what I read in your set, my answers and what you tell me about them. We delete them after 30 days and never use them to train AI. You can change this in Settings.';

/** Asks a producer who records outcomes to turn sharing on. */
export function SharingAsk({ account }: { account: AccountHolder }) {
  const { busy, error, run } = useFlagAction('accountMutation');
  const answer = (enabled: boolean) =>
    run(async () => account.change((await accountConsent({ enabled })) as Parameters<AccountHolder['change']>[0]));
  return (
    <section className="sharing-ask outcome" aria-label={SHARING_QUESTION} {...DRAG_EXCLUDED}>
      <p className="outcome__question">{SHARING_QUESTION}</p>
      <p className="sharing-ask__body">{SHARING_BODY}</p>
      <div className="outcome__choices">
        <button type="button" className="outcome__choice" disabled={busy} onClick={() => void answer(true)}>
          Share
        </button>
        <button type="button" className="outcome__choice" disabled={busy} onClick={() => void answer(false)}>
          No thanks
        </button>
      </div>
      {error !== null && (
        <p className="outcome__status" role="status">
          {error}
        </p>
      )}
    </section>
  );
}

function RecapLine({ label, value }: { label: string; value: string }) {
  return (
    <div className="recap__line">
      <dt>{label}</dt>
      <dd title={value}>{value}</dd>
    </div>
  );
}

/** What happened last time on this set, when its thread opens again. */
export function RecapCard({ recap, onDismiss }: { recap: Recap; onDismiss: () => void }) {
  const titleId = useId();
  return (
    <section className="recap" aria-labelledby={titleId}>
      <div className="recap__head">
        <h2 className="recap__title" id={titleId}>
          Last time
        </h2>
        <span className="recap__when">· {recap.when}</span>
        <button type="button" className="recap__dismiss" aria-label="Dismiss the recap" onClick={onDismiss}>
          ×
        </button>
      </div>
      <dl className="recap__lines">
        <RecapLine label="You asked" value={recap.asked} />
        {recap.rated.map((rated, i) => (
          <RecapLine
            key={`rated-${i}`}
            label={rated.outcome === 'kept' ? 'Kept' : 'Undid'}
            value={rated.heard === '' ? rated.move : `${rated.move} · “${rated.heard}”`}
          />
        ))}
        {recap.decided.map((text, i) => (
          <RecapLine key={`decided-${i}`} label="Decided" value={text} />
        ))}
      </dl>
    </section>
  );
}

/** Folds the loaded exchanges away behind the recap until pressed. */
export function RecapFold({ count, onShow }: { count: number; onShow: () => void }) {
  return (
    <button type="button" className="recap__fold" onClick={onShow}>
      Show {count} earlier answer{count === 1 ? '' : 's'} <span aria-hidden="true">›</span>
    </button>
  );
}
