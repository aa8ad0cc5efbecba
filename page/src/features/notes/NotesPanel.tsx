import { useRef, useState } from 'react';
import { handleEditKeys } from '../../shared/controls/editKeys';
import { DRAG_EXCLUDED } from '../../shared/controls/dragMarks';
import { readLocalFlag, writeLocalFlag } from '../../shared/browser/localFlag';
import { useDraft, type DraftHolders } from '../../shared/stores/drafts';
import { BULLET_TEXT_LIMIT, NOTE_KINDS, addNote, editNote, removeNote, type NoteKind, type NoteMemory } from './noteMemory';

export const NOTES_OPEN_KEY = 'copilot.notesOpen';
export const NOTES_PANEL_ID = 'notes-panel';

const unixSeconds = () => Math.floor(Date.now() / 1000);

/** Whether the notes panel is open, remembered across starts. */
export function useNotesOpen(): [boolean, () => void] {
  const [open, setOpen] = useState(() => readLocalFlag(NOTES_OPEN_KEY));
  const toggle = () => {
    writeLocalFlag(NOTES_OPEN_KEY, !open);
    setOpen(!open);
  };
  return [open, toggle];
}

export function NotesChip({ count, open, onToggle }: { count: number; open: boolean; onToggle: () => void }) {
  return (
    <button
      type="button"
      className={open ? 'notes__chip notes__chip--open' : 'notes__chip'}
      title={open ? 'Hide the notes' : 'Show the notes'}
      aria-expanded={open}
      aria-controls={NOTES_PANEL_ID}
      onClick={onToggle}
    >
      Notes · {count}
    </button>
  );
}

/** The owner answers whether it accepted the new memory. */
export type NoteChange = (next: NoteMemory) => boolean;

function BulletRow({
  memory,
  index,
  onChange,
  now,
  drafts,
}: {
  memory: NoteMemory;
  index: number;
  onChange: NoteChange;
  now: () => number;
  drafts?: DraftHolders;
}) {
  const bullet = memory.bullets[index];
  const [draft, setDraft] = useState<string | null>(null);
  // A closed input may still report losing the focus; that must commit nothing.
  const editing = useRef(false);
  const close = () => {
    editing.current = false;
    setDraft(null);
  };
  const commit = () => {
    if (!bullet || !editing.current || draft === null) return;
    if (draft.trim() === bullet.text || onChange(editNote(memory, bullet.id, draft, now()))) close();
  };
  // At quit an open edit is kept, as losing the focus keeps it.
  useDraft(drafts, draft !== null, commit);
  if (!bullet) return null;
  const open = () => {
    editing.current = true;
    setDraft(bullet.text);
  };
  return (
    <li className={bullet.hers ? 'notes__bullet' : 'notes__bullet notes__bullet--model'}>
      <span className="notes__kind">{bullet.kind}</span>
      {draft === null ? (
        <button type="button" className="notes__text" title="Edit" onClick={open}>
          {bullet.text}
        </button>
      ) : (
        <input
          className="notes__input"
          aria-label={`Edit the ${bullet.kind} note`}
          value={draft}
          maxLength={BULLET_TEXT_LIMIT}
          autoFocus
          onChange={(event) => setDraft(event.target.value)}
          onKeyDown={(event) => handleEditKeys(event, commit, close)}
          onBlur={commit}
        />
      )}
      <button
        type="button"
        className="notes__delete"
        title="Delete"
        aria-label={`Delete the note ${bullet.text}`}
        onClick={() => onChange(removeNote(memory, bullet.id))}
      >
        ×
      </button>
    </li>
  );
}

/**
 * The set's notes for the producer to read and edit. Its editing state
 * belongs to one thread: the owner gives it the thread key as its `key`.
 */
export function NotesPanel({
  memory,
  onChange,
  now = unixSeconds,
  drafts,
}: {
  memory: NoteMemory;
  onChange: NoteChange;
  now?: () => number;
  /** Where an open edit is handed over when the page quits. */
  drafts?: DraftHolders;
}) {
  const [kind, setKind] = useState<NoteKind>('heard');
  const [text, setText] = useState('');
  const add = () => {
    if (text.trim() === '') return;
    if (onChange(addNote(memory, kind, text, true, now()))) setText('');
  };
  return (
    <div id={NOTES_PANEL_ID} className="notes__panel" {...DRAG_EXCLUDED}>
      <ul className="notes__list">
        {memory.bullets.map((bullet, index) => (
          <BulletRow key={bullet.id} memory={memory} index={index} onChange={onChange} now={now} drafts={drafts} />
        ))}
      </ul>
      <div className="notes__add">
        <select
          className="notes__kind-pick"
          aria-label="Note kind"
          value={kind}
          onChange={(event) => setKind(event.target.value as NoteKind)}
        >
          {NOTE_KINDS.map((option) => (
            <option key={option} value={option}>
              {option}
            </option>
          ))}
        </select>
        <input
          className="notes__input"
          aria-label="Add a note"
          placeholder="Add a note…"
          value={text}
          maxLength={BULLET_TEXT_LIMIT}
          onChange={(event) => setText(event.target.value)}
          onKeyDown={(event) =>
            handleEditKeys(event, add, () => {
              if (text === '') return false;
              setText('');
            })
          }
        />
      </div>
    </div>
  );
}
