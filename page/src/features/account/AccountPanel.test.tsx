import { act, cleanup, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountStore } from './accountStore';
import type { AccountView } from './accountView';
import { answerBy, refusal, type Answer } from '../../testing/answers';
import { deferred } from '../../testing/deferred';
import { withFakeBridge } from '../../testing/fakeBridge';
import { renderWithFlags } from '../../testing/renderWithFlags';
import { AccountPanel } from './AccountPanel';

const active: AccountView = { id: 'm1', email: 'kim@example.com', access: 'active', capture: false, consent_epoch: 1, terms_accepted: true };
const signedOut: AccountView = { access: 'signed_out', capture: false };

describe('AccountPanel', () => {
  const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);
  const commands = () => fake().calls.map((call) => call.command);

  function show(view: AccountView | null, table: Record<string, Answer> = {}, onboarding = false) {
    answerBy(fake(), { account_status: view ?? refusal('account_status'), ...table });
    const store = new AccountStore();
    if (view) store.change(view);
    const rendered = renderWithFlags(<AccountPanel account={store} onboarding={onboarding} />);
    return { store, ...rendered };
  }

  it('while the first read runs it says so; a failed read offers Retry, which reads again', async () => {
    const { store } = show(null);
    expect(screen.getByText(/Checking your account…/)).toBeTruthy();
    await act(() => store.refresh());
    expect(screen.getByRole('alert').textContent).toBe('Kelvara could not answer account_status.');
    expect(screen.getByText(/Your account could not be reached\./)).toBeTruthy();
    answerBy(fake(), { account_status: signedOut });
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('textbox', { name: 'Email' })).toBeTruthy();
  });

  it('signs in by code, accepts the terms for an account that has not, and ends on that view', async () => {
    const { store } = show(signedOut, {
      account_sign_in: { ...active, terms_accepted: false },
      account_accept_terms: active,
    });
    expect(screen.getByRole('heading').textContent).toBe("A mentor for the track you're writing.");
    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), ' kim@example.com ');
    const next = screen.getByRole('button', { name: 'Continue' }) as HTMLButtonElement;
    expect(next.disabled).toBe(true);
    await userEvent.click(screen.getByRole('checkbox', { name: 'I agree to the Terms and the Privacy Policy.' }));
    await userEvent.click(next);
    expect(fake().calls.at(-1)).toEqual({ command: 'account_send_code', args: { email: 'kim@example.com' } });
    expect(screen.queryByRole('checkbox')).toBeNull();
    const code = screen.getByRole('textbox', { name: 'Six-digit sign-in code' });
    expect(document.activeElement).toBe(code);
    await userEvent.type(code, '123456{Enter}');
    await waitFor(() => expect(store.view).toEqual(active));
    expect(commands().slice(-2)).toEqual(['account_sign_in', 'account_accept_terms']);
    expect(screen.getByRole('heading').textContent).toBe('Account');
    expect(screen.getByRole('group', { name: 'Signed in as' }).textContent).toBe('kim@example.com');
  });

  it('a failed terms acceptance leaves the producer signed in, with the error', async () => {
    const { store } = show(signedOut, {
      account_sign_in: { ...active, terms_accepted: false },
      account_accept_terms: { reject: { code: 'network', message: 'The service could not be reached.' } },
    });
    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), 'kim@example.com');
    await userEvent.click(screen.getByRole('checkbox'));
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await userEvent.type(screen.getByRole('textbox', { name: 'Six-digit sign-in code' }), '123456{Enter}');
    expect((await screen.findByRole('alert')).textContent).toBe('The service could not be reached.');
    expect(store.view?.access).toBe('active');
  });

  it('a wrong code shows the service text and marks the code field', async () => {
    show(signedOut, { account_sign_in: { reject: { code: 'invalid_code', message: 'That code is wrong or expired.' } } });
    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), 'kim@example.com');
    await userEvent.click(screen.getByRole('checkbox'));
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await userEvent.type(screen.getByRole('textbox', { name: 'Six-digit sign-in code' }), '000000{Enter}');
    const alert = await screen.findByRole('alert');
    const code = screen.getByRole('textbox', { name: 'Six-digit sign-in code' });
    expect(code.getAttribute('aria-invalid')).toBe('true');
    expect(code.getAttribute('aria-describedby')).toBe(alert.id);
  });

  const KEYCHAIN = { reject: { code: 'keychain_error', message: 'Unlock your keychain to sign in to Kelvara.' } };
  const toCode = async () => {
    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), 'kim@example.com');
    await userEvent.click(screen.getByRole('checkbox'));
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
  };
  const form = () => screen.getByRole('textbox', { name: 'Email' }).closest('form') as HTMLElement;

  // In Settings the panel sits below other sections: a failure at its top
  // would be out of view while the pressed control is in it.
  it.each([
    {
      action: 'Continue',
      view: signedOut,
      table: { account_send_code: KEYCHAIN },
      prepare: async () => {
        await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), 'kim@example.com');
        await userEvent.click(screen.getByRole('checkbox'));
      },
      press: () => userEvent.click(screen.getByRole('button', { name: 'Continue' })),
      pressed: () => screen.getByRole('button', { name: 'Continue' }),
      around: form,
    },
    {
      action: 'Sign in',
      view: signedOut,
      table: { account_sign_in: KEYCHAIN },
      prepare: async () => {
        await toCode();
        await userEvent.type(screen.getByRole('textbox', { name: 'Six-digit sign-in code' }), '123456');
      },
      press: () => userEvent.click(screen.getByRole('button', { name: 'Sign in' })),
      pressed: () => screen.getByRole('button', { name: 'Sign in' }),
      around: form,
    },
    {
      action: 'the sharing switch',
      view: active,
      table: { account_consent: KEYCHAIN },
      prepare: async () => {},
      press: () => userEvent.click(screen.getByRole('switch')),
      pressed: () => screen.getByRole('switch'),
      around: () => screen.getByRole('group', { name: 'Sharing' }),
    },
    {
      action: 'Sign out',
      view: active,
      table: { account_sign_out: KEYCHAIN },
      prepare: async () => {},
      press: () => userEvent.click(screen.getByRole('button', { name: 'Sign out' })),
      pressed: () => screen.getByRole('button', { name: 'Sign out' }),
      around: () => screen.getByRole('group', { name: 'Signing out' }),
    },
  ])('a failure of $action shows below it, in its group, and is brought into view', async ({ view, table, prepare, press, pressed, around }) => {
    // jsdom has no scrollIntoView: the failure asks for it.
    const scrolled = vi.fn();
    HTMLElement.prototype.scrollIntoView = scrolled;
    try {
      show(view, table);
      await prepare();
      await press();
      const alert = await screen.findByRole('alert');
      expect(alert.textContent).toBe('Unlock your keychain to sign in to Kelvara.');
      expect(around().contains(alert)).toBe(true);
      expect(pressed().compareDocumentPosition(alert) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      expect(scrolled.mock.contexts).toContain(alert);
    } finally {
      delete (HTMLElement.prototype as Partial<HTMLElement>).scrollIntoView;
    }
  });

  it('"Resend code" shows "Sent again."; "Use another email" hides it, empties the code and keeps the e-mail', async () => {
    show(signedOut);
    await userEvent.type(screen.getByRole('textbox', { name: 'Email' }), 'kim@example.com');
    await userEvent.click(screen.getByRole('checkbox'));
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    await userEvent.type(screen.getByRole('textbox', { name: 'Six-digit sign-in code' }), '12');
    await userEvent.click(screen.getByRole('button', { name: 'Resend code' }));
    expect(screen.getByRole('status').textContent).toContain('Sent again.');
    await userEvent.click(screen.getByRole('button', { name: 'Use another email' }));
    expect(screen.queryByText(/Sent again/)).toBeNull();
    expect((screen.getByRole('textbox', { name: 'Email' }) as HTMLInputElement).value).toBe('kim@example.com');
    await userEvent.click(screen.getByRole('button', { name: 'Continue' }));
    expect((screen.getByRole('textbox', { name: 'Six-digit sign-in code' }) as HTMLInputElement).value).toBe('');
  });

  it('turns sharing on and off through the returned views, and shows pending while it is asked', async () => {
    const answer = deferred<unknown>();
    const { store } = show(active, { account_consent: () => answer.promise });
    const sharing = screen.getByRole('switch', { name: 'Share advice and outcomes to help improve Kelvara' }) as HTMLInputElement;
    await userEvent.click(sharing);
    expect(fake().calls.at(-1)).toEqual({ command: 'account_consent', args: { enabled: true } });
    expect(sharing.disabled).toBe(true);
    expect((screen.getByRole('button', { name: 'Sign out' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => answer.resolve({ ...active, capture: true, consent_epoch: 2 }));
    expect(sharing.checked).toBe(true);
    expect(store.view?.consent_epoch).toBe(2);
    expect(sharing.disabled).toBe(false);
  });

  it('a revoked account can turn sharing off but never on', () => {
    show({ ...active, access: 'revoked', capture: true });
    expect(screen.getByText('Your access was revoked. Contact Kelvara.')).toBeTruthy();
    expect((screen.getByRole('switch') as HTMLInputElement).disabled).toBe(false);
    cleanup();
    show({ ...active, access: 'revoked', capture: false });
    expect((screen.getByRole('switch') as HTMLInputElement).disabled).toBe(true);
  });

  it('"How sharing works" shows and hides the explanation', async () => {
    show(active);
    const help = screen.getByRole('button', { name: 'How sharing works' });
    expect(screen.queryByRole('tooltip')).toBeNull();
    await userEvent.click(help);
    expect(help.getAttribute('aria-expanded')).toBe('true');
    expect(screen.getByRole('tooltip').textContent).toMatch(/^Optional\. Save your questions/);
  });

  it('signs out to the signed-out view and reads the account again', async () => {
    const { store } = show(active, { account_status: signedOut });
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    await waitFor(() => expect(commands().slice(-2)).toEqual(['account_sign_out', 'account_status']));
    expect(store.view).toEqual(signedOut);
    expect(screen.getByRole('button', { name: 'Continue' })).toBeTruthy();
  });

  it('a sign-out while a report is being sent does nothing', async () => {
    const { flags } = show(active);
    flags.accountMutation = true;
    await userEvent.click(screen.getByRole('button', { name: 'Sign out' }));
    expect(commands()).not.toContain('account_sign_out');
  });

  it('a failed deletion keeps its confirmation open, the error below it; Cancel takes the focus', async () => {
    show(active, { account_delete: { reject: { code: 'network', message: 'The service could not be reached.' } } });
    await userEvent.click(screen.getByRole('button', { name: 'Delete account…' }));
    expect(document.activeElement?.textContent).toBe('Cancel');
    await userEvent.click(screen.getByRole('button', { name: 'Delete my account' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The service could not be reached.');
    expect(screen.getByRole('button', { name: 'Delete my account' })).toBeTruthy();
  });

  it('deletes shared advice after confirming and says so', async () => {
    show(active);
    await userEvent.click(screen.getByRole('button', { name: 'Delete shared advice…' }));
    await userEvent.click(screen.getByRole('button', { name: 'Delete shared advice' }));
    expect(await screen.findByText('Deletion requested.')).toBeTruthy();
    expect(commands()).toContain('account_delete_shared');
  });

  it('in the setup flow there is no account deletion; development access shows nothing', () => {
    show(active, {}, true);
    expect(screen.queryByRole('button', { name: 'Delete account…' })).toBeNull();
    expect(screen.getByRole('button', { name: 'Sign out' })).toBeTruthy();
    cleanup();
    const { container } = show({ access: 'development' });
    expect(container.childElementCount).toBe(0);
  });
});
