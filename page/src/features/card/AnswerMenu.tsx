import { useEffect, useId, useRef, useState } from 'react';
import { DRAG_EXCLUDED } from '../../shared/controls/dragMarks';

export interface AnswerMenuProps {
  canChangeOutcome: boolean;
  onChangeOutcome: () => void;
  /** Present only when problem reports can be sent. */
  onReport?: () => void;
  disabled: boolean;
}

/** "⋯" beside a question: change how the move went, report a problem. */
export function AnswerMenu({ canChangeOutcome, onChangeOutcome, onReport, disabled }: AnswerMenuProps) {
  const [open, setOpen] = useState(false);
  const listId = useId();
  const box = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);

  useEffect(() => {
    if (!open) return;
    const closeOutside = (event: MouseEvent) => {
      if (!box.current?.contains(event.target as Node)) setOpen(false);
    };
    document.addEventListener('mousedown', closeOutside);
    return () => document.removeEventListener('mousedown', closeOutside);
  }, [open]);

  if (!canChangeOutcome && !onReport) return null;
  const choose = (action: () => void, refocus: boolean) => {
    setOpen(false);
    if (refocus) button.current?.focus();
    action();
  };
  return (
    <div
      className="answer-menu"
      ref={box}
      {...DRAG_EXCLUDED}
      onKeyDown={(event) => {
        if (event.key !== 'Escape' || !open) return;
        event.stopPropagation();
        event.preventDefault();
        setOpen(false);
        button.current?.focus();
      }}
    >
      <button
        ref={button}
        type="button"
        className="answer-menu__button"
        aria-label="More actions"
        // The tooltip would cover the open menu's items.
        title={open ? undefined : 'More actions'}
        aria-haspopup="menu"
        aria-expanded={open}
        aria-controls={open ? listId : undefined}
        disabled={disabled}
        onClick={() => setOpen(!open)}
      >
        ⋯
      </button>
      {open && (
        <ul className="answer-menu__list" role="menu" id={listId}>
          {canChangeOutcome && (
            <li role="none">
              <button type="button" role="menuitem" onClick={() => choose(onChangeOutcome, false)}>
                Change how it went
              </button>
            </li>
          )}
          {onReport && (
            <li role="none">
              <button type="button" role="menuitem" onClick={() => choose(onReport, true)}>
                Report a problem
              </button>
            </li>
          )}
        </ul>
      )}
    </div>
  );
}
