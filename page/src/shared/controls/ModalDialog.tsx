import { useLayoutEffect, useRef, type KeyboardEvent, type ReactNode, type RefObject } from 'react';
import { DRAG_EXCLUDED } from './dragMarks';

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
 *
 * The dialog opens, takes the focus and claims Escape while it is committed,
 * before the page can take another key: opened later, a key pressed in
 * between went to the card behind and folded it. Escape is claimed for the
 * whole page, so it stays the dialog's even when the focus has strayed.
 */
export function ModalDialog({ className, labelledBy, describedBy, onCancel, initialFocus, children }: ModalDialogProps) {
  const dialog = useRef<HTMLDialogElement>(null);
  const cancel = useRef(onCancel);
  useLayoutEffect(() => {
    cancel.current = onCancel;
  });

  useLayoutEffect(() => {
    const element = dialog.current;
    if (!element) return;
    const before = document.activeElement as HTMLElement | null;
    if (typeof element.showModal === 'function' && !element.open) element.showModal();
    else element.setAttribute('open', '');
    initialFocus.current?.focus();
    const onEscape = (event: globalThis.KeyboardEvent) => {
      if (event.key !== 'Escape') return;
      event.preventDefault();
      event.stopPropagation();
      cancel.current();
    };
    // The browser's own cancel would close the dialog behind the page's back.
    const onNativeCancel = (event: Event) => event.preventDefault();
    document.addEventListener('keydown', onEscape, true);
    element.addEventListener('cancel', onNativeCancel);
    return () => {
      document.removeEventListener('keydown', onEscape, true);
      element.removeEventListener('cancel', onNativeCancel);
      if (typeof element.close === 'function' && element.open) element.close();
      before?.focus?.();
    };
  }, [initialFocus]);

  const onKeyDown = (event: KeyboardEvent<HTMLDialogElement>) => {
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
