// The page's part of quitting: whatever way the producer leaves, what they
// typed is on disk before the application is told it may end.

import type { AppQuit } from '../../shared/bridge/events';

export interface QuitSteps {
  /** The window hides at the quit: from now on the page's fields keep what they hold and their focus. */
  keepFocus(): void;
  /**
   * Resolves once the keys typed before the quit have reached the page (or
   * the window's bounds say to give up on them); `keyTaken` hears of each
   * key that reaches the page meanwhile.
   */
  inputSettled(quit: AppQuit, keyTaken: () => void): Promise<void>;
  /** Hands every field's unsaved text to its store, which asks for its save. */
  flushDrafts(): void;
  closeSaves(closed: boolean): void;
  /** Each set's latest save, with its tries; fails when one never went through. */
  waitForSaves(): Promise<void>;
  /** Tells the application the page is done. */
  quitReady(): Promise<unknown>;
  /** Tells the application the page is still taking keys typed before the quit: its wait starts again. */
  quitWaiting(): Promise<unknown>;
  now(): number;
  logFailure(message: string, error: unknown): void;
}

// While keys still come, the window hears of them at most this often: it
// waits several seconds after the last word, so one a second is plenty, and a
// message per key would slow the keys behind it.
const KEYS_TOLD_EVERY_MS = 1_000;

/**
 * The answer to the application's quit event. It always ends with
 * `quitReady`, saved or not: the application would end anyway after its own
 * bound, and the producer should not wait for it. A second event while one
 * runs joins it.
 */
export function quitAfterSaves(steps: QuitSteps): (quit: AppQuit) => Promise<void> {
  let running: Promise<void> | null = null;
  const run = async (quit: AppQuit) => {
    steps.keepFocus();
    let toldAt = -Infinity;
    const keyTaken = () => {
      const now = steps.now();
      if (now - toldAt < KEYS_TOLD_EVERY_MS) return;
      toldAt = now;
      steps.quitWaiting().catch((error: unknown) => steps.logFailure('the application did not hear of the keys', error));
    };
    await steps.inputSettled(quit, keyTaken);
    try {
      steps.flushDrafts();
    } catch (error) {
      steps.logFailure('failed to keep the typed text before quitting', error);
    }
    steps.closeSaves(true);
    try {
      await steps.waitForSaves();
    } catch (error) {
      steps.logFailure('a thread was not saved before quitting', error);
    }
    try {
      await steps.quitReady();
    } catch (error) {
      steps.logFailure('the application did not take the quit answer', error);
    }
  };
  return (quit) => {
    running ??= run(quit).finally(() => {
      running = null;
    });
    return running;
  };
}
