// Keys typed just before a quit may still be on their way to the page: the
// window hands them over one at a time, each once the page has taken the one
// before. Where the window could not put its fence behind them (keyFence.ts),
// whatever waits for the last of them (the quit's save of the typed text)
// waits until none has come for a moment, up to a bound.

export interface QuietInputTiming {
  now(): number;
  sleep(ms: number): Promise<void>;
}

const BROWSER_TIMING: QuietInputTiming = {
  now: () => performance.now(),
  sleep: (ms) => new Promise((resolve) => setTimeout(resolve, ms)),
};

export interface InputWatch {
  /** Resolves once no key or input has come for `quietMs`, or after `atMostMs`. */
  quiet(quietMs: number, atMostMs: number): Promise<void>;
  stop(): void;
}

/** Watches the keys and input events that reach `target`, before any handler can stop them. */
export function watchInput(target: EventTarget, timing: QuietInputTiming = BROWSER_TIMING): InputWatch {
  let lastInputAt = -Infinity;
  const seen = () => {
    lastInputAt = timing.now();
  };
  const kinds = ['keydown', 'keyup', 'input'] as const;
  for (const kind of kinds) target.addEventListener(kind, seen, true);
  return {
    async quiet(quietMs, atMostMs) {
      const giveUpAt = timing.now() + atMostMs;
      for (;;) {
        const now = timing.now();
        const quietFor = now - lastInputAt;
        if (quietFor >= quietMs || now >= giveUpAt) return;
        await timing.sleep(Math.min(quietMs - quietFor, giveUpAt - now));
      }
    },
    stop() {
      for (const kind of kinds) target.removeEventListener(kind, seen, true);
    },
  };
}
