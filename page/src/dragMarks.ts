// How the page marks elements for the shell's window dragging. A region
// drags from itself and everything inside it; an excluded element (typing,
// selection, clicks) never starts a drag, even inside a region. The shell's
// drag script knows regions and skips interactive elements; until it also
// honours the excluded mark, nothing that holds selectable text is a region.
export const DRAG_REGION = { 'data-drag-region': '' } as const;
export const DRAG_EXCLUDED = { 'data-no-drag': '' } as const;
