import { useEffect, useLayoutEffect, useRef, useState } from 'react';
import { AccountStore } from './features/account/accountStore';
import {
  keyFencePassed,
  loadThread,
  pointerPressSeen,
  quitReady,
  quitWaiting,
  saveThread,
  snapshot,
} from './shared/bridge/commands';
import { listenAppQuit, listenLiveDeltas, listenMenuSettings, readDeltaBatch } from './shared/bridge/events';
import { CardController } from './features/card/cardController';
import { LiveMirror } from './shared/live/liveMirror';
import { useLiveMirror } from './shared/live/useLiveMirror';
import { EMPTY_NUDGES, dismissNudge, unnamedTracksNudge, updateNudges } from './features/banner/nudges';
import { CardShell } from './app/CardShell';
import { PillView } from './app/PillView';
import { ExperienceStore } from './features/setup/experienceStore';
import { SetupScreen } from './features/setup/SetupScreen';
import { useSetupFlow } from './features/setup/useSetupFlow';
import { useObservable } from './shared/stores/observable';
import { UpdateStore, nativeUpdateCommands } from './features/updates/updateStore';
import { nextView, pillState, shownView, type ViewEvent, type ViewName } from './app/views';
import { useViewFocus } from './app/useViewFocus';
import { useWindowSizing } from './app/useWindowSizing';
import { createBusyFlags } from './shared/busy/busyFlags';
import { BusyFlagsContext } from './shared/busy/busyFlagsContext';
import { ThreadSaveQueue } from './features/card/saveQueue';
import { quitAfterSaves } from './features/card/quitSaves';
import { watchInput } from './shared/browser/quietInput';
import { watchKeyFence } from './shared/browser/keyFence';
import { tellPresses } from './shared/browser/pressesSeen';
import { keepFocusThroughQuit } from './shared/browser/keepFocus';

// At a quit, the keys typed just before it are waited for: until the window's
// fence behind them has come, or (where the window could not fence them) until
// none has come for this quiet time. The window bounds both waits: it sends
// how long after the last key, and how long after the quit at most.
const QUIT_UNFENCED_QUIET_MS = 300;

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
  const updates = new UpdateStore(flags, nativeUpdateCommands(queue));
  const experience = new ExperienceStore(flags);
  // (The build draws the first view without a document.)
  const input = typeof document === 'undefined' ? null : watchInput(document);
  // Each fence is answered: a click the window holds behind the keys waits for it.
  const fence =
    typeof window === 'undefined'
      ? null
      : watchKeyFence(window, undefined, () => {
          keyFencePassed().catch((error: unknown) => console.error('the window did not hear of the key fence', error));
        });
  // Each press too: keys typed right after a click wait for it.
  if (typeof window !== 'undefined')
    tellPresses(window, () => {
      pointerPressSeen().catch((error: unknown) => console.error('the window did not hear of the press', error));
    });
  const quit = quitAfterSaves({
    keepFocus: () => {
      if (typeof window !== 'undefined') keepFocusThroughQuit(window);
    },
    inputSettled: ({ keysFenced, keysQuietMs, keysWithinMs }, keyTaken) =>
      (keysFenced
        ? fence?.passed({ quietMs: keysQuietMs, atMostMs: keysWithinMs }, keyTaken)
        : input?.quiet(QUIT_UNFENCED_QUIET_MS, keysWithinMs)) ?? Promise.resolve(),
    flushDrafts: card.flushDrafts,
    closeSaves: (closed) => queue.closeSaves(closed),
    waitForSaves: () => queue.waitForSaves(),
    quitReady,
    quitWaiting,
    now: () => performance.now(),
    logFailure: (message, error) => console.error(message, error),
  });
  return { signals, flags, account, queue, mirror, card, updates, experience, quit };
}

/**
 * The page's top component: owns the shared stores and the picture of the
 * Live set, chooses the view (the card or the pill); `useViewFocus` moves
 * the keyboard with the view and `useWindowSizing` sizes the window.
 */
