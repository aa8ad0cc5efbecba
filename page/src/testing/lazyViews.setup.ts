import { beforeAll } from 'vitest';
import { preloadLazyViews } from '../shared/lazy/lazyView';

// The window fetches the views shown later right after its first paint; the
// tests start from that state, so a view opened by a click draws at once.
beforeAll(() => preloadLazyViews());
