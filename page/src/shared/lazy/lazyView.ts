import { createElement, useEffect, useState, type ComponentType } from 'react';

type Load = () => Promise<void>;

// Every view made here, so the page can fetch them all once it has painted.
const loaders: Load[] = [];

/**
 * A view whose code is fetched the first time it is shown (or by
 * `preloadLazyViews`), so it stays out of the script the first paint waits
 * for. Until the code is there the view draws nothing; once fetched it draws
 * at once, without a placeholder frame. A failed fetch is logged and tried
 * again at the next mount.
 */
export function lazyView<Props extends object>(load: () => Promise<ComponentType<Props>>): ComponentType<Props> {
  let loaded: ComponentType<Props> | null = null;
  let pending: Promise<void> | null = null;
  const fetchView: Load = () => {
    pending ??= load().then(
      (view) => {
        loaded = view;
      },
      (error: unknown) => {
        pending = null;
        console.error('failed to load a view', error);
      },
    );
    return pending;
  };
  loaders.push(fetchView);

  function LazyView(props: Props) {
    const [, setReady] = useState(loaded !== null);
    useEffect(() => {
      if (loaded !== null) return;
      let mounted = true;
      void fetchView().then(() => {
        if (mounted && loaded !== null) setReady(true);
      });
      return () => {
        mounted = false;
      };
    }, []);
    return loaded === null ? null : createElement(loaded, props);
  }
  return LazyView;
}

/** Fetches every lazy view not fetched yet; resolves when all have settled. */
export function preloadLazyViews(): Promise<void> {
  return Promise.all(loaders.map((load) => load())).then(() => undefined);
}
