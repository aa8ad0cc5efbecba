import type { AccountStore } from '../account/accountStore';
import { useAccount } from '../account/useAccount';

export const READING_ACCOUNT_TEXT = 'Reading your account…';
export const SIGNED_OUT_TEXT = 'Sign in to Kelvara to ask about your set.';
export const REVOKED_TEXT = 'Your access to Kelvara has ended. Check your account.';

/**
 * What the card shows while nobody may ask: the account's state, or why it
 * could not be read. The sign-in form takes this place once it exists.
 */
export function AccountNotice({ account }: { account: AccountStore }) {
  const { view, error } = useAccount(account);
  if (error !== null) {
    return (
      <div className="account account--notice">
        <p className="account__error selectable" role="alert">
          {error}
        </p>
        <button type="button" className="account__retry" onClick={() => void account.refresh()}>
          Try again
        </button>
      </div>
    );
  }
  const text = view === null ? READING_ACCOUNT_TEXT : view.access === 'revoked' ? REVOKED_TEXT : SIGNED_OUT_TEXT;
  return (
    <div className="account account--notice">
      <p className="account__status" role="status">
        {text}
      </p>
    </div>
  );
}
