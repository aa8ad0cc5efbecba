// A chat card controller over the real save queue and the installed fake
// bridge, with switches that happen at the next turn of the event loop.
import type { AccountStore } from '../features/account/accountStore';
import { loadThread, saveThread } from '../shared/bridge/commands';
import { CardController, type CardEnvironment } from '../features/card/cardController';
import { createBusyFlags } from '../shared/busy/busyFlags';
import { ThreadSaveQueue } from '../features/card/saveQueue';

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
