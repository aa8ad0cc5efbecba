// How the page marks elements for the shell's window dragging. A region
// drags from itself and everything inside it; an excluded element (typing,
// selection, clicks) never starts a drag, even inside a region. The
// innermost marking around the pressed point decides; the shell's own page
// script does the dragging, once the pointer has moved a few pixels.
export const DRAG_REGION = { 'data-drag-region': '' } as const;
/** Drags only from the element's own box, not from what it holds. */
export const DRAG_SELF = { 'data-drag-region': 'self' } as const;
export const DRAG_EXCLUDED = { 'data-no-drag': '' } as const;
