// A chat card controller over the real save queue and the installed fake
// bridge, with switches that happen at the next turn of the event loop.
import type { AccountStore } from '../account/accountStore';
import { loadThread, saveThread } from '../bridge/commands';
import { CardController, type CardEnvironment } from '../card/cardController';
import { createBusyFlags } from '../threads/busyFlags';
import { ThreadSaveQueue } from '../threads/saveQueue';

export function makeCardController(account: AccountStore, overrides: Partial<CardEnvironment> = {}): CardController {
  return new CardController({
    queue: new ThreadSaveQueue({ saveThread, loadThread }),
    flags: createBusyFlags(),
    account,
    now: Date.now,
    setTimer: (callback) => setTimeout(callback, 0),
    clearTimer: (timer) => clearTimeout(timer as ReturnType<typeof setTimeout>),
    logFailure: () => {},
    turnRunning: () => {},
    answerArrived: () => {},
    ...overrides,
  });
}
