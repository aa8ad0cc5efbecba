import { useEffect, useState } from 'react';
import { AccountStore } from './account/accountStore';
import { loadThread, saveThread, snapshot } from './bridge/commands';
import { listenLiveDeltas, listenMenuSettings, readDeltaBatch } from './bridge/events';
import { BrandMark } from './brand/BrandMark';
import { CardController } from './card/cardController';
import { ChatCard } from './card/ChatCard';
import { DRAG_REGION } from './dragMarks';
import { LiveMirror } from './live/liveMirror';
import { useLiveMirror } from './live/useLiveMirror';
import { createBusyFlags } from './threads/busyFlags';
import { BusyFlagsContext } from './threads/busyFlagsContext';
import { ThreadSaveQueue } from './threads/saveQueue';

/** The page-wide holders, made once with the page. */
function makeStores() {
  const flags = createBusyFlags();
  const account = new AccountStore();
  const queue = new ThreadSaveQueue({ saveThread, loadThread });
  const mirror = new LiveMirror({
    listenDeltas: listenLiveDeltas,
    snapshot: () => snapshot().then(readDeltaBatch),
    now: Date.now,
    logFailure: (message, error) => console.error(message, error),
  });
  const card = new CardController({
    queue,
    flags,
    account,
    now: Date.now,
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    logFailure: (message, error) => console.error(message, error),
    turnRunning: () => {},
    answerArrived: () => {},
  });
  return { flags, account, queue, mirror, card };
}

/**
 * The page's top component: the card frame with its draggable header and
 * the chat card over the page's picture of the Live set.
 */
export function PageRoot() {
  const [stores] = useState(makeStores);
  const [settingsOpen, setSettingsOpen] = useState(false);
  const { live, connected } = useLiveMirror(stores.mirror);

  useEffect(() => listenMenuSettings(() => setSettingsOpen(true)), []);
  useEffect(() => {
    void stores.account.refresh();
    const onFocus = () => {
      if (stores.account.refreshesOnFocus()) void stores.account.refresh();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [stores]);

  return (
    <BusyFlagsContext.Provider value={stores.flags}>
      <div className="card">
        <header className="card-header" {...DRAG_REGION}>
          <BrandMark />
          <span className="card-title">Kelvara</span>
        </header>
        <main className="card-content">
          <section className="advanced" aria-label="Settings" hidden={!settingsOpen} />
          <ChatCard
            controller={stores.card}
            live={live}
            connected={connected}
            account={stores.account}
            onOpenSettings={() => setSettingsOpen(true)}
          />
        </main>
      </div>
    </BusyFlagsContext.Provider>
  );
}
