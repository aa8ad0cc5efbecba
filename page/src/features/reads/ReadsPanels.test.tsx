import { cleanup, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { ReadsProgress } from './ReadsProgress';
import { TRACKS_EXPANDED_KEY, WhatICanSee } from './WhatICanSee';

afterEach(cleanup);
beforeEach(() => window.localStorage.clear());

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const live = applyDeltas(EMPTY_LIVE_STATE, [
  d('/live/track/get/name', 0, 'Kick'),
  d('/live/track/get/volume_db', 0, '-3.0 dB'),
  d('/live/track/get/mute', 0, true),
  d('/live/track/get/solo', 1, 1),
  d('/live/view/get/selected_track', 1),
  d('/live/kelvara/get/set_identity', 'id', 'Song', '/p'),
]);

describe('WhatICanSee', () => {
  it('shows the set lines and the track table, and remembers being opened', async () => {
    const user = userEvent.setup();
    const { container } = render(<WhatICanSee live={live} />);
    expect([...container.querySelectorAll('.wics__line')].map((p) => p.textContent)).toEqual([
      '2 tracks · tempo unknown · no key set',
      'Set  Song',
      'connector v— · this app expects v16',
    ]);
    const rows = within(screen.getByRole('table')).getAllByRole('row').map((row) => within(row).queryAllByRole('cell').map((c) => c.textContent));
    expect(rows.slice(1)).toEqual([
      ['0', 'Kick', '-3.0 dB', 'M', ''],
      ['1', '—', '—', '', 'S'],
    ]);
    expect(container.querySelector('.wics__row--selected td')?.textContent).toBe('1');
    await user.click(screen.getByText('What I can see'));
    expect(window.localStorage.getItem(TRACKS_EXPANDED_KEY)).toBe('1');
  });

  it('draws a control character or line break in a track name as a blank, keeping the row on one line', () => {
    const named = applyDeltas(EMPTY_LIVE_STATE, [d('/live/track/get/name', 0, 'Kick\u0007\nSub\u2028Bus\u0085!')]);
    render(<WhatICanSee live={named} />);
    expect(screen.getAllByRole('cell')[1]?.textContent).toBe('Kick  Sub Bus !');
  });

  it('cuts a long name rather than the row, the whole name on hover', () => {
    const name = 'Lead Vocal Comp (Doubled, Tuned) – Verse 2';
    const named = applyDeltas(EMPTY_LIVE_STATE, [d('/live/track/get/name', 0, name), d('/live/track/get/volume_db', 0, '0.0 dB')]);
    render(<WhatICanSee live={named} />);
    const [index, nameCell, fader] = screen.getAllByRole('cell');
    expect(nameCell?.className).toBe('wics__name');
    expect(nameCell?.getAttribute('title')).toBe(name);
    for (const cell of [index, fader]) expect(cell?.className).toBe('');
  });

  it('puts the trace viewer before the track table, so it is reached without passing every track', () => {
    render(
      <WhatICanSee live={live}>
        <button type="button">Show trace</button>
      </WhatICanSee>,
    );
    const trace = screen.getByRole('button', { name: 'Show trace' });
    expect(trace.compareDocumentPosition(screen.getByRole('table')) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it('starts open when the stored choice says so', () => {
    window.localStorage.setItem(TRACKS_EXPANDED_KEY, '1');
    const { container } = render(<WhatICanSee live={live} />);
    expect(container.querySelector('details')?.open).toBe(true);
  });
});

describe('ReadsProgress', () => {
  it('ticks done lines, hides the marks from screen readers, and thinks while no read waits', () => {
    const reads = [{ name: 'get_track_detail', args: { track: 0 }, done: true }];
    const { container, rerender } = render(<ReadsProgress running reads={reads} elapsedMs={0} live={live} />);
    expect(screen.getByRole('listitem').textContent).toBe('✓read Kick');
    expect(container.querySelector('.card__reads-mark')?.getAttribute('aria-hidden')).toBe('true');
    expect(container.querySelector('.card__progress')?.className).toBe('card__progress card__progress--thinking');
    rerender(<ReadsProgress running reads={[...reads, { name: 'get_clips', args: {}, done: false }]} elapsedMs={4_000} live={live} />);
    expect(container.querySelector('.card__progress')?.className).toBe('card__progress');
    expect(container.querySelector('.card__progress')?.textContent).toBe('Checking the details… 2 reads so far');
    rerender(<ReadsProgress running={false} reads={reads} elapsedMs={0} live={live} />);
    expect(container.textContent).toBe('');
  });
});
