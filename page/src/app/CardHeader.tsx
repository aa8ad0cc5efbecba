import type { MouseEvent, Ref } from 'react';
import { BrandMark } from '../shared/brand/BrandMark';
import { openAppMenu } from '../shared/bridge/commands';
import { DRAG_REGION } from '../shared/controls/dragMarks';

/** The application menu, as the desktop draws it, at a point of the page. */
function openMenuAt(x: number, y: number) {
  openAppMenu({ x: Math.round(x), y: Math.round(y) }).catch((error: unknown) => console.error('failed to open the menu', error));
}

interface CardHeaderProps {
  connected: boolean;
  showLive: boolean;
  /** Absent while the card cannot fold (Settings is open). */
  onCollapse?: () => void;
  chevronRef?: Ref<HTMLButtonElement>;
}

export function CardHeader({ connected, showLive, onCollapse, chevronRef }: CardHeaderProps) {
  // A frameless window has no menu bar: the header offers the menu instead.
  const openBelow = (event: MouseEvent<HTMLButtonElement>) => {
    const box = event.currentTarget.getBoundingClientRect();
    openMenuAt(box.left, box.bottom);
  };
  return (
    <header
      className="card__header"
      {...DRAG_REGION}
      onContextMenu={(event) => {
        event.preventDefault();
        openMenuAt(event.clientX, event.clientY);
      }}
    >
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
      <button type="button" className="card__menu" title="Menu" aria-label="Menu" aria-haspopup="menu" onClick={openBelow}>
        ☰
      </button>
      <button type="button" ref={chevronRef} className="card__chevron" title="Collapse" aria-label="Collapse" disabled={!onCollapse} onClick={onCollapse}>
        ⌄
      </button>
    </header>
  );
}
