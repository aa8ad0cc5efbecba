import { useEffect, useState } from 'react';
import { listenMenuSettings } from './bridge/events';
import { BrandMark } from './brand/BrandMark';

/**
 * The page's top component: for now the card frame with its draggable header
 * and an empty content area that the views fill.
 */
export function PageRoot() {
  const [settingsOpen, setSettingsOpen] = useState(false);

  useEffect(() => listenMenuSettings(() => setSettingsOpen(true)), []);

  return (
    <div className="card">
      <header className="card-header" data-drag-region>
        <BrandMark />
        <span className="card-title">Kelvara</span>
      </header>
      <main className="card-content">
        <section className="advanced" aria-label="Settings" hidden={!settingsOpen} />
      </main>
    </div>
  );
}
