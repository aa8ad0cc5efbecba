import type { Ref } from 'react';
import { DRAG_SELF } from '../shared/controls/dragMarks';
import type { PillState } from './views';

/**
 * The small dot that floats over Live while the producer works. Its body
 * drags the window from its own box; a click (no movement) opens the card.
 */
export function PillView({ state, onClick, bodyRef }: { state: PillState; onClick: (byKeyboard: boolean) => void; bodyRef?: Ref<HTMLDivElement> }) {
  const label = state === 'disconnected' ? 'Not connected to Live' : 'Kelvara';
  return (
    <div className={`pill pill--${state}`}>
      <div
        className="pill__body"
        ref={bodyRef}
        {...DRAG_SELF}
        role="button"
        tabIndex={0}
        title={label}
        aria-label={state === 'disconnected' ? 'Open Kelvara, not connected to Live' : 'Open Kelvara'}
        onClick={() => onClick(false)}
        onKeyDown={(event) => {
          if (event.key !== 'Enter' && event.key !== ' ') return;
          event.preventDefault();
          onClick(true);
        }}
      >
        <span className="pill__dot" />
      </div>
    </div>
  );
}
