/**
 * Runs `start` once the document has loaded and the frame after it has been
 * painted: a task queued from a frame callback runs after that frame is drawn.
 */
export function afterFirstFrame(start: () => void, win: Window = window): void {
  const afterPaint = () => win.requestAnimationFrame(() => win.setTimeout(start, 0));
  if (win.document.readyState === 'complete') afterPaint();
  else win.addEventListener('load', afterPaint, { once: true });
}
