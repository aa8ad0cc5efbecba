/**
 * How a command failed, exactly as the native side answered: a plain text,
 * or a service error with a code the page can branch on.
 */
export type CommandFailure =
  | { readonly kind: 'plain'; readonly text: string }
  | { readonly kind: 'service'; readonly code: string; readonly message: string };

/** Text of the failure when the page runs without the window's bridge. */
export const BRIDGE_MISSING_TEXT = 'The Kelvara window bridge is not available.';

/** The rejection of every command wrapper; `message` is the text to show. */
export class CommandError extends Error {
  override readonly name = 'CommandError';
  readonly command: string;
  readonly failure: CommandFailure;

  constructor(command: string, failure: CommandFailure) {
    super(failure.kind === 'plain' ? failure.text : failure.message);
    this.command = command;
    this.failure = failure;
  }

  /** The service error's code; null for a plain failure. */
  get code(): string | null {
    return this.failure.kind === 'service' ? this.failure.code : null;
  }
}

/** A plain object (not null, not an array) whose fields can be read. */
export function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function describe(value: unknown): string {
  try {
    const text = JSON.stringify(value);
    if (text !== undefined) return text;
  } catch {
    // Cyclic or otherwise unserialisable: fall back to the string form.
  }
  return String(value);
}

/**
 * Reads whatever the bridge rejected with. The native side sends a string or
 * {code, message}; anything else (a fault inside the injected script, say)
 * becomes plain text so the page always has something readable to show.
 */
export function toFailure(rejection: unknown): CommandFailure {
  if (typeof rejection === 'string') return { kind: 'plain', text: rejection };
  if (
    isRecord(rejection) &&
    typeof rejection.code === 'string' &&
    typeof rejection.message === 'string'
  ) {
    return { kind: 'service', code: rejection.code, message: rejection.message };
  }
  if (rejection instanceof Error) return { kind: 'plain', text: rejection.message };
  return { kind: 'plain', text: describe(rejection) };
}
