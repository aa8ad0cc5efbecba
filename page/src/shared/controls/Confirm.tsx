import type { ReactNode, Ref } from 'react';

export interface ConfirmProps {
  children: ReactNode;
  label: string;
  onConfirm(): void;
  onCancel(): void;
  /** Both buttons, or the confirming one alone when `cancelDisabled` is given. */
  disabled: boolean;
  cancelDisabled?: boolean;
  cancelLabel?: string;
  danger?: boolean;
  confirmRef?: Ref<HTMLButtonElement>;
  cancelRef?: Ref<HTMLButtonElement>;
}

/** An inline confirmation: the question, the confirming button and the way out. */
export function Confirm({ children, label, onConfirm, onCancel, disabled, cancelDisabled = disabled, cancelLabel = 'Cancel', danger, confirmRef, cancelRef }: ConfirmProps) {
  return (
    <div className="account__confirm">
      <p>{children}</p>
      <button ref={confirmRef} type="button" className={danger ? 'account__button account__danger' : 'account__button'} disabled={disabled} onClick={onConfirm}>
        {label}
      </button>{' '}
      <button ref={cancelRef} type="button" className={cancelLabel === 'Cancel' ? 'account__button' : 'link-button'} disabled={cancelDisabled} onClick={onCancel}>
        {cancelLabel}
      </button>
    </div>
  );
}
