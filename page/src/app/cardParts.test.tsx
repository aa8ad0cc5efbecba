import { act, cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { StrictMode } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ConnectionBanner } from '../features/banner/ConnectionBanner';
import type { Delta, JsonValue } from '../shared/bridge/types';
import { PageRoot } from '../PageRoot';
import { FakeBridge } from '../testing/fakeBridge';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const REFUSAL = 'Kelvara could not answer account_status.';

// The card's parts around the conversation, as the page root places them.
describe('card parts', () => {
  let bridge: FakeBridge;
  let account: () => Promise<unknown>;

  beforeEach(() => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ height: 240 } as DOMRect);
    account = () => Promise.resolve({ id: 'm', access: 'active' });
    bridge = new FakeBridge().install();
    bridge.answer = (command) => {
      if (command === 'account_status') return account();
      if (command === 'connection_status') return Promise.resolve({ status: 'bound' });
      if (command === 'snapshot') return Promise.resolve([]);
      return Promise.resolve(null);
    };
  });

  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
    vi.restoreAllMocks();
  });

  /** Strict mode runs effects twice, which would hide an effect that runs in the wrong order. */
  async function renderRoot({ strict = true } = {}) {
    render(
      strict ? (
        <StrictMode>
          <PageRoot />
        </StrictMode>
      ) : (
        <PageRoot />
      ),
    );
    await act(async () => {});
  }

  it('shows why the account could not be read, and reads it again on request', async () => {
    account = () => Promise.reject(REFUSAL);
    await renderRoot();
    expect(screen.getAllByRole('alert').map((alert) => alert.textContent)).toContain(REFUSAL);
    expect(screen.getByText(/Your account could not be reached\./)).toBeTruthy();
    account = () => Promise.resolve({ id: 'm', access: 'active' });
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(screen.queryByText(REFUSAL)).toBeNull();
  });

  it('opens the application menu from the header: below its menu button, or where the header is right-clicked', async () => {
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockReturnValue({ left: 310.4, bottom: 44.6, height: 240 } as DOMRect);
    await renderRoot();
    const opened = () => bridge.calls.filter((call) => call.command === 'open_app_menu').map((call) => call.args);
    await userEvent.click(screen.getByRole('button', { name: 'Menu' }));
    expect(opened()).toEqual([{ x: 310, y: 45 }]);
    const header = screen.getByRole('banner');
    const menuEvent = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 120, clientY: 20 });
    act(() => void header.dispatchEvent(menuEvent));
    expect(opened()).toEqual([{ x: 310, y: 45 }, { x: 120, y: 20 }]);
    // The page's own context menu (Reload, Inspect…) gives way to the application's.
    expect(menuEvent.defaultPrevented).toBe(true);
  });

  it('says why Live cannot be asked until Live answers, then shows the conversation', async () => {
    await renderRoot();
    expect(screen.getByRole('alert').textContent).toContain('Open a set in Live');
    // The conversation stays mounted but is not displayed while Live is away.
    expect(screen.getByRole('status').closest('.card__conversation--hidden')).not.toBeNull();
    await act(async () => bridge.emit('live://deltas', [d('/live/kelvara/get/set_identity', 's', 'Song', '/s.als'), d('/live/kelvara/get/version', 16)]));
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByRole('status').textContent).toBe('Opening this set…');
  });

  it('notices tracks still named MIDI or Audio, once, and marks the collapsed pill unread', async () => {
    await renderRoot();
    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    const names = ['MIDI', 'Audio', '1-MIDI', '2 Audio', '3-audio', '4 midi', 'Kick', 'Bass', 'Pads', 'Vox'];
    await act(async () => bridge.emit('live://deltas', names.map((name, track) => d('/live/track/get/name', track, name))));
    const pill = screen.getByRole('button', { name: /Open Kelvara/ });
    expect(pill.closest('.pill')?.className).toBe('pill pill--unread');
    await userEvent.click(pill);
    expect(screen.getByText('Six tracks are still named MIDI or Audio.')).toBeTruthy();
    await userEvent.click(screen.getByRole('button', { name: 'Dismiss' }));
    expect(screen.queryByText('Noticed')).toBeNull();
    await act(async () => bridge.emit('live://deltas', [d('/live/track/get/name', 6, 'MIDI')]));
    expect(screen.queryByText('Noticed')).toBeNull();
  });

  it('folds and opens by keyboard alone, the focus following the view', async () => {
    await renderRoot();
    screen.getByRole('button', { name: 'Collapse' }).focus();
    await userEvent.keyboard('{Escape}');
    const pill = screen.getByRole('button', { name: /Open Kelvara/ });
    expect(document.activeElement).toBe(pill);
    await userEvent.keyboard('{Enter}');
    expect(screen.queryByRole('button', { name: /Open Kelvara/ })).toBeNull();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Collapse' }));
  });

  it('shows Settings from the menu with the focus on Done, which closes it', async () => {
    await renderRoot();
    await act(async () => bridge.emit('menu://settings', null));
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByRole('button', { name: 'Done' }));
    await userEvent.keyboard('{Enter}');
    expect(screen.queryByRole('heading', { name: 'Settings' })).toBeNull();
  });

  it.each([
    { how: 'a click', open: (pill: HTMLElement) => userEvent.click(pill), focused: 'question' },
    { how: 'the keyboard', open: async (pill: HTMLElement) => { pill.focus(); await userEvent.keyboard('{Enter}'); }, focused: 'chevron' },
  ])('the card opened from the pill by $how puts the focus in the $focused', async ({ open, focused }) => {
    const answer = bridge.answer;
    const thread = { exchanges: [], goal: '', saved_at: 1, note: [], next_bullet: 0, outcomes: [] };
    bridge.answer = (command, args) => (command === 'load_thread' ? Promise.resolve(thread) : answer(command, args));
    await renderRoot();
    await act(async () => bridge.emit('live://deltas', [d('/live/kelvara/get/set_identity', 's', 'Song', '/s.als'), d('/live/kelvara/get/version', 16)]));
    // The card takes up the set's thread after its switch delay.
    const question = await screen.findByRole('textbox', { name: 'Ask about the set' }, { timeout: 4_000 });
    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    await open(screen.getByRole('button', { name: 'Open Kelvara' }));
    expect(document.activeElement).toBe(focused === 'question' ? question : screen.getByRole('button', { name: 'Collapse' }));
  });

  // The notice may arrive before the card shows, while it shows, or while the
  // card is folded and comes back with it; wherever the focus was left, its
  // Escape is the notice's alone.
  describe('Escape in the update notice dismisses it and keeps the card', () => {
    const available = { channel: 'stable', phase: 'available', version: '0.3.0', notes: null, message: null };
    let answerCheck: (view: unknown) => void;

    beforeEach(() => {
      const answer = bridge.answer;
      const thread = { exchanges: [], goal: '', saved_at: 1, note: [], next_bullet: 0, outcomes: [] };
      bridge.answer = (command, args) => {
        if (command === 'check_update') return new Promise((resolve) => (answerCheck = resolve));
        return command === 'load_thread' ? Promise.resolve(thread) : answer(command, args);
      };
    });

    const fold = async () => {
      screen.getByRole('button', { name: 'Collapse' }).focus();
      await userEvent.keyboard('{Escape}');
    };
    const pill = () => screen.getByRole('button', { name: /Open Kelvara/ });

    it.each([
      { when: 'answered with the card open', before: async () => {}, after: async () => {} },
      { when: 'answered while folded, the pill clicked', before: fold, after: () => userEvent.click(pill()) },
      { when: 'answered while folded, the pill opened by keyboard', before: fold, after: () => userEvent.keyboard('{Enter}') },
      {
        when: 'answered while folded after a click in the card, the pill clicked',
        before: () => userEvent.click(screen.getByRole('button', { name: 'Collapse' })),
        after: () => userEvent.click(pill()),
      },
      {
        when: 'answered while folded, the pill clicked with the question field waiting',
        before: async () => {
          await act(async () => bridge.emit('live://deltas', [d('/live/kelvara/get/set_identity', 's', 'Song', '/s.als'), d('/live/kelvara/get/version', 16)]));
          await screen.findByRole('textbox', { name: 'Ask about the set' }, { timeout: 4_000 });
          await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
        },
        after: () => userEvent.click(pill()),
      },
    ])('$when', async ({ before, after }) => {
      await renderRoot({ strict: false });
      await before();
      await act(async () => answerCheck(available));
      await after();
      const notice = screen.getByRole('dialog', { name: 'Kelvara update' });
      expect(notice.contains(document.activeElement)).toBe(true);
      await userEvent.keyboard('{Escape}');
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(screen.queryByRole('button', { name: /Open Kelvara/ })).toBeNull();
      expect(screen.getByRole('button', { name: 'Collapse' })).toBeTruthy();
    });

    it('even with the focus moved out of the notice', async () => {
      await renderRoot();
      await act(async () => answerCheck(available));
      screen.getByRole('button', { name: 'Collapse' }).focus();
      await userEvent.keyboard('{Escape}');
      expect(screen.queryByRole('dialog')).toBeNull();
      expect(screen.queryByRole('button', { name: /Open Kelvara/ })).toBeNull();
    });
  });

  // Settings open keeps the card on screen, so nothing may fold it behind Settings.
  it('with Settings open the chevron is off; closing Settings shows the card, not a pill', async () => {
    await renderRoot();
    await act(async () => bridge.emit('menu://settings', null));
    const chevron = screen.getByRole('button', { name: 'Collapse' });
    expect(chevron).toHaveProperty('disabled', true);
    await userEvent.click(chevron);
    expect(screen.getByRole('region', { name: 'Settings' })).toBeTruthy();
    await userEvent.keyboard('{Escape}');
    expect(screen.queryByRole('region', { name: 'Settings' })).toBeNull();
    expect(screen.queryByRole('button', { name: /Open Kelvara/ })).toBeNull();
    await userEvent.click(screen.getByRole('button', { name: 'Collapse' }));
    expect(screen.getByRole('button', { name: /Open Kelvara/ })).toBeTruthy();
  });
});

