// At a quit the window puts a fence key behind the keys typed before it. The
// window hands keys to the page one at a time and in order, so once the fence
// has come every key typed before the quit has reached the page, however slow
// the page or the machine. The fence is F24 with Control, Shift, Alt and Meta
// held, which no keyboard sends (src/window/gtk/web_view.cpp).
//
// While the keys before it are still coming, the wait for the fence goes on:
// it ends only once none has come for a while, or at a hard bound (both the
// window's, sent with the quit).
//
// The window sends the fence outside a quit too: a click that came while keys
// still waited is held until the page says the fence has come, so that it
// reaches the page after those keys. Every fence is told of as it comes.

const F24_KEY_CODE = 135;

export function isKeyFence(event: KeyboardEvent): boolean {
  return (
    event.keyCode === F24_KEY_CODE && event.ctrlKey && event.shiftKey && event.altKey && event.metaKey
  );
}

export interface KeyFenceTiming {
  now(): number;
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

const BROWSER_TIMING: KeyFenceTiming = {
  now: () => performance.now(),
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

/** When a wait for the fence gives up on it. */
export interface KeyWaitBounds {
  /** No key has reached the page for this long, counted from the last one it took (or from the wait's start). */
  quietMs: number;
  /** This long after the wait began, whether keys still come or not. */
  atMostMs: number;
}

export interface KeyFenceWatch {
  /**
   * Resolves once the fence has come (before or after the call), or as
   * `bounds` say; `keyTaken` hears of every key that reaches the page meanwhile.
   */
  passed(bounds: KeyWaitBounds, keyTaken?: () => void): Promise<void>;
  stop(): void;
}

// A key's press and its release each reach the page on their own turn.
const KEY_EVENTS = ['keydown', 'keyup'] as const;

/**
 * Watches for the fence on `target` (the window, so that it is seen first)
 * and keeps it from every other handler: it is no key of the producer's.
 * `fenceCame` hears of each fence as it comes, quit or not.
 */
export function watchKeyFence(
  target: EventTarget,
  timing: KeyFenceTiming = BROWSER_TIMING,
  fenceCame: () => void = () => {},
): KeyFenceWatch {
  let seen = false;
  let lastKeyAt = -Infinity;
  // The waits under way: each hears of the fence and of every key.
  const waits = new Set<{ end(): void; keyTaken(): void }>();
  const onKey = (event: Event) => {
    if (event.type === 'keydown' && isKeyFence(event as KeyboardEvent)) {
      event.preventDefault();
      event.stopImmediatePropagation();
      seen = true;
      for (const wait of [...waits]) wait.end();
      fenceCame();
      return;
    }
    lastKeyAt = timing.now();
    for (const wait of [...waits]) wait.keyTaken();
  };
  for (const kind of KEY_EVENTS) target.addEventListener(kind, onKey, true);
  return {
    passed(bounds, keyTaken = () => {}) {
      if (seen) return Promise.resolve();
      const startedAt = timing.now();
      return new Promise((resolve) => {
        let timer: unknown;
        const wait = {
          end: () => {
            timing.clearTimer(timer);
            waits.delete(wait);
            resolve();
          },
          keyTaken,
        };
        // The timer is not moved for each key: when it fires it looks at the
        // last key and, if the keys still come, waits again until the quiet
        // time after it.
        const check = () => {
          const now = timing.now();
          const endsAt = Math.min(startedAt + bounds.atMostMs, Math.max(lastKeyAt, startedAt) + bounds.quietMs);
          if (now >= endsAt) wait.end();
          else timer = timing.setTimer(check, endsAt - now);
        };
        waits.add(wait);
        check();
      });
    },
    stop() {
      for (const kind of KEY_EVENTS) target.removeEventListener(kind, onKey, true);
    },
  };
}
