import { useRef, useState } from 'react';
import { ModalDialog } from '../../shared/controls/ModalDialog';
import { useObservable } from '../../shared/stores/observable';
import type { UpdateStore } from './updateStore';

/** Announces an available or downloaded update once per version, over the card. */
export function UpdateNotice({ updates, visible, onReview }: { updates: UpdateStore; visible: boolean; onReview(): void }) {
  const { view } = useObservable(updates);
  const [dismissed, setDismissed] = useState<string | null>(null);
  const notNow = useRef<HTMLButtonElement>(null);
  const version = view.version;
  const shown = visible && !!version && version !== dismissed && (view.phase === 'available' || view.phase === 'ready');
  if (!shown) return null;
  const dismiss = () => setDismissed(version);
  return (
    <ModalDialog className="update-notice" labelledBy="update-notice-title" describedBy="update-notice-detail" onCancel={dismiss} initialFocus={notNow}>
      <div className="update-notice__header">
        <h2 id="update-notice-title">Kelvara update</h2>
        <button type="button" className="update-notice__close" aria-label="Close update notification" onClick={dismiss}>
          ×
        </button>
      </div>
      <p id="update-notice-detail">
        Version {version} {view.phase === 'ready' ? 'is ready to install.' : 'is available.'}
      </p>
      <p className="update-notice__hint">Keep working and update later in Settings.</p>
      <div className="update-notice__actions">
        <button
          type="button"
          className="advanced__button advanced__button--primary"
          onClick={() => {
            dismiss();
            onReview();
          }}
        >
          Review update
        </button>
        <button ref={notNow} type="button" className="advanced__button" onClick={dismiss}>
          Not now
        </button>
      </div>
    </ModalDialog>
  );
}
