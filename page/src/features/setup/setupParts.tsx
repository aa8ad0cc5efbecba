import type { ReactNode } from 'react';

// The pieces every setup step is drawn from.

export function Screen({ label, title, children }: { label: string; title?: ReactNode; children?: ReactNode }) {
  return (
    <>
      <p className="setup__label">{label}</p>
      {title && <h1 className="setup__title">{title}</h1>}
      {children}
    </>
  );
}

export function Body({ children }: { children: ReactNode }) {
  return <p className="setup__body">{children}</p>;
}

export function Waiting({ text }: { text: string }) {
  return (
    <p className="setup__waiting" role="status">
      <span className="setup__waiting-dot" aria-hidden="true" />
      {text}
    </p>
  );
}
