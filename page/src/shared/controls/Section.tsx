import { useId, type ReactNode } from 'react';

/** A block of Settings named by its heading; `action` sits beside the heading. */
export function Section({ title, action, children }: { title: string; action?: ReactNode; children: ReactNode }) {
  const id = useId();
  return (
    <section className="advanced__section" aria-labelledby={id}>
      <div className="advanced__section-head">
        <h3 id={id} className="advanced__heading">
          {title}
        </h3>
        {action}
      </div>
      {children}
    </section>
  );
}
