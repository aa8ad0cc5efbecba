// Which cells of an answer's table keep their text on one line. A table of
// tracks puts a long name beside short values ("0.0 dB", "12 clips",
// "1.1.1 – 9.1.1"): the name may wrap between its words, the values and the
// column headers never break.
import type { Inline } from './markdown';

/** The text a cell shows, without its marks. */
export function inlineText(nodes: readonly Inline[]): string {
  return nodes
    .map((node) => {
      switch (node.kind) {
        case 'bold':
        case 'italic':
          return inlineText(node.children);
        case 'fence':
          return node.name;
        default:
          return node.text;
      }
    })
    .join('');
}

// A number first (after a sign or an approximation mark, "~-6 dB"), or minus infinity as
// Live shows a fader at the bottom.
const STARTS_WITH_NUMBER = /^[~≈<>≤≥±+\-−–]{0,2}\s*(?:\d|∞|inf\b)/i;
/** A number with a unit or a range of two: "−6.5 dB", "1.1.1 – 9.1.1". */
const MOST_PARTS = 3;
const LONGEST_VALUE = 24;

/** A value with its unit, which reads wrongly when broken across lines. */
export function isValueText(text: string): boolean {
  const trimmed = text.trim();
  return (
    trimmed.length <= LONGEST_VALUE && STARTS_WITH_NUMBER.test(trimmed) && trimmed.split(/\s+/).length <= MOST_PARTS
  );
}
