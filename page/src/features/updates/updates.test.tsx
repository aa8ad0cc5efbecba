import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateView } from '../../shared/bridge/types';
import { createBusyFlags } from '../../shared/busy/busyFlags';
import { UpdateNotice } from './UpdateNotice';
import { UpdatesSection, updateStatusText } from './UpdatesSection';
import { UpdateStore, type PageUpdateView, type UpdateCommands } from './updateStore';

const view = (change: Partial<PageUpdateView>): UpdateView => ({ channel: 'stable', phase: 'idle', version: null, notes: null, message: null, ...change }) as UpdateView;

function storeAnswering(check: () => Promise<UpdateView>) {
  const commands: UpdateCommands = {
    check,
    download: () => Promise.resolve(view({ phase: 'ready', version: '0.3.0' })),
    channel: (channel) => Promise.resolve(view({ channel })),
    install: () => new Promise(() => {}),
    closeSaves: () => {},
    waitForSaves: () => Promise.resolve(),
  };
  return new UpdateStore(createBusyFlags(), commands);
}

afterEach(cleanup);

describe('updateStatusText', () => {
  it.each([
    { state: { view: view({ phase: 'ready', version: '1' }), installing: true }, text: 'Preparing to restart…' },
    { state: { view: view({ phase: 'checking' }), installing: false }, text: 'Checking for updates…' },
    { state: { view: view({ phase: 'downloading' }), installing: false }, text: 'Downloading Kelvara update…' },
    { state: { view: view({ phase: 'error', version: '1' }), installing: false }, text: 'Could not complete the update check or download.' },
    { state: { view: view({ phase: 'ready', version: '1' }), installing: false }, text: 'Kelvara 1 is ready to install.' },
    { state: { view: view({ phase: 'available', version: '1' }), installing: false }, text: 'Kelvara 1 is available.' },
    { state: { view: view({}), installing: false }, text: 'No update is available for this channel.' },
  ] as const)('$text', ({ state, text }) => {
    expect(updateStatusText(state)).toBe(text);
  });
});

describe('UpdatesSection', () => {
  it('downloads a found update, then offers to install it', async () => {
    const updates = storeAnswering(() => Promise.resolve(view({ phase: 'available', version: '0.3.0' })));
    await updates.check();
    render(<UpdatesSection updates={updates} />);
    await userEvent.click(screen.getByRole('button', { name: 'Download update' }));
    expect(screen.getByRole('status').textContent).toBe('Kelvara 0.3.0 is ready to install.');
    await userEvent.click(screen.getByRole('button', { name: 'Install and restart Kelvara' }));
    expect(screen.getByRole('status').textContent).toBe('Preparing to restart…');
    expect((screen.getByRole('checkbox', { name: 'Receive pilot updates' }) as HTMLInputElement).disabled).toBe(true);
  });

  it('a failed check shows its text', async () => {
    const updates = storeAnswering(() => Promise.reject('The update check timed out. Try again.'));
    await updates.check();
    render(<UpdatesSection updates={updates} />);
    expect(screen.getByRole('alert').textContent).toBe('The update check timed out. Try again.');
  });
});

describe('UpdateNotice', () => {
  it('shows once per version, focuses "Not now", and Escape dismisses without reaching the page', async () => {
    const updates = storeAnswering(() => Promise.resolve(view({ phase: 'available', version: '0.3.0' })));
    await updates.check();
    const onReview = vi.fn();
    render(<UpdateNotice updates={updates} visible onReview={onReview} />);
    const dialog = screen.getByRole('dialog', { name: 'Kelvara update' });
    expect(dialog.textContent).toContain('Version 0.3.0 is available.');
    expect(document.activeElement?.textContent).toBe('Not now');
    const page = vi.fn();
    document.addEventListener('keydown', page);
    fireEvent.keyDown(dialog, { key: 'Escape' });
    document.removeEventListener('keydown', page);
    expect(page).not.toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
    // The same version once downloaded stays dismissed.
    await act(() => updates.download());
    expect(screen.queryByRole('dialog')).toBeNull();
    cleanup();
    render(<UpdateNotice updates={updates} visible onReview={onReview} />);
    expect(screen.getByRole('dialog').textContent).toContain('Version 0.3.0 is ready to install.');
    await userEvent.click(screen.getByRole('button', { name: 'Review update' }));
    expect(onReview).toHaveBeenCalled();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('is not shown while the card is hidden', async () => {
    const updates = storeAnswering(() => Promise.resolve(view({ phase: 'available', version: '0.3.0' })));
    await updates.check();
    render(<UpdateNotice updates={updates} visible={false} onReview={() => {}} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
