// The turn runner's roads to the native side.
import type { AccountView } from '../account/accountView';
import { errorText } from '../../shared/format/errorText';
import { executeTool, modelComplete, turnEvent } from '../../shared/bridge/commands';
import { isRecord } from '../../shared/bridge/errors';
import type { JsonValue, ToolCall } from '../../shared/bridge/types';
import type { ModelBridge, ToolRunner, TurnEventKind, TurnRecorder } from './turnRunner';

/** A round's failure, shown by its message; keeps the service's code when there is one. */
export class RoundFailure extends Error {
  override readonly name = 'RoundFailure';
  readonly code: string | null;
  constructor(message: string, code: string | null) {
    super(message);
    this.code = code;
  }
}

/**
 * Rounds through `model_complete`. A reply that carries the account view
 * hands it to the observer before anything else.
 */
export function makeModelBridge(
  observe: (view: AccountView) => void,
  captureEpoch: number | null,
  complete: typeof modelComplete = modelComplete,
): ModelBridge {
  return {
    async complete(messages, context) {
      let reply: unknown;
      try {
        reply = await complete({ messages, ...context, captureEpoch });
      } catch (failure) {
        const code = isRecord(failure) && typeof failure.code === 'string' ? failure.code : null;
        throw new RoundFailure(errorText(failure), code);
      }
      const fields = isRecord(reply) ? reply : {};
      if (isRecord(fields.account)) observe(fields.account as AccountView);
      return {
        text: typeof fields.text === 'string' ? fields.text : '',
        toolCalls: Array.isArray(fields.tool_calls) ? (fields.tool_calls as ToolCall[]) : [],
      };
    },
  };
}

export function makeToolBridge(execute: typeof executeTool = executeTool): ToolRunner {
  return {
    run: (name, args, context) => execute({ name, args, context: { ...context } }),
  };
}

export function makeTurnRecorder(
  turnId: string,
  newId: () => string,
  now: () => number,
  send: typeof turnEvent = turnEvent,
): TurnRecorder {
  return {
    turnId,
    async record(kind: TurnEventKind, data: Record<string, JsonValue>) {
      await send({ turnId, event: { id: newId(), kind, at: now(), data } });
    },
  };
}
