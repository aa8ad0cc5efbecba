// Formatting rules shared by the context block, the panels and the recap.

/** Live values are stored as they came; these rules read them defensively. */
export type LooseValue = unknown;

/** The first `limit` Unicode code points of a text. */
export function cutCodePoints(text: string, limit: number): string {
  let count = 0;
  let end = 0;
  for (const char of text) {
    if (count === limit) return text.slice(0, end);
    count += 1;
    end += char.length;
  }
  return text;
}

/** Number of Unicode code points in a text. */
export function codePointLength(text: string): number {
  return Array.from(text).length;
}

/** Shortest decimal form; a whole number has no decimal point. Other values as text. */
export function formatNumber(value: LooseValue): string {
  if (typeof value === 'number') return Object.is(value, -0) ? '0' : String(value);
  return textOf(value);
}

/** A stored value as text: null and absent read as the empty text. */
export function textOf(value: LooseValue): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'string') return value;
  if (typeof value === 'number') return formatNumber(value);
  if (typeof value === 'boolean') return String(value);
  try {
    return JSON.stringify(value) ?? '';
  } catch {
    return String(value);
  }
}

/** Any value but false, 0, null, absent or the empty text. */
export function isTrueLike(value: LooseValue): boolean {
  return !(value === false || value === 0 || value === null || value === undefined || value === '');
}

export function isFiniteNumber(value: LooseValue): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

const FENCE_LIMIT = 120;
const FENCE_DROPPED = /[«»]/gu;
// Control characters, line and paragraph separators would break the block's lines.
const FENCE_BLANKED = /[\p{Cc}\p{Zl}\p{Zp}]/gu;

/** A Live name as one line of text: control characters and line breaks become blanks, as in a fenced name. */
export function blankControls(text: LooseValue): string {
  return textOf(text).replace(FENCE_BLANKED, ' ');
}

/** A Live name or note text set off from the block's own words: «name». */
export function fenceName(text: LooseValue): string {
  const cleaned = textOf(text).replace(FENCE_DROPPED, '').replace(FENCE_BLANKED, ' ');
  return `«${cutCodePoints(cleaned, FENCE_LIMIT)}»`;
}

const DAY_SECONDS = 86_400;

/** "today", "yesterday" or "N days ago"; a time in the future reads as today. */
export function relativeDay(at: number, now: number): string {
  const days = Math.max(0, Math.floor((now - at) / DAY_SECONDS));
  if (days === 0) return 'today';
  if (days === 1) return 'yesterday';
  return `${days} days ago`;
}

const NOTE_NAMES = ['C', 'C#', 'D', 'D#', 'E', 'F', 'F#', 'G', 'G#', 'A', 'A#', 'B'] as const;

/** "A minor" from root note 9 and scale "minor"; null when the key is not known. */
export function keyLabel(rootNote: LooseValue, scaleName: LooseValue): string | null {
  if (typeof scaleName !== 'string' || scaleName === '') return null;
  if (typeof rootNote !== 'number' || !Number.isInteger(rootNote)) return null;
  const index = ((rootNote % 12) + 12) % 12;
  return `${NOTE_NAMES[index]} ${scaleName}`;
}

export interface TimeSignature {
  signatureNumerator: LooseValue;
  signatureDenominator: LooseValue;
}

/** Beats (quarter notes) in one bar, or null when the signature is not usable. */
export function beatsPerBar(state: TimeSignature): number | null {
  const { signatureNumerator: numerator, signatureDenominator: denominator } = state;
  if (!isFiniteNumber(numerator) || !isFiniteNumber(denominator)) return null;
  if (numerator <= 0 || denominator <= 0) return null;
  const beats = (numerator * 4) / denominator;
  return Number.isFinite(beats) && beats > 0 ? beats : null;
}

/** Rounds to the nearest quarter beat, halves upward. */
export function quarterBeat(beats: number): number {
  return Math.floor(beats * 4 + 0.5) / 4;
}
