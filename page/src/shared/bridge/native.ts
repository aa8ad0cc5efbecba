/**
 * The object the window injects before the page's script runs. Every command
 * and event of the native side goes through it.
 */
export interface NativeBridge {
  invoke(command: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, callback: (payload: unknown) => void): () => void;
}

declare global {
  interface Window {
    kelvara?: NativeBridge;
  }
}

/** The injected bridge, or undefined when the page runs outside the window. */
export function nativeBridge(): NativeBridge | undefined {
  return typeof window === 'undefined' ? undefined : window.kelvara;
}
