import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AnswerMenu } from './AnswerMenu';

afterEach(cleanup);

describe('AnswerMenu', () => {
  it('is not drawn with nothing to offer', () => {
    const { container } = render(<AnswerMenu canChangeOutcome={false} onChangeOutcome={() => {}} disabled={false} />);
    expect(container.textContent).toBe('');
  });

  it('offers its items, runs the chosen one and returns the focus for a report', async () => {
    const user = userEvent.setup();
    const report = vi.fn();
    const change = vi.fn();
    render(<AnswerMenu canChangeOutcome onChangeOutcome={change} onReport={report} disabled={false} />);
    const button = screen.getByRole('button', { name: 'More actions' });
    expect(button.getAttribute('aria-haspopup')).toBe('menu');
    expect(button.title).toBe('More actions');
    await user.click(button);
    expect(button.getAttribute('aria-expanded')).toBe('true');
    // No tooltip over the open menu's items.
    expect(button.hasAttribute('title')).toBe(false);
    expect(screen.getAllByRole('menuitem').map((item) => item.textContent)).toEqual(['Change how it went', 'Report a problem']);
    await user.click(screen.getByRole('menuitem', { name: 'Report a problem' }));
    expect(report).toHaveBeenCalledTimes(1);
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
  });

  it('Escape closes it, returns the focus and is not passed on; a press outside closes it', async () => {
    const user = userEvent.setup();
    const cardEscape = vi.fn();
    render(
      <div onKeyDown={(event) => event.key === 'Escape' && cardEscape()}>
        <AnswerMenu canChangeOutcome onChangeOutcome={() => {}} disabled={false} />
        <p>elsewhere</p>
      </div>,
    );
    const button = screen.getByRole('button', { name: 'More actions' });
    await user.click(button);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('menu')).toBeNull();
    expect(document.activeElement).toBe(button);
    expect(cardEscape).not.toHaveBeenCalled();
    await user.click(button);
    fireEvent.mouseDown(screen.getByText('elsewhere'));
    expect(screen.queryByRole('menu')).toBeNull();
  });

  it('is disabled while an update installs', () => {
    render(<AnswerMenu canChangeOutcome onChangeOutcome={() => {}} disabled />);
    expect(screen.getByRole('button', { name: 'More actions' })).toHaveProperty('disabled', true);
  });
});
