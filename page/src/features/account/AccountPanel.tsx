import { Field } from '../../shared/controls/Field';
import { ErrorLine } from '../../shared/controls/ErrorLine';
import { LinkButton } from '../../shared/controls/LinkButton';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import type { AccountStore } from './accountStore';
import type { AccountView } from './accountView';
import {
  accountAcceptTerms,
  accountConsent,
  accountDelete,
  accountDeleteShared,
  accountSendCode,
  accountSignIn,
  accountSignOut,
} from '../../shared/bridge/commands';
import { Confirm } from '../../shared/controls/Confirm';
import { DRAG_EXCLUDED } from '../../shared/controls/dragMarks';
import { useObservable } from '../../shared/stores/observable';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import { SharingSwitch, SupportLine, TermsCheckbox } from './AccountParts';
import { useFlagAction } from '../../shared/busy/useFlagAction';

export const SIGNED_OUT_VIEW: AccountView = { access: 'signed_out', capture: false };

/** The group of controls an action was started from: its failure shows there, where the producer is looking. */
type ActionPlace = 'sign_in' | 'sharing' | 'signing_out';

/** Brings a failure that just appeared into view: in Settings the panel may be scrolled. */
const reveal = (line: HTMLElement | null) => line?.scrollIntoView?.({ block: 'nearest' });

export interface AccountPanelProps {
  account: AccountStore;
  /** Set inside the setup flow: no account deletion there. */
  onboarding?: boolean;
}

