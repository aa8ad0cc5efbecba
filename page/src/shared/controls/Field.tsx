import type { ComponentProps } from 'react';

/** A text field under its label; every other property goes to the input. */
export function Field({ label, ...input }: ComponentProps<'input'> & { label: string }) {
  return (
    <label className="field">
      {label}
      <input className="field__input" {...input} />
    </label>
  );
}
