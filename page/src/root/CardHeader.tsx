import { BrandMark } from '../brand/BrandMark';

export interface CardHeaderProps {
  connected: boolean;
  showLive: boolean;
  onCollapse: () => void;
}

export function CardHeader({ connected, showLive, onCollapse }: CardHeaderProps) {
  return (
    <header className="card__header">
      <BrandMark />
      <span className="card__title">Kelvara</span>
      {showLive && (
        <span
          className={connected ? 'card__label card__live' : 'card__label card__live card__live--error'}
          title={connected ? 'Connected to Live' : 'Not connected to Live'}
        >
          <span className={connected ? 'card__dot card__dot--ok' : 'card__dot card__dot--error'} aria-hidden="true" />
          Live
          <span className="visually-hidden">{connected ? ' connected' : ' not connected'}</span>
        </span>
      )}
      <button type="button" className="card__chevron" title="Collapse" aria-label="Collapse" onClick={onCollapse}>
        ⌄
      </button>
    </header>
  );
}
