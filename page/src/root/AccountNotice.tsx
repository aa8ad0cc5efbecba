import type { AccountStore } from '../account/accountStore';
import { useAccount } from '../account/useAccount';

/**
 * Why the account could not be read, with a way to read it again. Until the
 * account panel exists this is the only place the failure shows.
 */
export function AccountNotice({ account }: { account: AccountStore }) {
  const { error } = useAccount(account);
  if (error === null) return null;
  return (
    <div className="card__account account account--notice">
      <p className="account__error selectable" role="alert">
        {error}
      </p>
      <button type="button" className="account__retry" onClick={() => void account.refresh()}>
        Try again
      </button>
    </div>
  );
}
