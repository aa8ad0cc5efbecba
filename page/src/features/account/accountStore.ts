// The page's one holder of the account view. The root makes it; views read
// it through `useObservable` and hand every view a command returns to `change`.
import { accountStatus } from '../../shared/bridge/commands';
import type { AccountView } from './accountView';
import { errorText } from '../../shared/format/errorText';
import { Observable } from '../../shared/stores/observable';

export interface AccountSnapshot {
  readonly view: AccountView | null;
  readonly error: string | null;
}

function epochOf(view: AccountView): number {
  return typeof view.consent_epoch === 'number' ? view.consent_epoch : 0;
}

export class AccountStore extends Observable<AccountSnapshot> {
  /** Raised by every `change`; an observer taken before it applies nothing. */
  private generation = 0;

  constructor(private readonly readStatus: () => Promise<unknown> = accountStatus) {
    super({ view: null, error: null });
  }

  get view(): AccountView | null {
    return this.state.view;
  }

  get error(): string | null {
    return this.state.error;
  }

  /** Reads the account again; a `change` made meanwhile wins over the answer. */
  async refresh(): Promise<void> {
    this.set({ error: null });
    const apply = this.observe();
    const started = this.generation;
    try {
      apply((await this.readStatus()) as AccountView);
    } catch (failure) {
      if (started === this.generation) this.set({ error: errorText(failure) });
    }
  }

  change(view: AccountView): void {
    this.generation += 1;
    this.set({ view, error: null });
  }

  /**
   * An applier bound to the current generation. A view for the same account
   * with a smaller consent epoch keeps the held sharing state: a reply that
   * left the service before a consent change must not undo it.
   */
  observe(): (view: AccountView) => void {
    const taken = this.generation;
    return (view) => {
      if (taken !== this.generation) return;
      const held = this.state.view;
      const next =
        held && held.id === view.id && epochOf(held) > epochOf(view)
          ? { ...view, capture: held.capture, consent_epoch: held.consent_epoch }
          : view;
      this.set({ view: next });
    };
  }

  /** Whether a focus of the window should read the account again. */
  refreshesOnFocus(): boolean {
    const access = this.state.view?.access;
    return this.state.view !== null && access !== 'signed_out' && access !== 'development';
  }
}
