import { ErrorLine } from '../../shared/controls/ErrorLine';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { errorText } from '../../shared/format/errorText';
import { SUPPORT_EMAIL } from '../../shared/brand/appValues';
import { incidentSnapshot, reportSubmit } from '../../shared/bridge/commands';
import type { Exchange, ReportInput, ReportOrigin, ReportReceipt } from '../../shared/bridge/types';
import { ModalDialog } from '../../shared/controls/ModalDialog';
import { randomUuid } from '../../shared/browser/uuid';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import { useFlagAction } from '../../shared/busy/useFlagAction';
import { DESCRIPTION_LIMIT, STATUS_TEXT } from './reportTexts';
import { ReportReference } from './ReportReference';

export interface ReportTarget {
  origin: ReportOrigin;
  exchange?: Exchange;
}

export interface ReportDialogProps {
  target: ReportTarget;
  accountId: string;
  email: string;
  onClose(): void;
}

const SOME_UNAVAILABLE = 'Some technical details may be unavailable.';
/** The snapshot notes this about every answer's trace; nothing is missing for it. */
const PREVIEWS_NOTE = 'Local trace values are bounded previews; this is not a complete replay.';

/** Files one problem report; a new dialog is a new report. */
export function ReportDialog({ target, accountId, email, onClose }: ReportDialogProps) {
  const flags = useBusyFlags();
  const action = useFlagAction('accountMutation');
  const ids = { title: useId(), error: useId(), scope: useId() };
  const [description, setDescription] = useState('');
  const [diagnostics, setDiagnostics] = useState(false);
  const [limitations, setLimitations] = useState<string[]>([]);
  const [receipt, setReceipt] = useState<ReportReceipt | null>(null);
  const submission = useRef<ReportInput | null>(null);
  const field = useRef<HTMLTextAreaElement>(null);
  const done = useRef<HTMLButtonElement>(null);
  const [stored, setStored] = useState(false);

  useEffect(() => {
    if (receipt) done.current?.focus();
  }, [receipt]);

  // Each tick of the box asks again what the diagnostics would lack.
  useEffect(() => {
    if (!diagnostics) return;
    let current = true;
    incidentSnapshot(target.exchange ? { exchange: target.exchange } : {}).then(
      (record) => current && setLimitations(record.limitations.filter((note) => note !== PREVIEWS_NOTE)),
      () => current && setLimitations([SOME_UNAVAILABLE]),
    );
    return () => {
      current = false;
    };
  }, [diagnostics, target.exchange]);

  const trimmed = description.trim();
  const send = (event: FormEvent) => {
    event.preventDefault();
    if (trimmed === '') return;
    void action.run(async () => {
      if (!submission.current) {
        submission.current = {
          origin: target.origin,
          ...(target.exchange ? { exchange: target.exchange } : {}),
          id: randomUuid(),
          accountId,
          description: trimmed,
          includeDiagnostics: diagnostics,
        };
        setStored(true);
      }
      setReceipt(await reportSubmit({ input: submission.current }));
    });
  };

  const cancel = () => {
    if (!action.busy) onClose();
  };
  const locked = action.busy || stored;
  const failed = action.error !== null;

  return (
    <ModalDialog className="report-dialog" labelledBy={ids.title} onCancel={cancel} initialFocus={field}>
      {receipt ? (
        <div className="report-dialog__body">
          <h2 id={ids.title} className="report-dialog__title">
            {receipt.status === 'received' ? 'Report sent' : 'Report saved'}
          </h2>
          <div role="status" className="report-dialog__status">
            <p>{receipt.status === 'received' ? `Thank you. We can reply to ${email}.` : STATUS_TEXT[receipt.status]}</p>
            <p>Check its status or delete it in Settings → Support → Recent reports.</p>
            <ReportReference id={receipt.id} />
          </div>
          <div className="report-dialog__footer">
            <button ref={done} type="button" className="advanced__button advanced__button--primary" onClick={onClose}>
              Done
            </button>
          </div>
        </div>
      ) : (
        <form className="report-dialog__body" onSubmit={send}>
          <h2 id={ids.title} className="report-dialog__title">
            Report a problem
          </h2>
          {target.exchange && <p className="report-dialog__about selectable">About “{target.exchange.question}”</p>}
          <label className="report-dialog__label">
            What went wrong?
            <textarea
              ref={field}
              className="report-dialog__description"
              rows={3}
              required
              maxLength={DESCRIPTION_LIMIT}
              value={description}
              disabled={locked}
              aria-describedby={failed ? ids.error : undefined}
              onChange={(event) => setDescription(event.target.value)}
            />
          </label>
          <label className="report-dialog__check">
            <input
              type="checkbox"
              checked={diagnostics}
              disabled={locked}
              aria-describedby={ids.scope}
              onChange={(event) => {
                setDiagnostics(event.target.checked);
                setLimitations([]);
              }}
            />
            Include diagnostics for this report
          </label>
          <p id={ids.scope} className="report-dialog__scope">
            {target.origin === 'settings'
              ? 'App and Dozi versions and connection status. No conversation is included.'
              : 'Includes this question, answer and technical details, possibly track names and MIDI.'}{' '}
            For this report only; kept up to 30 days. No model training or ongoing sharing.
          </p>
          <p className="report-dialog__reply">Replies go to {email}.</p>
          <details className="report-dialog__more">
            <summary>What else is included?</summary>
            <p>
              Reports always include app version and screen details. Your message goes to {SUPPORT_EMAIL}. Deleting a report does not remove support
              emails.
            </p>
          </details>
          {diagnostics && limitations.length > 0 && (
            <p className="report-dialog__hint">Some technical details are unavailable. You can still send your report.</p>
          )}
          {failed && (
            <ErrorLine id={ids.error}>
              {errorText(action.error)} Retry sends the same report. Close to start a different one.
            </ErrorLine>
          )}
          <div className="report-dialog__footer">
            <button type="submit" className="advanced__button advanced__button--primary" disabled={action.busy || flags.updateInstall || trimmed === ''}>
              {action.busy ? 'Sending…' : failed ? 'Retry' : 'Send report'}
            </button>
            <button type="button" className="advanced__button" disabled={action.busy} onClick={onClose}>
              Cancel
            </button>
          </div>
        </form>
      )}
    </ModalDialog>
  );
}
