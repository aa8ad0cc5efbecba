import { StrictMode } from 'react';
import { createRoot, hydrateRoot, type Root } from 'react-dom/client';
import { PageRoot } from './PageRoot';
import { preloadLazyViews } from './shared/lazy/lazyView';

/**
 * Takes the page over: hydrates the first view the build drew into #root
 * (`renderShell`), or draws it afresh where there is none (the dev server).
 * Answers the React root, which tests unmount.
 */
export function startPage(): Root {
  const container = document.getElementById('root');
  if (!container) throw new Error('page: the document has no #root element');

  const page = (
    <StrictMode>
      <PageRoot />
    </StrictMode>
  );
  let root: Root;
  if (container.firstElementChild) root = hydrateRoot(container, page);
  else {
    root = createRoot(container);
    root.render(page);
  }

  // The views shown later are fetched once the first view has painted, so
  // opening one draws it at once.
  requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => void preloadLazyViews(), 0)));
  return root;
}