/** Sign-in by e-mail code, sharing, sign-out and deletion of the producer's account. */
export function AccountPanel({ account, onboarding = false }: AccountPanelProps) {
  const { view, error: readError } = useObservable(account);
  const flags = useBusyFlags();
  const action = useFlagAction('accountMutation');
  const ids = { title: useId(), error: useId(), actionError: useId() };
  const [actionPlace, setActionPlace] = useState<ActionPlace>('sign_in');
  const [email, setEmail] = useState('');
  const [code, setCode] = useState('');
  const [codeSent, setCodeSent] = useState(false);
  const [sentAgain, setSentAgain] = useState(false);
  const [terms, setTerms] = useState(false);
  const [confirmShared, setConfirmShared] = useState(false);
  const [deletionRequested, setDeletionRequested] = useState(false);
  const [confirmDelete, setConfirmDelete] = useState(false);
  const deleteCancel = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!confirmDelete) return;
    deleteCancel.current?.scrollIntoView?.({ block: 'nearest' });
    deleteCancel.current?.focus();
  }, [confirmDelete]);

  const access = view?.access;
  if (access === 'development') return null;

  const signingIn = view === null || access === 'signed_out';
  const error = action.error ?? readError;
  const locked = action.busy || flags.updateInstall;
  const trimmed = email.trim();
  // An action's failure shows below the controls that started it while they
  // are drawn (a sign-in that went through and then failed has no form left);
  // otherwise at the top, as a failed read does.
  const drawn: Record<ActionPlace, boolean> = {
    sign_in: access === 'signed_out',
    sharing: access === 'active' || access === 'revoked',
    signing_out: view !== null && access !== 'signed_out',
  };
  const errorPlace = action.error !== null && drawn[actionPlace] ? actionPlace : null;
  const topError = errorPlace === null ? error : null;
  const describedBy = errorPlace === 'sign_in' ? ids.actionError : topError ? ids.error : undefined;

  // The place is taken with the flag: a refused action moves no failure.
  const run = (place: ActionPlace, steps: () => Promise<void>) =>
    void action.run(async () => {
      setActionPlace(place);
      await steps();
    });
  const actionError = (place: ActionPlace) =>
    errorPlace === place && (
      <ErrorLine id={ids.actionError} ref={reveal}>
        {action.error}
      </ErrorLine>
    );

  const toSignedOut = () => {
    account.change(SIGNED_OUT_VIEW);
    void account.refresh();
  };

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (!codeSent) {
      if (!terms) return;
      run('sign_in', async () => {
        await accountSendCode({ email: trimmed });
        setCodeSent(true);
        setSentAgain(false);
      });
      return;
    }
    run('sign_in', async () => {
      const signedIn = (await accountSignIn({ email: trimmed, code })) as AccountView;
      account.change(signedIn);
      setCode('');
      if (signedIn.terms_accepted === false) account.change((await accountAcceptTerms()) as AccountView);
    });
  };

  const resend = () =>
    run('sign_in', async () => {
      await accountSendCode({ email: trimmed });
      setSentAgain(true);
    });

  const anotherEmail = () => {
    setCodeSent(false);
    setCode('');
    setSentAgain(false);
  };

  const signOut = () =>
    run('signing_out', async () => {
      await accountSignOut();
      toSignedOut();
      anotherEmail();
    });

  const deleteAccount = () =>
    run('signing_out', async () => {
      await accountDelete();
      toSignedOut();
      setConfirmDelete(false);
    });

  const deleteShared = () =>
    run('sharing', async () => {
      await accountDeleteShared();
      setConfirmShared(false);
      setDeletionRequested(true);
    });

  const consent = (enabled: boolean) => run('sharing', async () => account.change((await accountConsent({ enabled })) as AccountView));

  return (
    <section className={signingIn ? 'account account--sign-in' : 'account'} aria-labelledby={ids.title} {...DRAG_EXCLUDED}>
      <h2 id={ids.title} className="account__title">
        {signingIn ? "A mentor for the track you're writing." : 'Account'}
      </h2>
      {access === 'revoked' && <p className="account__line">Your access was revoked. Contact Kelvara.</p>}
      {signingIn && <p className="account__subtitle">Sign in with your email.</p>}
      {topError && (
        <ErrorLine id={ids.error} ref={action.error !== null ? reveal : undefined}>
          {topError}
        </ErrorLine>
      )}
      {view === null && (
        <p className="account__line">
          {error ? 'Your account could not be reached.' : 'Checking your account…'}{' '}
          <button type="button" className="account__button" onClick={() => void account.refresh()}>
            Retry
          </button>
        </p>
      )}
      {access === 'signed_out' && (
        <form className="account__form" onSubmit={submit}>
          <Field
            label="Email"
            type="email"
            required
            autoComplete="email"
            placeholder="Enter your email"
            value={email}
            disabled={locked || codeSent}
            aria-describedby={describedBy}
            onChange={(event) => setEmail(event.target.value)}
          />
          {codeSent ? (
            <>
              <p className="account__line">We sent a six-digit code to {trimmed}.</p>
              <p className="account__caption">It expires in 15 minutes. Not there? Check your spam folder.</p>
              <Field
                label="Six-digit sign-in code"
                required
                inputMode="numeric"
                pattern="[0-9]{6}"
                maxLength={6}
                autoComplete="one-time-code"
                autoFocus
                value={code}
                disabled={locked}
                aria-describedby={describedBy}
                aria-invalid={action.error !== null}
                onChange={(event) => setCode(event.target.value)}
              />
            </>
          ) : (
            <TermsCheckbox checked={terms} disabled={locked} onChange={setTerms} />
          )}
          <button type="submit" className="account__primary" disabled={locked || (!codeSent && !terms)}>
            {action.busy ? 'Please wait…' : codeSent ? 'Sign in' : 'Continue'}
          </button>
          {actionError('sign_in')}
          {codeSent && (
            <p className="account__links">
              <LinkButton disabled={locked} onClick={resend}>
                Resend code
              </LinkButton>
              <LinkButton disabled={locked} onClick={anotherEmail}>
                Use another email
              </LinkButton>
              {sentAgain && <span role="status"> Sent again.</span>}
            </p>
          )}
        </form>
      )}
      {access === 'active' && (
        <div role="group" aria-label="Signed in as" className="account__email selectable">
          {view?.email}
        </div>
      )}
      {(access === 'active' || access === 'revoked') && (
        <div role="group" aria-label="Sharing" className="account__group">
          <SharingSwitch
            checked={view?.capture === true}
            disabled={locked || (access !== 'active' && view?.capture !== true)}
            onChange={consent}
          />
          {confirmShared ? (
            <Confirm label="Delete shared advice" disabled={locked} onConfirm={deleteShared} onCancel={() => setConfirmShared(false)}>
              Delete everything you shared? Your account, your sharing choice, and your conversations on this laptop stay.
            </Confirm>
          ) : (
            <LinkButton
              disabled={locked}
              onClick={() => {
                setDeletionRequested(false);
                setConfirmShared(true);
              }}
            >
              Delete shared advice…
            </LinkButton>
          )}
          {deletionRequested && <p role="status">Deletion requested.</p>}
          {actionError('sharing')}
        </div>
      )}
      {view !== null && access !== 'signed_out' && (
        <div role="group" aria-label="Signing out" className="account__group account__actions">
          <LinkButton disabled={locked} onClick={signOut}>
            Sign out
          </LinkButton>
          {!onboarding && (
            <LinkButton disabled={locked} onClick={() => setConfirmDelete(true)}>
              Delete account…
            </LinkButton>
          )}
          {confirmDelete && !onboarding && (
            <Confirm label="Delete my account" danger disabled={locked} onConfirm={deleteAccount} onCancel={() => setConfirmDelete(false)} cancelRef={deleteCancel}>
              Delete your account? This can't be undone. Your access to Kelvara ends. Everything you shared is deleted. Your set notes stay on this laptop.
            </Confirm>
          )}
          {actionError('signing_out')}
        </div>
      )}
      {(signingIn || error) && <SupportLine />}
    </section>
  );
}
