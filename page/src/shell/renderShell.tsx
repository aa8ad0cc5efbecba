import { StrictMode } from 'react';
import { renderToString } from 'react-dom/server';
import { PageRoot } from '../PageRoot';

/**
 * The page as its first render draws it, as markup: the build puts it into
 * index.html, so the window paints the first frame before the page's script
 * has loaded, and the script then hydrates it (`startPage`).
 */
export function renderShell(): string {
  return renderToString(
    <StrictMode>
      <PageRoot />
    </StrictMode>,
  );
}
