import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AccountView } from '../account/accountView';
import type { Outcome } from '../../shared/bridge/types';
import { withFakeBridge } from '../../testing/fakeBridge';
import { createBusyFlags, type BusyFlags } from '../../shared/busy/busyFlags';
import { BusyFlagsContext } from '../../shared/busy/busyFlagsContext';
import type { Recap } from './outcomeLog';
import { CheckIn, MoveResult, RecapCard, RecapFold, SharingAsk } from './OutcomeViews';
import { OutcomeWidget, SHARE_FAILED_TEXT } from './OutcomeWidget';

const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);

const exchange = { turnId: 't1', move: 'Lower «Bass» 3 dB', answer: 'Turn it down.', tracksRead: ['Bass'] };

function Card({ sharing, flags = createBusyFlags(), initial = [] }: { sharing: boolean; flags?: BusyFlags; initial?: Outcome[] }) {
  const [log, setLog] = useState<Outcome[]>(initial);
  const [editing, setEditing] = useState(true);
  return (
    <BusyFlagsContext.Provider value={flags}>
      <div data-testid="card" onKeyDown={(event) => event.key === 'Escape' && cardEscape()}>
        <MoveResult
          exchange={exchange}
          log={log}
          editing={editing}
          sharing={sharing}
          onChange={(next) => {
            setLog(next);
            return true;
          }}
          onDone={() => setEditing(false)}
        />
        <output aria-label="log">{JSON.stringify(log.map((r) => [r.outcome, r.heard]))}</output>
      </div>
    </BusyFlagsContext.Provider>
  );
}
const cardEscape = vi.fn();
const logText = () => screen.getByRole('status', { name: 'log' }).textContent;
const feedbackCalls = () => fake().calls.filter((call) => call.command === 'turn_feedback').map((call) => call.args);

describe('OutcomeWidget through MoveResult', () => {
  it('with sharing on, a choice sends heard "" and a saved heard text sends a second record', async () => {
    const user = userEvent.setup();
    render(<Card sharing />);
    await user.click(screen.getByRole('button', { name: 'Kept it' }));
    await user.type(screen.getByRole('textbox', { name: 'What did you hear?' }), '  punchier  {Enter}');
    expect(logText()).toBe('[["kept","punchier"]]');
    expect(screen.getByText('Kept it · “punchier”')).toBeTruthy();
    await vi.waitFor(() => expect(feedbackCalls()).toHaveLength(2));
    const [first, second] = feedbackCalls() as { turnId: string; feedback: { id: string; outcome: string; heard: string } }[];
    expect(first).toMatchObject({ turnId: 't1', feedback: { outcome: 'kept', heard: '' } });
    expect(second).toMatchObject({ turnId: 't1', feedback: { outcome: 'kept', heard: 'punchier' } });
    expect(first?.feedback.id).not.toBe(second?.feedback.id);
  });

  it('with sharing off nothing is sent and no status shows', async () => {
    const user = userEvent.setup();
    render(<Card sharing={false} />);
    await user.click(screen.getByRole('button', { name: 'Undid it' }));
    await user.type(screen.getByRole('textbox', { name: 'What did you hear?' }), 'thin{Enter}');
    expect(logText()).toBe('[["undone","thin"]]');
    expect(feedbackCalls()).toEqual([]);
  });

  it('saving the heard line with nothing typed sends nothing more', async () => {
    const user = userEvent.setup();
    render(<Card sharing />);
    await user.click(screen.getByRole('button', { name: 'Kept it' }));
    await user.click(screen.getByRole('button', { name: 'Save' }));
    await vi.waitFor(() => expect(feedbackCalls()).toHaveLength(1));
    expect(screen.getByText('Kept it')).toBeTruthy();
  });

  it('Escape keeps the choice, drops the typed text and does not reach the card', async () => {
    const user = userEvent.setup();
    cardEscape.mockClear();
    render(<Card sharing={false} />);
    await user.click(screen.getByRole('button', { name: 'Undid it' }));
    await user.type(screen.getByRole('textbox', { name: 'What did you hear?' }), 'boomy{Escape}');
    expect(logText()).toBe('[["undone",""]]');
    expect(cardEscape).not.toHaveBeenCalled();
  });

  it('choosing the current outcome again takes it back', async () => {
    const user = userEvent.setup();
    const kept: Outcome = { turnId: 't1', move: exchange.move, outcome: 'kept', heard: '', tracks: [], answer: '', at: 1 };
    render(<Card sharing={false} initial={[kept, { ...kept, outcome: 'undone', at: 2 }]} />);
    const undid = screen.getByRole('button', { name: 'Undid it' });
    expect(undid.getAttribute('aria-pressed')).toBe('true');
    expect(undid).toBe(document.activeElement);
    await user.click(undid);
    expect(logText()).toBe('[["kept",""]]');
    expect(screen.getByText('Kept it')).toBeTruthy();
  });

  it('a share that finds the flag taken, or a rejection, shows the failure', async () => {
    const user = userEvent.setup();
    const flags = createBusyFlags();
    flags.accountMutation = true;
    render(<Card sharing flags={flags} />);
    await user.click(screen.getByRole('button', { name: 'Kept it' }));
    expect(await screen.findByText(SHARE_FAILED_TEXT)).toBeTruthy();
    expect(feedbackCalls()).toEqual([]);
  });

  it('choices are disabled while an update installs', () => {
    render(<Card sharing={false} flags={{ ...createBusyFlags(), updateInstall: true }} />);
    expect(screen.getByRole('button', { name: 'Kept it' })).toHaveProperty('disabled', true);
    expect(screen.getByRole('button', { name: "Didn't try" })).toHaveProperty('disabled', true);
  });

  it('a refused change leaves the widget as it was', async () => {
    const user = userEvent.setup();
    render(<OutcomeWidget exchange={exchange} log={[]} sharing onChange={() => false} />);
    await user.click(screen.getByRole('button', { name: 'Kept it' }));
    expect(screen.queryByRole('textbox')).toBeNull();
    expect(feedbackCalls()).toEqual([]);
  });
});

