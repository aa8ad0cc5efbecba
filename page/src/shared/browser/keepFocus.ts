// At a quit the window is hidden at once, and the page loses the focus with
// it, while the keys typed before the quit still come to the field they were
// typed into. The blur must not reach the page's handlers: a field that
// commits and closes when it loses the focus would be gone before its keys.

const LOSING_FOCUS = ['blur', 'focusout'] as const;

/** From now on no blur or focusout reaches a handler below `target` (the window, seen first); answers the undo. */
export function keepFocusThroughQuit(target: EventTarget): () => void {
  const stop = (event: Event) => event.stopImmediatePropagation();
  for (const kind of LOSING_FOCUS) target.addEventListener(kind, stop, true);
  return () => {
    for (const kind of LOSING_FOCUS) target.removeEventListener(kind, stop, true);
  };
}
