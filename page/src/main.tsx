import { StrictMode } from 'react';
import { createRoot, hydrateRoot } from 'react-dom/client';
import { PageRoot } from './PageRoot';
import { preloadLazyViews } from './lazy/lazyView';

/**
 * Takes the page over: hydrates the first view the build drew into #root
 * (`renderShell`), or draws it afresh where there is none (the dev server).
 */
export function startPage(): void {
  const container = document.getElementById('root');
  if (!container) throw new Error('page: the document has no #root element');

  const page = (
    <StrictMode>
      <PageRoot />
    </StrictMode>
  );
  if (container.firstElementChild) hydrateRoot(container, page);
  else createRoot(container).render(page);

  // The views shown later are fetched once the first view has painted, so
  // opening one draws it at once.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => void preloadLazyViews(), 0)));
}
