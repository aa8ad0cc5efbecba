import { LinkButton } from '../../shared/controls/LinkButton';
import { useState } from 'react';

/** Copies a report's id; when the clipboard refuses, shows it for copying by hand. */
export function ReportReference({ id }: { id: string }) {
  const [copied, setCopied] = useState(false);
  const [failed, setFailed] = useState(false);
  const copy = () =>
    Promise.resolve()
      .then(() => navigator.clipboard.writeText(id))
      .then(
      () => {
        setCopied(true);
        setFailed(false);
      },
      () => {
        setCopied(false);
        setFailed(true);
      },
    );
  return (
    <span className="report-reference">
      <LinkButton onClick={() => void copy()}>
        {copied ? 'Copied' : 'Copy reference'}
      </LinkButton>
      {failed && (
        <span role="status" className="report-reference__manual selectable">
          {' '}Copy this reference: <span className="report-reference__id">{id}</span>
        </span>
      )}
    </span>
  );
}
