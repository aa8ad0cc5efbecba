// At a quit the window puts a fence key behind the keys typed before it. The
// window hands keys to the page one at a time and in order, so once the fence
// has come every key typed before the quit has reached the page, however slow
// the page or the machine. The fence is F24 with Control, Shift, Alt and Meta
// held, which no keyboard sends (src/window/gtk/web_view.cpp).

const F24_KEY_CODE = 135;

export function isKeyFence(event: KeyboardEvent): boolean {
  return (
    event.keyCode === F24_KEY_CODE && event.ctrlKey && event.shiftKey && event.altKey && event.metaKey
  );
}

export interface KeyFenceTiming {
  setTimer(callback: () => void, ms: number): unknown;
  clearTimer(timer: unknown): void;
}

const BROWSER_TIMING: KeyFenceTiming = {
  setTimer: (callback, ms) => setTimeout(callback, ms),
  clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
};

export interface KeyFenceWatch {
  /** Resolves once the fence has come (before or after the call), or after `atMostMs`. */
  passed(atMostMs: number): Promise<void>;
  stop(): void;
}

/**
 * Watches for the fence on `target` (the window, so that it is seen first)
 * and keeps it from every other handler: it is no key of the producer's.
 */
export function watchKeyFence(target: EventTarget, timing: KeyFenceTiming = BROWSER_TIMING): KeyFenceWatch {
  let seen = false;
  let waiting: (() => void)[] = [];
  const onKey = (event: Event) => {
    if (!isKeyFence(event as KeyboardEvent)) return;
    event.preventDefault();
    event.stopImmediatePropagation();
    seen = true;
    for (const resolve of waiting) resolve();
    waiting = [];
  };
  target.addEventListener('keydown', onKey, true);
  return {
    passed(atMostMs) {
      if (seen) return Promise.resolve();
      return new Promise((resolve) => {
        const done = () => {
          timing.clearTimer(timer);
          waiting = waiting.filter((other) => other !== done);
          resolve();
        };
        waiting.push(done);
        const timer = timing.setTimer(done, atMostMs);
      });
    },
    stop() {
      target.removeEventListener('keydown', onKey, true);
    },
  };
}