describe('ConnectionBanner', () => {
  beforeEach(() => {
    new FakeBridge().install().answer = () => Promise.resolve({ status: 'bound' });
  });

  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
  });

  it('names the expected and the found connector version', async () => {
    render(<ConnectionBanner lastSeen={() => 1_000} version={15} now={() => 1_000} />);
    await act(async () => {});
    expect(screen.getByRole('status').textContent).toContain('Connector out of date');
    expect(screen.getByText('expects v16, found v15')).toBeTruthy();
  });

  it('says the port is taken, whatever else holds', async () => {
    FakeBridge.uninstall();
    new FakeBridge().install().answer = () => Promise.resolve({ status: 'bind_failed', port: 11001, error: 'Address already in use' });
    render(<ConnectionBanner lastSeen={() => 1_000} version={16} now={() => 1_000} />);
    expect(await screen.findByText('Port in use')).toBeTruthy();
    expect(screen.getByText('Address already in use')).toBeTruthy();
  });

  it('reads the latest batch on its own clock, with nothing else drawn again', async () => {
    vi.useFakeTimers();
    try {
      let clock = 10_000;
      let seen: number | null = clock;
      render(<ConnectionBanner lastSeen={() => seen} version={16} now={() => clock} />);
      await act(async () => {});
      // Batches keep coming for 8 s: still connected, though the banner's
      // props never changed.
      for (let second = 0; second < 8; second++) {
        clock += 1_000;
        seen = clock;
        await act(async () => vi.advanceTimersByTime(1_000));
      }
      expect(screen.queryByText('Not connected')).toBeNull();
      clock += 6_000;
      await act(async () => vi.advanceTimersByTime(6_000));
      expect(screen.getByText('Not connected')).toBeTruthy();
    } finally {
      vi.useRealTimers();
    }
  });
});
