import { useCallback, useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AccountStore } from './account/accountStore';
import { connectorStatus, loadThread, saveThread, setWindowMode, snapshot } from './bridge/commands';
import { listenLiveDeltas, listenMenuSettings, readDeltaBatch } from './bridge/events';
import { CardController } from './card/cardController';
import { LiveMirror } from './live/liveMirror';
import { useLiveMirror } from './live/useLiveMirror';
import { CardShell } from './root/CardShell';
import { PillView } from './root/PillView';
import { CARD_MAX_HEIGHT, measure, nextView, pillState, shownView, windowModeFor, type Measurement, type View, type ViewEvent } from './root/views';
import { createBusyFlags } from './threads/busyFlags';
import { BusyFlagsContext } from './threads/busyFlagsContext';
import { ThreadSaveQueue } from './threads/saveQueue';

interface CardListener {
  turnRunning(running: boolean): void;
  answerArrived(): void;
}

/** How the card tells the root about its turns; the root listens while mounted. */
class CardSignals {
  private listener: CardListener | null = null;

  connect(listener: CardListener): () => void {
    this.listener = listener;
    return () => {
      if (this.listener === listener) this.listener = null;
    };
  }

  turnRunning(running: boolean): void {
    this.listener?.turnRunning(running);
  }

  answerArrived(): void {
    this.listener?.answerArrived();
  }
}

const logFailure = (message: string, error: unknown) => console.error(message, error);

/** The page-wide holders, made once with the page. */
function makeStores() {
  const flags = createBusyFlags();
  const account = new AccountStore();
  const queue = new ThreadSaveQueue({ saveThread, loadThread });
  const mirror = new LiveMirror({
    listenDeltas: listenLiveDeltas,
    snapshot: () => snapshot().then(readDeltaBatch),
    now: Date.now,
    logFailure,
  });
  const signals = new CardSignals();
  const card = new CardController({
    queue,
    flags,
    account,
    now: Date.now,
    setTimer: (callback, ms) => setTimeout(callback, ms),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    logFailure,
    turnRunning: (running) => signals.turnRunning(running),
    answerArrived: () => signals.answerArrived(),
  });
  return { flags, account, queue, mirror, card, signals };
}

/** The card and the setup view take real typing; Escape elsewhere is the page's. */
function keepsEscape(event: KeyboardEvent): boolean {
  return event.defaultPrevented || event.isComposing;
}

/**
 * The page's top component: owns what the whole page shares, chooses the
 * shown view and sizes the one native window for it.
 */
export function PageRoot() {
  const [stores] = useState(makeStores);
  const { live, lastSeen, connected } = useLiveMirror(stores.mirror);
  const [machine, setMachine] = useState<View>('card');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [turnRunning, setTurnRunning] = useState(false);
  const [unread, setUnread] = useState(false);
  const [, setConnector] = useState<{ folder: string; installed: boolean | null }>({ folder: '', installed: null });
  const [measurement, setMeasurement] = useState<Measurement | null>(null);
  const cardSlot = useRef<HTMLDivElement>(null);
  const lastApplied = useRef<View | null>(null);

  // The connector setup flow decides this once it is part of the page.
  const setupNeeded = false;
  const shown = shownView(machine, settingsOpen, setupNeeded);
  const shownRef = useRef(shown);
  useEffect(() => {
    shownRef.current = shown;
  }, [shown]);

  const send = useCallback((event: ViewEvent) => setMachine((view) => nextView(view, event)), []);

  if (shown === 'card' && !settingsOpen && unread) setUnread(false);

  useEffect(
    () =>
      stores.signals.connect({
        turnRunning: setTurnRunning,
        answerArrived: () => {
          if (shownRef.current !== 'card') setUnread(true);
        },
      }),
    [stores],
  );

  // Entering setup sets the view; leaving it (and the first render) finishes setup.
  const [setupSeen, setSetupSeen] = useState<boolean | null>(null);
  if (setupSeen !== setupNeeded) {
    setSetupSeen(setupNeeded);
    setMachine((view) => (setupNeeded ? 'setup' : nextView(view, 'setup_finished')));
  }

  useEffect(
    () =>
      listenMenuSettings(() => {
        setSettingsOpen(true);
        send('settings_opened');
      }),
    [send],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (event.key !== 'Escape' || keepsEscape(event)) return;
      if (settingsOpen) setSettingsOpen(false);
      else send('escape');
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [settingsOpen, send]);

  useEffect(() => {
    let mounted = true;
    connectorStatus().then(
      (status) => mounted && setConnector({ folder: status.folder, installed: status.installed }),
      (error: unknown) => logFailure('failed to read connector status', error),
    );
    return () => {
      mounted = false;
    };
  }, []);

  useEffect(() => {
    void stores.account.refresh();
    const onFocus = () => {
      if (stores.account.refreshesOnFocus()) void stores.account.refresh();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [stores]);

  // The shown view's own box decides the window's height: the card with its
  // automatic height, never the page's full-height container.
  useLayoutEffect(() => {
    document.documentElement.style.setProperty('--card-max-height', `${CARD_MAX_HEIGHT}px`);
    const box = shown === 'card' ? cardSlot.current : null;
    const take = () => {
      const next = measure(shown, box ? box.getBoundingClientRect().height : 0);
      if (next === null) return;
      setMeasurement((held) => (held !== null && held.view === next.view && held.height === next.height ? held : next));
    };
    take();
    if (box === null || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(take);
    observer.observe(box);
    return () => observer.disconnect();
  }, [shown]);

  useEffect(() => {
    const mode = windowModeFor(shown, measurement, lastApplied.current);
    if (mode === null) return;
    lastApplied.current = shown;
    setWindowMode(mode).catch((error: unknown) => logFailure('failed to apply window mode', error));
  }, [shown, measurement]);

  const openSettings = useCallback(() => setSettingsOpen(true), []);
  const closeSettings = useCallback(() => setSettingsOpen(false), []);
  // Collapsing closes Settings too: Settings open would otherwise keep the card.
  const collapse = useCallback(() => {
    setSettingsOpen(false);
    send('chevron_closed');
  }, [send]);

  return (
    <BusyFlagsContext.Provider value={stores.flags}>
      <div className="page">
        <div ref={cardSlot} className={shown === 'card' ? 'card-slot' : 'card-slot card-slot--hidden'}>
          <CardShell
            account={stores.account}
            controller={stores.card}
            live={live}
            lastSeen={lastSeen}
            connected={connected}
            settingsOpen={settingsOpen}
            onOpenSettings={openSettings}
            onCloseSettings={closeSettings}
            onCollapse={collapse}
          />
        </div>
        {shown === 'pill' && (
          <PillView
            state={pillState(connected, unread, turnRunning)}
            onClick={() => {
              setUnread(false);
              send('pill_clicked');
            }}
          />
        )}
      </div>
    </BusyFlagsContext.Provider>
  );
}
