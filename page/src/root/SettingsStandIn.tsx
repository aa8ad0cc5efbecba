import { useEffect, useRef } from 'react';
import { APP_VERSION } from '../appValues';

/** Settings until its panel is built: what it is, and the way back. */
export function SettingsStandIn({ open, onClose }: { open: boolean; onClose: () => void }) {
  const close = useRef<HTMLButtonElement>(null);
  useEffect(() => {
    if (open) close.current?.focus();
  }, [open]);
  return (
    <section className="advanced" aria-labelledby="settings-title" hidden={!open}>
      <h2 id="settings-title" className="advanced__title">
        Settings
      </h2>
      <p className="advanced__footer">Kelvara {APP_VERSION}</p>
      <button ref={close} type="button" className="advanced__button" onClick={onClose}>
        Done
      </button>
    </section>
  );
}
