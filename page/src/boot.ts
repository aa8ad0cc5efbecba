// The script index.html loads: the stylesheet, which the first frame needs,
// and nothing else. The page's code is fetched once the window has painted
// the markup built into index.html, so the first frame waits for no script.
import '@fontsource/atkinson-hyperlegible/400.css';
import '@fontsource/atkinson-hyperlegible/700.css';
import './styles/index.css';
import './styles/conversation.css';
import './styles/cardParts.css';
import './styles/card.css';
// After the card's shared button style: the panels' primary buttons override it.
import './styles/panels.css';
import { afterFirstFrame } from './shared/browser/afterFirstFrame';

afterFirstFrame(() => {
  import('./main').then(
    ({ startPage }) => startPage(),
    (error: unknown) => console.error('failed to load the page', error),
  );
});