describe('CheckIn', () => {
  it("asks how the move went; Didn't try closes it", async () => {
    const user = userEvent.setup();
    const close = vi.fn();
    render(<CheckIn exchange={exchange} log={[]} sharing={false} onChange={() => true} onClose={close} />);
    expect(screen.getByRole('region', { name: 'How did the last move go?' })).toBeTruthy();
    await user.click(screen.getByRole('button', { name: "Didn't try" }));
    expect(close).toHaveBeenCalledTimes(1);
  });
});

describe('SharingAsk', () => {
  it('hands the returned view to the account store', async () => {
    const user = userEvent.setup();
    const change = vi.fn();
    fake().answer = () => Promise.resolve({ access: 'active', sharing_chosen: true, capture: true });
    render(<SharingAsk account={{ view: { access: 'active', sharing_chosen: false }, change }} />);
    await user.click(screen.getByRole('button', { name: 'Share' }));
    expect(fake().calls).toEqual([{ command: 'account_consent', args: { enabled: true } }]);
    expect(change).toHaveBeenCalledWith({ access: 'active', sharing_chosen: true, capture: true } satisfies AccountView);
  });

  it('shows a service error by its message and enables the buttons again', async () => {
    const user = userEvent.setup();
    fake().answer = () => Promise.reject({ code: 'network', message: 'The service could not be reached.' });
    render(<SharingAsk account={{ view: null, change: () => {} }} />);
    await user.click(screen.getByRole('button', { name: 'No thanks' }));
    expect(await screen.findByRole('status')).toHaveProperty('textContent', 'The service could not be reached.');
    expect(screen.getByRole('button', { name: 'No thanks' })).toHaveProperty('disabled', false);
  });
});

describe('RecapCard', () => {
  it('lists what was asked, rated and decided, and dismisses', async () => {
    const recap: Recap = {
      when: 'earlier today',
      asked: 'How is the low end?',
      rated: [{ outcome: 'undone', move: 'Cut 200 Hz', heard: 'thin' }, { outcome: 'kept', move: 'Glue bus', heard: '' }],
      decided: ['keep the break'],
    };
    const dismiss = vi.fn();
    const { container } = render(<RecapCard recap={recap} onDismiss={dismiss} />);
    expect(screen.getByRole('region', { name: 'Last time' })).toBeTruthy();
    const lines = [...container.querySelectorAll('.recap__line')].map((line) => [line.querySelector('dt')?.textContent, line.querySelector('dd')?.title]);
    expect(lines).toEqual([
      ['You asked', 'How is the low end?'],
      ['Undid', 'Cut 200 Hz · “thin”'],
      ['Kept', 'Glue bus'],
      ['Decided', 'keep the break'],
    ]);
    await act(async () => screen.getByRole('button', { name: 'Dismiss the recap' }).click());
    expect(dismiss).toHaveBeenCalled();
  });

  it('the fold counts earlier answers', () => {
    render(<RecapFold count={1} onShow={() => {}} />);
    expect(screen.getByRole('button').textContent).toBe('Show 1 earlier answer ›');
  });
});
