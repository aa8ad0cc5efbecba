import type { ReactNode, Ref } from 'react';

/** A failure's text, read out when it appears; selectable to copy. */
export function ErrorLine({ id, ref, children }: { id?: string; ref?: Ref<HTMLParagraphElement>; children: ReactNode }) {
  return (
    <p id={id} ref={ref} role="alert" className="error-line selectable">
      {children}
    </p>
  );
}
