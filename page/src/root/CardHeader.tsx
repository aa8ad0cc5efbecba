import { BrandMark } from '../brand/BrandMark';
import { DRAG_REGION } from '../dragMarks';

/** `onCollapse` is absent while the card cannot fold (Settings is open). */
export function CardHeader({ connected, showLive, onCollapse }: { connected: boolean; showLive: boolean; onCollapse?: () => void }) {
  return (
    <header className="card__header" {...DRAG_REGION}>
      <BrandMark />
      <span className="card-title">Kelvara</span>
      {showLive && (
        <span
          className={connected ? 'card__label card__live' : 'card__label card__live card__live--error'}
          title={connected ? 'Connected to Live' : 'Not connected to Live'}
        >
          <span className={connected ? 'card__dot card__dot--ok' : 'card__dot card__dot--error'} /> Live
        </span>
      )}
      <button type="button" className="card__chevron" title="Collapse" aria-label="Collapse" disabled={!onCollapse} onClick={onCollapse}>
        ⌄
      </button>
    </header>
  );
}
