import type { Nudge } from './nudges';

/** One observation about the set, with a way to put it away. */
export function NoticedNudge({ nudge, onDismiss }: { nudge: Nudge; onDismiss: (id: string) => void }) {
  return (
    <div className="card__noticed" role="status">
      <span className="card__noticed-rule" aria-hidden="true" />
      <div className="card__noticed-body">
        <span className="card__label">Noticed</span>
        <p className="card__noticed-text">{nudge.text}</p>
      </div>
      <button type="button" className="card__dismiss" title="Dismiss" aria-label="Dismiss" onClick={() => onDismiss(nudge.id)}>
        ×
      </button>
    </div>
  );
}
