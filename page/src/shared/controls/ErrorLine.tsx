import type { ReactNode } from 'react';

/** A failure's text, read out when it appears; selectable to copy. */
export function ErrorLine({ id, children }: { id?: string; children: ReactNode }) {
  return (
    <p id={id} role="alert" className="error-line selectable">
      {children}
    </p>
  );
}
