import { cleanup, fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { Exchange } from '../../shared/bridge/types';
import { AnswerView, ExchangeBoundary } from './AnswerView';
import { isValueText } from './tableCells';

afterEach(cleanup);

const exchange = (answer: string | null, extra: Partial<Exchange> = {}): Exchange => ({ question: 'q', answer, error: null, ...extra });

describe('AnswerView', () => {
  it('draws blocks as their elements', () => {
    const answer = '## Low end\n\nThe **kick** and *bass* on «Bass» use `EQ Eight`.\n\n1. Cut\n2. Boost\n\n| track | dB |\n|---|---|\n| Kick | -6 |\n\n```\nraw <b>text</b>\n```';
    const { container } = render(<AnswerView exchange={exchange(answer)} />);
    expect(container.querySelector('.card__subhead')?.textContent).toBe('Low end');
    expect(screen.getByText('kick').tagName).toBe('STRONG');
    expect(screen.getByText('bass').tagName).toBe('EM');
    expect(screen.getByText('Bass')).toHaveProperty('className', 'card__fence');
    expect(screen.getByText('EQ Eight')).toHaveProperty('className', 'card__code');
    expect(within(screen.getByRole('list')).getAllByRole('listitem').map((li) => li.textContent)).toEqual(['Cut', 'Boost']);
    expect(screen.getByRole('list').tagName).toBe('OL');
    const table = screen.getByRole('table');
    expect(within(table).getAllByRole('columnheader').map((th) => th.textContent)).toEqual(['track', 'dB']);
    expect(within(table).getAllByRole('cell').map((td) => td.textContent)).toEqual(['Kick', '-6']);
    expect(container.querySelector('pre.card__code-block')?.textContent).toBe('raw <b>text</b>');
    expect(container.querySelector('b')).toBeNull();
  });

  it('never turns model text into markup', () => {
    const { container } = render(<AnswerView exchange={exchange('<img src=x onerror=alert(1)> <script>x()</script>', { error: '<b>boom</b>' })} />);
    expect(container.querySelector('img, script, b')).toBeNull();
    expect(container.querySelector('.card__error')?.textContent).toBe('<b>boom</b>');
  });

  it('shows the error alone when there is no answer', () => {
    const { container } = render(<AnswerView exchange={exchange(null, { error: 'The account changed while this answer was running.' })} />);
    expect(container.querySelector('.card__answer')).toBeNull();
    expect(container.querySelector('.card__error.selectable')?.textContent).toBe('The account changed while this answer was running.');
  });

  it('opens one term at a time, under its block, and Escape closes it without reaching the card', async () => {
    const user = userEvent.setup();
    const terms = [
      { term: 'Sidechain', meaning: 'ducking one sound under another' },
      { term: 'Headroom', meaning: 'space below 0 dB' },
    ];
    const cardEscape = vi.fn();
    render(
      <div onKeyDown={(event) => event.key === 'Escape' && cardEscape()}>
        <AnswerView exchange={exchange('Add sidechain to the pad.\n\nLeave headroom.', { terms })} />
      </div>,
    );
    // jsdom has no scrollIntoView: the opened line asks for it.
    const scrolled = vi.fn();
    HTMLElement.prototype.scrollIntoView = scrolled;
    const sidechain = screen.getByRole('button', { name: 'sidechain' });
    const headroom = screen.getByRole('button', { name: 'headroom' });
    expect(sidechain.getAttribute('aria-expanded')).toBe('false');

    await user.click(sidechain);
    expect(sidechain).toBe(document.activeElement);
    const note = screen.getByRole('note');
    expect(note.textContent).toBe('Sidechain: ducking one sound under another');
    expect(sidechain.getAttribute('aria-controls')).toBe(note.id);
    expect(note.previousElementSibling?.contains(sidechain)).toBe(true);
    expect(scrolled.mock.contexts).toEqual([note]);

    await user.click(headroom);
    expect(screen.getAllByRole('note')).toHaveLength(1);
    expect(screen.getByRole('note').textContent).toBe('Headroom: space below 0 dB');
    expect(sidechain.getAttribute('aria-expanded')).toBe('false');

    await user.keyboard('{Escape}');
    expect(screen.queryByRole('note')).toBeNull();
    expect(cardEscape).not.toHaveBeenCalled();
    await user.keyboard('{Escape}');
    expect(cardEscape).toHaveBeenCalledTimes(1);
    delete (HTMLElement.prototype as Partial<HTMLElement>).scrollIntoView;
  });

  it('lists terms found nowhere after "Terms:", and a fence term keeps its look', async () => {
    const terms = [
      { term: 'LUFS', meaning: 'loudness' },
      { term: 'kick', meaning: 'the drum' },
    ];
    const { container } = render(<AnswerView exchange={exchange('Check `LUFS` on «Kick».', { terms })} />);
    const row = container.querySelector('.card__terms-row');
    expect(row?.textContent).toBe('Terms: LUFS');
    expect(screen.getByRole('button', { name: 'Kick' }).className).toBe('card__fence card__term');
    fireEvent.click(within(row as HTMLElement).getByRole('button', { name: 'LUFS' }));
    expect(row?.nextElementSibling?.textContent).toBe('LUFS: loudness');
  });

  it('gives each answer its own term line ids', () => {
    const terms = [{ term: 'glue', meaning: 'compression' }];
    render(
      <>
        <AnswerView exchange={exchange('glue', { terms })} />
        <AnswerView exchange={exchange('glue', { terms })} />
      </>,
    );
    const [first, second] = screen.getAllByRole('button', { name: 'glue' });
    expect(first?.getAttribute('aria-controls')).not.toBe(second?.getAttribute('aria-controls'));
  });
});

describe('an answer table', () => {
  const nowrap = (cell: Element) => cell.classList.contains('card__nowrap');

  it('keeps headers and values on one line and lets names wrap', () => {
    const answer = [
      '| Track | Volume | Clips | Range |',
      '|---|---|---|---|',
      '| «Lead Vocal Comp (Doubled, Tuned) – Verse 2» | 0.0 dB | 12 | 1.1.1 – 9.1.1 |',
      '| Pad wash, long release tail under the chorus | **−inf dB** | 3 clips | ~-6.5 dB |',
    ].join('\n');
    render(<AnswerView exchange={exchange(answer)} />);
    const table = screen.getByRole('table');
    expect(within(table).getAllByRole('columnheader').map(nowrap)).toEqual([true, true, true, true]);
    const rows = within(table).getAllByRole('row').slice(1);
    expect(rows.map((row) => within(row).getAllByRole('cell').map(nowrap))).toEqual([
      [false, true, true, true],
      [false, true, true, true],
    ]);
  });

  it.each([
    ['0.0 dB', true],
    ['-12.5 dB', true],
    ['+3', true],
    ['50 %', true],
    ['-inf dB', true],
    ['−∞ dB', true],
    ['120 BPM', true],
    ['9.1.1', true],
    ['Verse 2', false],
    ['Kick', false],
    ['2 bars before the drop', false],
    ['1234567890123456789012345 Hz', false],
    ['information', false],
  ])('takes %j as a value: %s', (text, value) => {
    expect(isValueText(text)).toBe(value);
  });
});

describe('ExchangeBoundary', () => {
  function Broken(): never {
    throw new Error('render fault');
  }

  it('shows the raw text of an exchange that fails to draw, and the rest of the page stays', () => {
    const quiet = vi.spyOn(console, 'error').mockImplementation(() => {});
    render(
      <main>
        <ExchangeBoundary exchange={{ answer: '**raw** answer', error: null }}>
          <Broken />
        </ExchangeBoundary>
        <p>next exchange</p>
      </main>,
    );
    expect(screen.getByText('**raw** answer')).toBeTruthy();
    expect(screen.getByText('next exchange')).toBeTruthy();
    quiet.mockRestore();
  });
});
