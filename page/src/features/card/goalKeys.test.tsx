import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountStore } from '../account/accountStore';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { FakeBridge } from '../../testing/fakeBridge';
import { makeCardController } from '../../testing/cardController';
import type { CardController } from './cardController';
import { ChatCard } from './ChatCard';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const live = applyDeltas(EMPTY_LIVE_STATE, [d('/live/kelvara/get/set_identity', 'a', 'Song', '/a.als'), d('/live/kelvara/get/version', 16)]);

// Escape in the goal fields belongs to the edit, not to the card around it.
describe('goal fields and Escape', () => {
  let bridge: FakeBridge;
  let controller: CardController;
  const cardEscape = vi.fn();
  const saves = () => bridge.calls.filter((call) => call.command === 'save_thread').map((call) => call.args?.goal);

  beforeEach(() => {
    cardEscape.mockClear();
    bridge = new FakeBridge().install();
    bridge.answer = (command) =>
      Promise.resolve(command === 'load_thread' ? { exchanges: [], goal: 'dark garage', saved_at: 0, note: [], next_bullet: 0, outcomes: [] } : null);
    const account = new AccountStore();
    account.change({ id: 'm', access: 'active' });
    controller = makeCardController(account);
    document.addEventListener('keydown', onDocumentKey);
  });

  const onDocumentKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape') cardEscape();
  };

  afterEach(() => {
    document.removeEventListener('keydown', onDocumentKey);
    cleanup();
    FakeBridge.uninstall();
  });

  it('puts the goal back as it was and keeps the card open', async () => {
    const user = userEvent.setup();
    render(<ChatCard controller={controller} live={live} connected account={new AccountStore()} />);
    await user.click(await screen.findByRole('button', { name: 'Goal' }));
    const input = screen.getByRole('textbox', { name: 'Goal' });
    await user.type(input, ' techno');
    // What is typed is saved as it is typed, and drawn by the field alone.
    expect((input as HTMLInputElement).value).toBe('dark garage techno');
    expect(saves().at(-1)).toBe('dark garage techno');
    expect(controller.getState().goal).toBe('dark garage');
    await user.keyboard('{Escape}');
    expect(controller.getState().goal).toBe('dark garage');
    expect(saves().at(-1)).toBe('dark garage');
    expect(cardEscape).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: 'Goal' }).textContent).toContain('dark garage');
  });

  it('Enter ends the edit and keeps what was typed', async () => {
    const user = userEvent.setup();
    render(<ChatCard controller={controller} live={live} connected account={new AccountStore()} />);
    await user.click(await screen.findByRole('button', { name: 'Goal' }));
    await user.type(screen.getByRole('textbox', { name: 'Goal' }), '!{Enter}');
    expect(screen.getByRole('button', { name: 'Goal' }).textContent).toContain('dark garage!');
  });

  it('in the goal gate drops what was typed; an empty gate lets Escape through', async () => {
    bridge.answer = () => Promise.resolve(null);
    const user = userEvent.setup();
    render(<ChatCard controller={controller} live={live} connected account={new AccountStore()} />);
    const gate = await screen.findByRole('textbox', { name: 'Goal (optional)' });
    await user.type(gate, 'lofi{Escape}');
    expect((gate as HTMLInputElement).value).toBe('');
    expect(cardEscape).not.toHaveBeenCalled();
    await user.keyboard('{Escape}');
    expect(cardEscape).toHaveBeenCalledTimes(1);
  });
});
