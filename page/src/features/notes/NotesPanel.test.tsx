import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { NOTES_OPEN_KEY, NotesChip, NotesPanel, useNotesOpen } from './NotesPanel';
import type { NoteMemory } from './noteMemory';

afterEach(cleanup);
beforeEach(() => window.localStorage.clear());

const start: NoteMemory = {
  bullets: [
    { id: 'b0', kind: 'heard', text: 'kick too loud', at: 1, hers: false },
    { id: 'b1', kind: 'decided', text: 'keep the break', at: 2, hers: true },
  ],
  next: 2,
};

function Owner({ accept = () => true, cardEscape = () => {} }: { accept?: () => boolean; cardEscape?: () => void }) {
  const [memory, setMemory] = useState(start);
  const [open, toggle] = useNotesOpen();
  return (
    <div onKeyDown={(event) => event.key === 'Escape' && cardEscape()}>
      <NotesChip count={memory.bullets.length} open={open} onToggle={toggle} />
      {open && (
        <NotesPanel
          memory={memory}
          now={() => 99}
          onChange={(next) => {
            if (!accept()) return false;
            setMemory(next);
            return true;
          }}
        />
      )}
    </div>
  );
}

describe('NotesPanel', () => {
  it('the chip opens the panel and remembers it', async () => {
    const user = userEvent.setup();
    render(<Owner />);
    const chip = screen.getByRole('button', { name: 'Notes · 2' });
    expect(chip.getAttribute('aria-expanded')).toBe('false');
    expect(chip.title).toBe('Show the notes');
    await user.click(chip);
    expect(chip.getAttribute('aria-expanded')).toBe('true');
    expect(window.localStorage.getItem(NOTES_OPEN_KEY)).toBe('1');
    expect(document.getElementById('notes-panel')).not.toBeNull();
    expect(screen.getByText('kick too loud').closest('li')?.className).toBe('notes__bullet notes__bullet--model');
  });

  it('adds a note of the chosen kind and keeps the kind', async () => {
    window.localStorage.setItem(NOTES_OPEN_KEY, '1');
    const user = userEvent.setup();
    render(<Owner />);
    await user.selectOptions(screen.getByRole('combobox', { name: 'Note kind' }), 'move');
    await user.type(screen.getByRole('textbox', { name: 'Add a note' }), 'cut 200 Hz{Enter}');
    expect(screen.getByRole('button', { name: 'cut 200 Hz' })).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Notes · 3' })).toBeTruthy();
    expect((screen.getByRole('textbox', { name: 'Add a note' }) as HTMLInputElement).value).toBe('');
    expect((screen.getByRole('combobox', { name: 'Note kind' }) as HTMLSelectElement).value).toBe('move');
  });

  it('edits a bullet; a refused edit stays open with the typed text', async () => {
    window.localStorage.setItem(NOTES_OPEN_KEY, '1');
    const user = userEvent.setup();
    let accepting = false;
    render(<Owner accept={() => accepting} />);
    await user.click(screen.getByRole('button', { name: 'kick too loud' }));
    const input = screen.getByRole('textbox', { name: 'Edit the heard note' });
    await user.clear(input);
    await user.type(input, 'kick fine now{Enter}');
    expect(screen.getByRole('textbox', { name: 'Edit the heard note' })).toHaveProperty('value', 'kick fine now');
    accepting = true;
    await user.keyboard('{Enter}');
    const edited = screen.getByRole('button', { name: 'kick fine now' });
    expect(edited.closest('li')?.className).toBe('notes__bullet');
  });

  it('Escape cancels an edit without closing the card and commits nothing', async () => {
    window.localStorage.setItem(NOTES_OPEN_KEY, '1');
    const user = userEvent.setup();
    const cardEscape = vi.fn();
    render(<Owner cardEscape={cardEscape} />);
    await user.click(screen.getByRole('button', { name: 'kick too loud' }));
    await user.type(screen.getByRole('textbox', { name: 'Edit the heard note' }), ' and boomy{Escape}');
    expect(screen.getByRole('button', { name: 'kick too loud' })).toBeTruthy();
    expect(cardEscape).not.toHaveBeenCalled();
  });

  it('deletes a bullet', async () => {
    window.localStorage.setItem(NOTES_OPEN_KEY, '1');
    const user = userEvent.setup();
    render(<Owner />);
    await user.click(screen.getByRole('button', { name: 'Delete the note keep the break' }));
    expect(screen.queryByText('keep the break')).toBeNull();
  });
});
