// How the page marks elements for the shell's window dragging. A region
// drags from itself and everything inside it; a self-marked element drags
// only from its own box (not from what it holds); an excluded element
// (typing, selection, clicks) never starts a drag, even inside a region.
// The innermost mark around the pressed point decides, and an unmarked
// interactive element inside a region counts as excluded. A drag starts only
// once the pressed pointer has moved a few pixels, so a press that stays put
// is an ordinary click.
export const DRAG_REGION = { 'data-drag-region': '' } as const;
export const DRAG_SELF = { 'data-drag-self': '' } as const;
export const DRAG_EXCLUDED = { 'data-no-drag': '' } as const;
