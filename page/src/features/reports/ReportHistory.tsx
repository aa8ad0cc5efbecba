import { ErrorLine } from '../../shared/controls/ErrorLine';
import { LinkButton } from '../../shared/controls/LinkButton';
import { useEffect, useRef, useState } from 'react';
import { errorText } from '../../shared/format/errorText';
import { reportDelete, reportList } from '../../shared/bridge/commands';
import type { ReportReceipt } from '../../shared/bridge/types';
import { useFlagAction } from '../../shared/busy/useFlagAction';
import { Confirm } from '../../shared/controls/Confirm';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import { ORIGIN_LABEL, STATUS_TEXT, WITHDRAWABLE } from './reportTexts';
import { ReportReference } from './ReportReference';

const TIME_FORMAT: Intl.DateTimeFormatOptions = { month: 'short', day: 'numeric', year: 'numeric', hour: '2-digit', minute: '2-digit' };

/** The signed-in account's reports from this laptop, with their delivery status. */
export function ReportHistory() {
  const flags = useBusyFlags();
  const withdraw = useFlagAction('accountMutation');
  const [open, setOpen] = useState(false);
  const [receipts, setReceipts] = useState<ReportReceipt[]>([]);
  const [loading, setLoading] = useState(false);
  // One error line: a read clears whatever the last read or delete left.
  const [error, setError] = useState<string | null>(null);
  const [confirming, setConfirming] = useState<string | null>(null);
  const entries = useRef(new Map<string, HTMLElement>());
  const confirmButton = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (confirming) confirmButton.current?.focus();
  }, [confirming]);

  const load = async () => {
    setLoading(true);
    setError(null);
    try {
      setReceipts(await reportList());
    } catch (failure) {
      setError(errorText(failure));
    } finally {
      setLoading(false);
    }
  };

  const confirm = (id: string) =>
    void withdraw.run(async () => {
      setError(null);
      try {
        await reportDelete({ id });
      } catch (failure) {
        setError(errorText(failure));
        return;
      }
      setConfirming(null);
      await load();
      entries.current.get(id)?.focus();
    });

  const keep = (id: string) => {
    entries.current.get(id)?.focus();
    setConfirming(null);
  };

  const deleting = withdraw.busy;
  return (
    <div className="reports">
      <button
        type="button"
        className="reports__toggle link-button"
        aria-expanded={open}
        onClick={() => {
          setOpen(!open);
          if (!open) void load();
        }}
      >
        <span aria-hidden="true">{open ? '⌄' : '›'}</span> Recent reports
      </button>
      {open && (
        <div className="reports__list">
          <LinkButton disabled={loading || deleting} onClick={() => void load()}>
            Refresh status
          </LinkButton>
          {loading && <p role="status">Reading reports…</p>}
          {!loading && !error && receipts.length === 0 && <p>No recent reports.</p>}
          {error && (
            <ErrorLine>
              {error}
            </ErrorLine>
          )}
          {receipts.map((receipt) => {
            const received = receipt.status === 'received';
            const at = new Date(receipt.created_at);
            return (
              <div
                key={receipt.id}
                role="group"
                aria-label={ORIGIN_LABEL[receipt.origin]}
                tabIndex={-1}
                className="reports__entry"
                ref={(element) => {
                  if (element) entries.current.set(receipt.id, element);
                  else entries.current.delete(receipt.id);
                }}
              >
                <span className="reports__origin">{ORIGIN_LABEL[receipt.origin]}</span>{' '}
                <time dateTime={at.toISOString()}>{at.toLocaleString(undefined, TIME_FORMAT)}</time>
                <p className="reports__status">{STATUS_TEXT[receipt.status]}</p>
                <ReportReference id={receipt.id} />
                {WITHDRAWABLE.includes(receipt.status) &&
                  (confirming === receipt.id ? (
                    <Confirm
                      label={received ? 'Confirm deletion' : 'Confirm cancellation'}
                      disabled={deleting || flags.updateInstall}
                      cancelDisabled={deleting}
                      cancelLabel="Keep report"
                      confirmRef={confirmButton}
                      onConfirm={() => confirm(receipt.id)}
                      onCancel={() => keep(receipt.id)}
                    >
                      Remove stored data and stop unsent notifications? Emails already sent cannot be recalled.
                    </Confirm>
                  ) : (
                    <LinkButton disabled={deleting || flags.updateInstall} onClick={() => setConfirming(receipt.id)}>
                      {received ? 'Delete report' : 'Cancel report'}
                    </LinkButton>
                  ))}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
