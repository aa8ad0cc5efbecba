import { act, cleanup, fireEvent, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReportReceipt } from '../../shared/bridge/types';
import { answerBy, type Answer } from '../../testing/answers';
import { deferred } from '../../testing/deferred';
import { withFakeBridge } from '../../testing/fakeBridge';
import { renderWithFlags } from '../../testing/renderWithFlags';
import { ReportDialog, type ReportTarget } from './ReportDialog';
import { ReportHistory } from './ReportHistory';

const exchange = { question: 'Why is the kick quiet?', answer: 'Because.', error: null, turnId: 't1' };
const receipt = (status: ReportReceipt['status'], id = 'r1'): ReportReceipt => ({ id, origin: 'answer', turn_id: 't1', created_at: Date.UTC(2026, 0, 5, 9, 7), status });

describe('ReportDialog', () => {
  const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);
  const submits = () => fake().calls.filter((call) => call.command === 'report_submit').map((call) => call.args?.input);

  function open(table: Record<string, Answer>, target: ReportTarget = { origin: 'answer', exchange }) {
    answerBy(fake(), { incident_snapshot: { format: 1, steps: [], limitations: [] }, ...table });
    const onClose = vi.fn();
    const rendered = renderWithFlags(<ReportDialog target={target} accountId="m1" email="kim@example.com" onClose={onClose} />);
    return { onClose, ...rendered };
  }

  it('keeps "Send report" disabled for spaces only; focuses the description when it opens', async () => {
    open({});
    const field = screen.getByRole('textbox', { name: 'What went wrong?' });
    expect(document.activeElement).toBe(field);
    expect(screen.getByRole('dialog', { name: 'Report a problem' })).toBeTruthy();
    expect(screen.getByText('About “Why is the kick quiet?”')).toBeTruthy();
    await userEvent.type(field, '   ');
    expect((screen.getByRole('button', { name: 'Send report' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('a retry sends the same submission, and the fields stay locked after the first attempt', async () => {
    let attempts = 0;
    open({
      report_submit: () => (++attempts === 1 ? Promise.reject({ code: 'network', message: 'The service could not be reached.' }) : Promise.resolve(receipt('queued'))),
    });
    await userEvent.type(screen.getByRole('textbox', { name: 'What went wrong?' }), '  The answer was wrong.  ');
    await userEvent.click(screen.getByRole('checkbox', { name: 'Include diagnostics for this report' }));
    await userEvent.click(screen.getByRole('button', { name: 'Send report' }));
    expect((await screen.findByRole('alert')).textContent).toBe('The service could not be reached. Retry sends the same report. Close to start a different one.');
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).disabled).toBe(true);
    expect((screen.getByRole('checkbox') as HTMLInputElement).disabled).toBe(true);
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByRole('heading', { name: 'Report saved' })).toBeTruthy();
    const [first, second] = submits() as Record<string, unknown>[];
    expect(second).toEqual(first);
    expect(Object.keys(first ?? {})).toEqual(['origin', 'exchange', 'id', 'accountId', 'description', 'includeDiagnostics']);
    expect(first).toMatchObject({ origin: 'answer', accountId: 'm1', description: 'The answer was wrong.', includeDiagnostics: true });
    expect(screen.getByRole('status').textContent).toContain('Waiting to send. We’ll retry while Kelvara is open.');
    expect(document.activeElement?.textContent).toBe('Done');
  });

  it('a received report thanks the producer', async () => {
    open({ report_submit: receipt('received') });
    await userEvent.type(screen.getByRole('textbox'), 'Broken');
    await userEvent.click(screen.getByRole('button', { name: 'Send report' }));
    expect(await screen.findByRole('heading', { name: 'Report sent' })).toBeTruthy();
    expect(screen.getByText('Thank you. We can reply to kim@example.com.')).toBeTruthy();
  });

  it('diagnostics on a settings report read the snapshot without an exchange; a failed read shows the hint', async () => {
    open({ incident_snapshot: { reject: 'The local trace is unavailable.' } }, { origin: 'settings' });
    expect(screen.getByText(/App and Dozi versions and connection status\./)).toBeTruthy();
    await userEvent.click(screen.getByRole('checkbox'));
    expect(fake().calls.find((call) => call.command === 'incident_snapshot')?.args).toEqual({ exchange: null });
    expect(await screen.findByText('Some technical details are unavailable. You can still send your report.')).toBeTruthy();
  });

  it.each([
    ['a trace of previews only shows no hint', ['Local trace values are bounded previews; this is not a complete replay.'], false],
    ['a lost trace shows the hint', ['The local trace is unavailable, possibly after restart or eviction.'], true],
  ])('diagnostics on an answer report: %s', async (_, limitations, hint) => {
    open({ incident_snapshot: { format: 'kelvara-incident-v1', steps: [], limitations } });
    await userEvent.click(screen.getByRole('checkbox'));
    await waitFor(() => expect(fake().calls.some((call) => call.command === 'incident_snapshot')).toBe(true));
    await act(async () => {});
    expect(screen.queryByText('Some technical details are unavailable. You can still send your report.') !== null).toBe(hint);
  });

  it('Escape closes unless sending, and never reaches the page', async () => {
    const sending = deferred<unknown>();
    const { onClose } = open({ report_submit: () => sending.promise });
    const page = vi.fn();
    const onKey = (event: KeyboardEvent) => event.key === 'Escape' && page();
    document.addEventListener('keydown', onKey);
    try {
      await userEvent.type(screen.getByRole('textbox'), 'Broken');
      await userEvent.click(screen.getByRole('button', { name: 'Send report' }));
      fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
      expect(onClose).not.toHaveBeenCalled();
      await act(async () => sending.resolve(receipt('queued')));
      fireEvent.keyDown(screen.getByRole('dialog'), { key: 'Escape' });
      expect(onClose).toHaveBeenCalledTimes(1);
      expect(page).not.toHaveBeenCalled();
    } finally {
      document.removeEventListener('keydown', onKey);
    }
  });

  it('Tab wraps around the dialog controls', async () => {
    open({});
    await userEvent.type(screen.getByRole('textbox'), 'x');
    const cancel = screen.getByRole('button', { name: 'Cancel' });
    cancel.focus();
    await userEvent.tab();
    expect(document.activeElement).toBe(screen.getByRole('textbox'));
    await userEvent.tab({ shift: true });
    expect(document.activeElement).toBe(cancel);
  });

  it('a sign-out or another account change running keeps the report from being sent', async () => {
    const { flags } = open({});
    flags.accountMutation = true;
    await userEvent.type(screen.getByRole('textbox'), 'Broken');
    await userEvent.click(screen.getByRole('button', { name: 'Send report' }));
    expect(submits()).toEqual([]);
  });
});

describe('ReportHistory', () => {
  const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);

  it('is closed and empty until opened; then reads the list, or says there is none', async () => {
    const list = deferred<unknown>();
    answerBy(fake(), { report_list: () => list.promise });
    renderWithFlags(<ReportHistory />);
    expect(fake().calls).toEqual([]);
    await userEvent.click(screen.getByRole('button', { name: 'Recent reports' }));
    expect(screen.getByRole('status').textContent).toBe('Reading reports…');
    expect((screen.getByRole('button', { name: 'Refresh status' }) as HTMLButtonElement).disabled).toBe(true);
    await act(async () => list.resolve([]));
    expect(screen.getByText('No recent reports.')).toBeTruthy();
  });

  it('shows a failed read as an alert', async () => {
    answerBy(fake(), { report_list: { reject: 'Kelvara could not answer report_list.' } });
    renderWithFlags(<ReportHistory />);
    await userEvent.click(screen.getByRole('button', { name: 'Recent reports' }));
    expect((await screen.findByRole('alert')).textContent).toBe('Kelvara could not answer report_list.');
  });

  it('offers deletion for received reports, cancellation for waiting ones, nothing for deleting ones', async () => {
    answerBy(fake(), { report_list: [receipt('received', 'a'), { ...receipt('queued', 'b'), origin: 'settings' }, { ...receipt('deleting', 'c'), origin: 'error' }] });
    renderWithFlags(<ReportHistory />);
    await userEvent.click(screen.getByRole('button', { name: 'Recent reports' }));
    const answer = await screen.findByRole('group', { name: 'Answer' });
    expect(answer.querySelector('time')?.getAttribute('datetime')).toBe('2026-01-05T09:07:00.000Z');
    expect(screen.getByRole('group', { name: 'App problem' }).textContent).toContain('Cancel report');
    expect(screen.getByRole('group', { name: 'Failed question' }).querySelector('button:not(.link-button)')).toBeNull();
    expect(screen.getByRole('group', { name: 'Failed question' }).textContent).not.toMatch(/Delete report|Cancel report/);
  });

  it('confirming deletes, reads again and puts the focus on the entry; a failure keeps the confirmation', async () => {
    let list = [receipt('received', 'a')];
    let fail = true;
    answerBy(fake(), {
      report_list: () => Promise.resolve(list),
      report_delete: () => (fail ? Promise.reject({ code: 'report_not_found', message: 'This report was not found.' }) : ((list = [receipt('deleting', 'a')]), Promise.resolve(null))),
    });
    renderWithFlags(<ReportHistory />);
    await userEvent.click(screen.getByRole('button', { name: 'Recent reports' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Delete report' }));
    expect(document.activeElement?.textContent).toBe('Confirm deletion');
    await userEvent.click(screen.getByRole('button', { name: 'Confirm deletion' }));
    expect((await screen.findByRole('alert')).textContent).toBe('This report was not found.');
    fail = false;
    await userEvent.click(screen.getByRole('button', { name: 'Confirm deletion' }));
    await waitFor(() => expect(screen.getByText('Waiting to confirm deletion. We’ll retry while Kelvara is open.')).toBeTruthy());
    expect(document.activeElement).toBe(screen.getByRole('group', { name: 'Answer' }));
    expect(fake().calls.filter((call) => call.command === 'report_delete').at(-1)?.args).toEqual({ id: 'a' });
  });

  it.each([
    { what: 'a read that works shows no error', readFails: false, alerts: [] },
    { what: 'a read that fails shows its own error alone', readFails: true, alerts: ['Kelvara could not answer report_list.'] },
  ])('"Refresh status" after a failed delete: $what', async ({ readFails, alerts }) => {
    let reads = 0;
    answerBy(fake(), {
      report_list: () => (++reads > 1 && readFails ? Promise.reject('Kelvara could not answer report_list.') : Promise.resolve([receipt('received', 'a')])),
      report_delete: () => Promise.reject({ code: 'report_not_found', message: 'This report was not found.' }),
    });
    renderWithFlags(<ReportHistory />);
    await userEvent.click(screen.getByRole('button', { name: 'Recent reports' }));
    await userEvent.click(await screen.findByRole('button', { name: 'Delete report' }));
    await userEvent.click(screen.getByRole('button', { name: 'Confirm deletion' }));
    expect((await screen.findByRole('alert')).textContent).toBe('This report was not found.');
    await userEvent.click(screen.getByRole('button', { name: 'Refresh status' }));
    await waitFor(() => expect(reads).toBe(2));
    await waitFor(() => expect(screen.queryByRole('status')).toBeNull());
    expect(screen.queryAllByRole('alert').map((alert) => alert.textContent)).toEqual(alerts);
  });
});
