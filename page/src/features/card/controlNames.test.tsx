import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { AccountStore } from '../account/accountStore';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { FakeBridge } from '../../testing/fakeBridge';
import { makeCardController } from '../../testing/cardController';
import { ChatCard } from './ChatCard';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const live = applyDeltas(EMPTY_LIVE_STATE, [
  d('/live/kelvara/get/set_identity', 'a', 'Song', '/a.als'),
  d('/live/kelvara/get/version', 16),
  d('/live/track/get/name', 0, 'Kick'),
]);
const THREAD = {
  goal: 'dark garage',
  saved_at: Math.floor(Date.now() / 1000),
  next_bullet: 1,
  note: [{ id: 'b1', kind: 'decision', text: 'Mono bass', at: 0, hers: true }],
  outcomes: [],
  exchanges: [
    { question: 'Mix?', answer: '| a | b |\n|---|---|\n| 1 | 2 |\n\nUse sidechain.', error: null, turnId: 't1', move: 'Sidechain the bass', terms: [{ term: 'sidechain', meaning: 'ducking' }] },
    { question: 'Vocal?', answer: null, error: 'The service is busy.', turnId: 't2' },
  ],
};
const ROLES = ['button', 'textbox', 'combobox', 'menuitem', 'checkbox', 'radio'] as const;

// A control a person cannot find by its name cannot be used with a screen reader.
describe('the chat card names every control and keeps the tab order', () => {
  beforeEach(() => {
    const bridge = new FakeBridge().install();
    bridge.answer = (command) => Promise.resolve(command === 'load_thread' ? THREAD : command === 'trace' ? [] : null);
  });

  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
  });

  it('in a conversation with notes, menus and panels open', async () => {
    const user = userEvent.setup();
    const account = new AccountStore();
    account.change({ id: 'm', email: 'a@b.c', access: 'active' });
    render(<ChatCard controller={makeCardController(account)} live={live} connected account={account} onReport={() => {}} onOpenSettings={() => {}} />);
    await screen.findByText('Mix?');
    await user.click(screen.getByRole('button', { name: /Notes/ }));
    await user.click(screen.getByText('What I can see'));
    await user.click(screen.getAllByRole('button', { name: 'More actions' })[0] as HTMLElement);
    for (const role of ROLES) {
      const all = screen.queryAllByRole(role);
      const named = screen.queryAllByRole(role, { name: /\S/ });
      expect(all.filter((element) => !named.includes(element)).map((element) => element.className || element.tagName)).toEqual([]);
    }
    expect(screen.getAllByRole('menuitem').length).toBeGreaterThan(0);
    // Tab follows the card from top to bottom: nothing jumps the document order.
    expect(document.querySelectorAll('[tabindex]:not([tabindex="0"]):not([tabindex="-1"])')).toHaveLength(0);
  });
});
