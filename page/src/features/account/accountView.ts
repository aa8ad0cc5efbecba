// The account view as the page reads it. The service writes it; the page
// relies on these keys only and passes every other key through unchanged.
export interface AccountView {
  id?: string;
  email?: string;
  access?: string;
  capture?: boolean;
  consent_epoch?: number;
  sharing_chosen?: boolean;
  terms_accepted?: boolean;
  [key: string]: unknown;
}

/** What a view shared with the sharing ask needs of the account store. */
export interface AccountHolder {
  readonly view: AccountView | null;
  change(view: AccountView): void;
}

/** Sharing is on exactly when the view's capture is true. */
export function sharingOn(view: AccountView | null): boolean {
  return view?.capture === true;
}

/** Questions are open to active and development accounts only. */
export function canAsk(view: AccountView | null): boolean {
  return view?.access === 'active' || view?.access === 'development';
}

/** The consent epoch a turn sends while sharing is on; null otherwise. */
export function captureEpochOf(view: AccountView | null): number | null {
  return view?.capture === true && typeof view.consent_epoch === 'number' ? view.consent_epoch : null;
}

/**
 * Feedback on an answer goes to the service only while sharing is on and only
 * for an exchange asked by the account signed in now: another account's turn
 * is not this account's to rate.
 */
export function sharesFeedbackFor(view: AccountView | null, exchange: { accountId?: string }): boolean {
  return sharingOn(view) && typeof view?.id === 'string' && exchange.accountId === view.id;
}
