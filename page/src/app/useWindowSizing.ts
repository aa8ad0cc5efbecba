import { useEffect, useLayoutEffect, useRef, useState, type RefObject } from 'react';
import { setWindowMode } from '../shared/bridge/commands';
import { CARD_MAX_HEIGHT, measureView, windowModeFor, type Measurement, type ViewName } from './views';

/**
 * Sizes and places the window for the shown view. The shown view's own box
 * decides the window's height; the card follows its content. `starting`
 * holds the window as it is until setup has said whether it shows.
 */
export function useWindowSizing(shown: ViewName, cardBox: RefObject<HTMLDivElement | null>, starting: boolean): void {
  const [measurement, setMeasurement] = useState<Measurement | null>(null);
  const lastApplied = useRef<ViewName | null>(null);

  useEffect(() => {
    document.documentElement.style.setProperty('--card-max-height', `${CARD_MAX_HEIGHT}px`);
  }, []);

  useLayoutEffect(() => {
    const measure = () => {
      const next = measureView(shown, cardBox.current?.getBoundingClientRect().height ?? 0);
      setMeasurement((current) => (current && next && current.view === next.view && current.height === next.height ? current : next));
    };
    measure();
    if (shown !== 'card' || !cardBox.current || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(measure);
    observer.observe(cardBox.current);
    return () => observer.disconnect();
  }, [shown, cardBox]);

  // Nothing is placed before the first connector status says whether setup
  // shows: the card would flash in the corner before setup appears centred.
  useEffect(() => {
    const mode = starting ? null : windowModeFor(shown, measurement, lastApplied.current);
    if (mode === null) return;
    lastApplied.current = shown;
    setWindowMode(mode).catch((error: unknown) => console.error('failed to apply window mode', error));
  }, [shown, measurement, starting]);
}
