import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { DRAG_EXCLUDED } from '../dragMarks';

const FOCUSABLE = 'button, textarea, input, summary';

function focusables(dialog: HTMLElement): HTMLElement[] {
  return [...dialog.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((element) => !(element as HTMLButtonElement).disabled && !element.closest('[hidden]'));
}

export interface ModalDialogProps {
  className: string;
  labelledBy: string;
  describedBy?: string;
  /** Escape, or the dialog's own cancel. */
  onCancel(): void;
  /** Takes the focus when the dialog opens. */
  initialFocus: RefObject<HTMLElement | null>;
  children: ReactNode;
}

/**
 * A modal dialog over the card. Escape (the only way a modal dialog cancels
 * here) goes to `onCancel`, instead of the dialog closing itself, and never reaches
 * the page's own Escape handler; Tab wraps among the dialog's controls; on
 * unmount the focus returns where it was.
 */
export function ModalDialog({ className, labelledBy, describedBy, onCancel, initialFocus, children }: ModalDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const cancel = useRef(onCancel);
  useLayoutEffect(() => {
    cancel.current = onCancel;
  });

  useEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const before = document.activeElement as HTMLElement | null;
    if (typeof element.showModal === 'function' && !element.open) element.showModal();
    else element.setAttribute('open', '');
    initialFocus.current?.focus();
    return () => {
      if (typeof element.close === 'function' && element.open) element.close();
      before?.focus?.();
    };
  }, [initialFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
    if (event.key === 'Escape') {
      event.preventDefault();
      event.stopPropagation();
      cancel.current();
      return;
    }
    if (event.key !== 'Tab' || !dialog.current) return;
    const list = focusables(dialog.current);
    if (list.length === 0) return;
    const at = list.indexOf(document.activeElement as HTMLElement);
    const next = event.shiftKey ? (at <= 0 ? list.length - 1 : at - 1) : at === list.length - 1 ? 0 : at + 1;
    event.preventDefault();
    list[next]?.focus();
  };

  return (
    <dialog ref={dialog} className={className} aria-labelledby={labelledBy} aria-describedby={describedBy} onKeyDown={onKeyDown} {...DRAG_EXCLUDED}>
      {children}
    </dialog>
  );
}
