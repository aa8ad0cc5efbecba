import type { NativeBridge } from '../shared/bridge/native';

export interface InvokeCall {
  command: string;
  args: Record<string, unknown> | undefined;
}

/**
 * A stand-in for the window's injected bridge: records every invocation,
 * answers through a replaceable handler and lets a test emit events.
 */
export class FakeBridge implements NativeBridge {
  readonly calls: InvokeCall[] = [];
  readonly unlistenCalls: string[] = [];
  answer: (command: string, args: Record<string, unknown> | undefined) => Promise<unknown> = () =>
    Promise.resolve(null);
  private readonly listeners = new Map<string, Set<(payload: unknown) => void>>();

  invoke(command: string, args?: Record<string, unknown>): Promise<unknown> {
    this.calls.push({ command, args });
    return this.answer(command, args);
  }

  listen(event: string, callback: (payload: unknown) => void): () => void {
    // Wrap so that the same callback registered twice counts twice, as it would natively.
    const entry = (payload: unknown) => callback(payload);
    let set = this.listeners.get(event);
    if (!set) {
      set = new Set();
      this.listeners.set(event, set);
    }
    set.add(entry);
    return () => {
      this.unlistenCalls.push(event);
      set.delete(entry);
    };
  }

  emit(event: string, payload: unknown): void {
    for (const callback of [...(this.listeners.get(event) ?? [])]) callback(payload);
  }

  listenerCount(event: string): number {
    return this.listeners.get(event)?.size ?? 0;
  }

  install(): this {
    window.kelvara = this;
    return this;
  }

  static uninstall(): void {
    delete window.kelvara;
  }
}

/** Installs a fresh fake bridge before each test and removes it after; read it through the getter. */
export function withFakeBridge(hooks: { beforeEach(fn: () => void): void; afterEach(fn: () => void): void }, after: () => void = () => {}): () => FakeBridge {
  let bridge: FakeBridge | null = null;
  hooks.beforeEach(() => {
    bridge = new FakeBridge().install();
  });
  hooks.afterEach(() => {
    after();
    FakeBridge.uninstall();
    bridge = null;
  });
  return () => {
    if (!bridge) throw new Error('the fake bridge is installed only inside a test');
    return bridge;
  };
}
