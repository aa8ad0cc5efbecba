// The window holds keys typed right after a click until the page has seen the
// click's press: the press may wait in the window behind pointer motion the
// page has not yet handled, while the keys go on, and a key that reached the
// page before the click moved the focus into a field was lost. So every press
// of a button is told of as it comes, before any handler of the page's.

/** Tells `tell` of each button press on `target` (the window); answers the stop. */
export function tellPresses(target: EventTarget, tell: () => void): () => void {
  const onPress = () => tell();
  target.addEventListener('mousedown', onPress, true);
  return () => target.removeEventListener('mousedown', onPress, true);
}
