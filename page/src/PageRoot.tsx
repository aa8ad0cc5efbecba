import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AccountStore } from './account/accountStore';
import { useAccount } from './account/useAccount';
import { loadThread, saveThread, setWindowMode, snapshot } from './bridge/commands';
import { listenLiveDeltas, listenMenuSettings, readDeltaBatch } from './bridge/events';
import { CardController } from './card/cardController';
import { ChatCard } from './card/ChatCard';
import { ConnectionBanner } from './banner/ConnectionBanner';
import { DRAG_EXCLUDED, DRAG_REGION } from './dragMarks';
import { LiveMirror } from './live/liveMirror';
import { useLiveMirror } from './live/useLiveMirror';
import { AccountNotice } from './root/AccountNotice';
import { CardHeader } from './root/CardHeader';
import { PillView } from './root/PillView';
import { SettingsStandIn } from './root/SettingsStandIn';
import { CARD_MAX_HEIGHT, measureView, nextView, pillState, shownView, windowModeFor, type Measurement, type ViewEvent, type ViewName } from './root/views';
import { createBusyFlags } from './threads/busyFlags';
import { BusyFlagsContext } from './threads/busyFlagsContext';
import { ThreadSaveQueue } from './threads/saveQueue';

interface CardSignalHandlers {
  turnRunning(running: boolean): void;
  answerArrived(): void;
}

/** The chat card tells the root about its turns through these; the root connects its state. */
class CardSignals implements CardSignalHandlers {
  private handlers: CardSignalHandlers = { turnRunning: () => {}, answerArrived: () => {} };

  connect(handlers: CardSignalHandlers): () => void {
    this.handlers = handlers;
    return () => {
      if (this.handlers === handlers) this.handlers = { turnRunning: () => {}, answerArrived: () => {} };
    };
  }

  turnRunning(running: boolean): void {
    this.handlers.turnRunning(running);
  }

  answerArrived(): void {
    this.handlers.answerArrived();
  }
}

/** The page-wide holders, made once with the page. */
function makeStores() {
  const signals = new CardSignals();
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
    turnRunning: (running) => signals.turnRunning(running),
    answerArrived: () => signals.answerArrived(),
  });
  return { signals, flags, account, queue, mirror, card };
}

/**
 * The page's top component: owns the shared stores and the picture of the
 * Live set, chooses the view (the card or the pill) and sizes the window.
 */
export function PageRoot() {
  const [stores] = useState(makeStores);
  const [machine, setMachine] = useState<ViewName>('card');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [turnRunning, setTurnRunning] = useState(false);
  const [unread, setUnread] = useState(false);
  const [measurement, setMeasurement] = useState<Measurement | null>(null);
  const lastApplied = useRef<ViewName | null>(null);
  const cardBox = useRef<HTMLDivElement>(null);
  const { live, lastSeen, connected } = useLiveMirror(stores.mirror);
  const { view: account } = useAccount(stores.account);
  const shown = shownView(machine, settingsOpen, false);
  const dispatch = (event: ViewEvent) => setMachine((current) => nextView(current, event));

  // What the handlers below read of the latest render.
  const latest = useRef({ shown, settingsOpen });
  useLayoutEffect(() => {
    latest.current = { shown, settingsOpen };
  });

  useEffect(
    () =>
      stores.signals.connect({
        turnRunning: setTurnRunning,
        answerArrived: () => {
          if (latest.current.shown !== 'card') setUnread(true);
        },
      }),
    [stores],
  );

  useEffect(
    () =>
      listenMenuSettings(() => {
        setSettingsOpen(true);
        dispatch('settings_opened');
      }),
    [],
  );

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A field or menu that used Escape for itself has said so.
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (latest.current.settingsOpen) setSettingsOpen(false);
      else dispatch('escape');
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, []);

  useEffect(() => {
    void stores.account.refresh();
    const onFocus = () => {
      if (stores.account.refreshesOnFocus()) void stores.account.refresh();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [stores]);

  useEffect(() => {
    document.documentElement.style.setProperty('--card-max-height', `${CARD_MAX_HEIGHT}px`);
  }, []);

  // The shown view's own box decides the window's height; the card follows its content.
  useLayoutEffect(() => {
    const measure = () => {
      const next = measureView(shown, cardBox.current?.getBoundingClientRect().height ?? 0);
      setMeasurement((current) => (current && next && current.view === next.view && current.height === next.height ? current : next));
    };
    measure();
    if (shown !== 'card' || !cardBox.current || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(cardBox.current);
    return () => observer.disconnect();
  }, [shown]);

  useEffect(() => {
    const mode = windowModeFor(shown, measurement, lastApplied.current);
    if (mode === null) return;
    lastApplied.current = shown;
    setWindowMode(mode).catch((error: unknown) => console.error('failed to apply window mode', error));
  }, [shown, measurement]);

  if (shown === 'card' && !settingsOpen && unread) setUnread(false);

  const withoutAccess = account === null || account.access === 'signed_out' || account.access === 'revoked';
  const version = typeof live.scriptVersion === 'number' ? live.scriptVersion : null;
  // Collapsing closes Settings too: Settings open would keep the card shown.
  const collapse = () => {
    setSettingsOpen(false);
    dispatch('chevron_closed');
  };
  return (
    <BusyFlagsContext.Provider value={stores.flags}>
      <div className="page-views">
        <div className={shown === 'card' ? 'card-slot' : 'card-slot card-slot--hidden'}>
          <div className="card" ref={cardBox} {...DRAG_REGION}>
            <CardHeader connected={connected} showLive={!withoutAccess} onCollapse={collapse} />
            <main className="card-content">
              <div className="card__settings" hidden={!settingsOpen} {...DRAG_EXCLUDED}>
                <SettingsStandIn open={settingsOpen} onClose={() => setSettingsOpen(false)} />
              </div>
              <div className={settingsOpen ? 'card__main card__main--hidden' : 'card__main'}>
                <AccountNotice account={stores.account} />
                {/* Without an account there is nothing to ask with, so Live's state is not the news. */}
                {!withoutAccess && <ConnectionBanner lastSeen={lastSeen} version={version} />}
                <div className={connected || withoutAccess ? 'card__conversation' : 'card__conversation card__conversation--hidden'}>
                  <ChatCard
                    controller={stores.card}
                    live={live}
                    connected={connected}
                    account={stores.account}
                    onOpenSettings={() => setSettingsOpen(true)}
                  />
                </div>
              </div>
            </main>
          </div>
        </div>
        {shown === 'pill' && (
          <PillView
            state={pillState(connected, unread, turnRunning)}
            onClick={() => {
              setUnread(false);
              dispatch('pill_clicked');
            }}
          />
        )}
      </div>
    </BusyFlagsContext.Provider>
  );
}
