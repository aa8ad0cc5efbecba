// Answers of a fake bridge by command name: a value, a failure or a function of the arguments.
import type { FakeBridge } from './fakeBridge';

export type Answer = unknown | { reject: unknown } | ((args: Record<string, unknown> | undefined) => Promise<unknown>);

export function answerBy(bridge: FakeBridge, table: Record<string, Answer>): void {
  bridge.answer = (command, args) => {
    if (!(command in table)) return Promise.resolve(null);
    const entry = table[command];
    if (typeof entry === 'function') return (entry as (a: typeof args) => Promise<unknown>)(args);
    if (entry !== null && typeof entry === 'object' && 'reject' in entry) return Promise.reject((entry as { reject: unknown }).reject);
    return Promise.resolve(entry);
  };
}

export const refusal = (command: string) => ({ reject: `Kelvara could not answer ${command}.` });
