import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import '@fontsource/atkinson-hyperlegible/400.css';
import '@fontsource/atkinson-hyperlegible/700.css';
import './styles/index.css';
import './styles/conversation.css';
import './styles/cardParts.css';
import './styles/card.css';
// After the card's shared button style: the panels' primary buttons override it.
import './styles/panels.css';
import { PageRoot } from './PageRoot';
import { preloadLazyViews } from './shared/lazy/lazyView';

const container = document.getElementById('root');
if (!container) throw new Error('page: the document has no #root element');

createRoot(container).render(
  <StrictMode>
    <PageRoot />
  </StrictMode>,
);

// The views shown later are fetched once the first view has painted, so
// opening one draws it at once.
requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(() => void preloadLazyViews(), 0)));
