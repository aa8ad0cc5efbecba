// How a failure reads on the page.
import { CommandError } from '../bridge/errors';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/**
 * A text unchanged; an error object as "name: message"; anything else as its
 * JSON or string form. A failed native command reads as the native side's own
 * text: the wrapper every command rejects with is the page's, not the failure.
 */
export function failureTextForm(failure: unknown): string {
  if (typeof failure === 'string') return failure;
  if (failure instanceof CommandError) return failure.message;
  if (failure instanceof Error) return `${failure.name}: ${failure.message}`;
  try {
    return JSON.stringify(failure) ?? String(failure);
  } catch {
    return String(failure);
  }
}

/** The text shown for a failed command: its message when it has one (a service error's), else its text form. */
export function errorText(failure: unknown): string {
  if (isRecord(failure) && typeof failure.message === 'string') return failure.message;
  return failureTextForm(failure);
}