export function PageRoot() {
  const [stores] = useState(makeStores);
  const [machine, setMachine] = useState<ViewName>('card');
  const [settingsOpen, setSettingsOpen] = useState(false);
  const [turnRunning, setTurnRunning] = useState(false);
  const [unread, setUnread] = useState(false);
  const { live, connected } = useLiveMirror(stores.mirror);
  const { view: account } = useObservable(stores.account);
  const { experience } = useObservable(stores.experience);
  const setup = useSetupFlow(live, connected, account, experience);
  const shown = shownView(machine, settingsOpen, setup.needed);
  const [setupWasNeeded, setSetupWasNeeded] = useState<boolean | null>(null);
  const dispatch = (event: ViewEvent) => setMachine((current) => nextView(current, event));

  const focus = useViewFocus(shown);
  const { targets } = focus;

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

  // The nudge follows every change of the set; one that appears while the
  // card is away marks the pill unread.
  const [nudges, setNudges] = useState(EMPTY_NUDGES);
  const heldNudges = useRef(EMPTY_NUDGES);
  useEffect(
    () =>
      stores.mirror.subscribe(() => {
        const held = heldNudges.current;
        const next = updateNudges(held, unnamedTracksNudge(stores.mirror.getState().live), Date.now());
        if (next === held) return;
        heldNudges.current = next;
        setNudges(next);
        if (next.current !== null && held.current === null && latest.current.shown !== 'card') setUnread(true);
      }),
    [stores],
  );
  const dismiss = (id: string) => {
    heldNudges.current = dismissNudge(heldNudges.current, id);
    setNudges(heldNudges.current);
  };

  useEffect(
    () =>
      listenMenuSettings(() => {
        setSettingsOpen(true);
        dispatch('settings_opened');
      }),
    [],
  );

  useEffect(() => listenAppQuit((quit) => void stores.quit(quit)), [stores]);

  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      // A field or menu that used Escape for itself has said so.
      if (event.key !== 'Escape' || event.defaultPrevented) return;
      if (latest.current.settingsOpen) setSettingsOpen(false);
      else {
        focus.folding(true);
        dispatch('escape');
      }
    };
    document.addEventListener('keydown', onKey);
    return () => document.removeEventListener('keydown', onKey);
  }, [focus]);

  // Each store's first read, once with the page.
  useEffect(() => {
    void stores.updates.check();
    void stores.experience.load();
  }, [stores]);

  useEffect(() => {
    void stores.account.refresh();
    const onFocus = () => {
      if (stores.account.refreshesOnFocus()) void stores.account.refresh();
    };
    window.addEventListener('focus', onFocus);
    return () => window.removeEventListener('focus', onFocus);
  }, [stores]);

  useWindowSizing(shown, targets.card, setup.starting);

  if (shown === 'card' && !settingsOpen && unread) setUnread(false);
  // The machine follows whether setup is needed: into "setup", or out of it.
  if (setupWasNeeded !== setup.needed) {
    setSetupWasNeeded(setup.needed);
    setMachine((current) => (setup.needed ? 'setup' : nextView(current, 'setup_finished')));
  }

  // Settings open keeps the card shown, so the chevron is off meanwhile: the
  // machine must not fold to a pill that nothing on screen shows.
  const collapse = () => {
    if (latest.current.settingsOpen) return;
    focus.folding(document.activeElement?.matches(':focus-visible') ?? false);
    dispatch('chevron_closed');
  };
  return (
    <BusyFlagsContext.Provider value={stores.flags}>
      <div className={setup.starting ? 'page-views page-views--starting' : 'page-views'}>
        {/* Settings over setup only hides it: what was typed there stays. */}
        {setup.needed && (
          <div hidden={shown !== 'setup'}>
            <SetupScreen
              account={stores.account}
              experience={stores.experience}
              step={setup.step}
              folder={setup.folder}
              trackNames={setup.trackNames}
              installedTo={setup.installedTo}
              onInstalled={setup.installed}
              onExit={setup.override ? setup.exit : undefined}
            />
          </div>
        )}
        <div className={shown === 'card' ? 'card-slot' : 'card-slot card-slot--hidden'}>
          <CardShell
            boxRef={targets.card}
            chevronRef={targets.chevron}
            questionRef={targets.question}
            controller={stores.card}
            account={stores.account}
            experience={stores.experience}
            updates={stores.updates}
            visible={shown === 'card'}
            live={live}
            lastSeen={stores.mirror.lastSeen}
            connected={connected}
            nudge={nudges.current}
            settingsOpen={settingsOpen}
            onOpenSettings={() => setSettingsOpen(true)}
            onCloseSettings={() => setSettingsOpen(false)}
            onCollapse={collapse}
            onShowSetup={setup.showStep}
            onDismissNudge={dismiss}
          />
        </div>
        {shown === 'pill' && (
          <PillView
            bodyRef={targets.pill}
            state={pillState(connected, unread, turnRunning)}
            onClick={(byKeyboard) => {
              focus.opening(!byKeyboard);
              setUnread(false);
              dispatch('pill_clicked');
            }}
          />
        )}
      </div>
    </BusyFlagsContext.Provider>
  );
}
