import { DRAG_SELF } from '../dragMarks';
import type { PillState } from './views';

export interface PillViewProps {
  state: PillState;
  onClick: () => void;
}

const STATE_LABELS: Record<PillState, string> = {
  disconnected: 'not connected to Live',
  thinking: 'answering',
  unread: 'new answer',
  idle: 'idle',
};

/**
 * The small dot that floats over Live while the card is collapsed. The body
 * drags the window by itself; a press that does not move is a click.
 */
export function PillView({ state, onClick }: PillViewProps) {
  return (
    <div className={`pill pill--${state}`}>
      <button
        type="button"
        className="pill__body"
        {...DRAG_SELF}
        title={state === 'disconnected' ? 'Not connected to Live' : 'Kelvara'}
        aria-label={`Open Kelvara (${STATE_LABELS[state]})`}
        onClick={onClick}
      >
        <span className="pill__dot" aria-hidden="true" />
      </button>
    </div>
  );
}
