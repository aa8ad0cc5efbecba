// Runs one question through up to six model rounds; the tool calls of a
// round are made at once. Every tool step and the turn's end are recorded
// as turn events. No React here: the card hands in its bridges.
import type { ChatMessage, JsonValue, ToolCall, ToolResult } from '../../shared/bridge/types';
import { failureTextForm } from '../../shared/format/errorText';
import { toolRequestMessage, toolResultMessage } from './messages';

export const MAX_ROUNDS = 6;
export const EXHAUSTED_ANSWER =
  'I kept needing to look things up and ran out of steps before answering. Try asking about one thing at a time.';
export const CANCELLED_TEXT = 'You stopped this answer.';

export interface TurnContext {
  turnId: string;
  requestId: string;
  round: number;
}

export interface ToolContext extends TurnContext {
  toolCallId: string;
}

export interface ModelReply {
  text: string;
  toolCalls: ToolCall[];
}

export interface ModelBridge {
  complete(messages: ChatMessage[], context: TurnContext): Promise<ModelReply>;
}

export interface ToolRunner {
  run(name: string, args: JsonValue, context: ToolContext): Promise<ToolResult>;
}

export type TurnEventKind = 'tool' | 'terminal';

export interface TurnRecorder {
  readonly turnId: string;
  record(kind: TurnEventKind, data: Record<string, JsonValue>): Promise<void>;
}

export interface TurnRunnerOptions {
  model: ModelBridge;
  tools: ToolRunner;
  opening: readonly ChatMessage[];
  /** Called for every call whose arguments parsed, in call order, before any call waits. */
  onToolCall(name: string, args: JsonValue): void;
  recorder: TurnRecorder;
  newId(): string;
  /** Unix milliseconds. */
  now(): number;
  /** Aborting stops the turn at once; late replies and results are dropped. */
  signal?: AbortSignal;
}

/** The failure of a turn the producer stopped. */
export class TurnCancelled extends Error {
  override readonly name = 'TurnCancelled';
  constructor() {
    super(CANCELLED_TEXT);
  }
}

/** The result the page makes for a call that could not be made. */
export function missingResult(reason: string, now: number): ToolResult {
  return { value: null, queried_at: now, fresh_as_of: null, fresh: false, missing_reason: reason };
}

function untilCancelled<T>(work: Promise<T>, signal: AbortSignal | undefined): Promise<T> {
  if (!signal) return work;
  if (signal.aborted) return Promise.reject(new TurnCancelled());
  return new Promise<T>((resolve, reject) => {
    const onAbort = () => reject(new TurnCancelled());
    signal.addEventListener('abort', onAbort, { once: true });
    work.then(
      (value) => {
        signal.removeEventListener('abort', onAbort);
        resolve(value);
      },
      (error: unknown) => {
        signal.removeEventListener('abort', onAbort);
        reject(error);
      },
    );
  });
}

/** Parsed arguments, or undefined when the text is not JSON. An empty or missing text is {}. */
export function parseArguments(text: unknown): JsonValue | undefined {
  if (text === undefined || text === null || text === '') return {};
  if (typeof text !== 'string') return undefined;
  try {
    return JSON.parse(text) as JsonValue;
  } catch {
    return undefined;
  }
}

interface CallOutcome {
  call: ToolCall;
  result: ToolResult;
  durationMs: number;
}

function runCalls(calls: readonly ToolCall[], context: TurnContext, options: TurnRunnerOptions): Promise<CallOutcome[]> {
  return Promise.all(
    calls.map((call) => {
      const started = options.now();
      const args = parseArguments(call.function?.arguments);
      if (args === undefined) {
        return Promise.resolve({ call, result: missingResult('bad_arguments', started), durationMs: 0 });
      }
      const name = call.function?.name ?? '';
      options.onToolCall(name, args);
      let running: Promise<ToolResult>;
      try {
        running = options.tools.run(name, args, { ...context, toolCallId: call.id });
      } catch (error) {
        running = Promise.reject(error);
      }
      return running.then(
        (result) => ({ call, result, durationMs: Math.round(options.now() - started) }),
        (error: unknown) => {
          const at = options.now();
          return { call, result: missingResult(`tool_failed: ${failureTextForm(error)}`, at), durationMs: Math.round(at - started) };
        },
      );
    }),
  );
}

function toolEventData(outcome: CallOutcome, context: TurnContext): Record<string, JsonValue> {
  const argumentsText = outcome.call.function?.arguments;
  return {
    round: context.round,
    tool_call_id: outcome.call.id,
    name: outcome.call.function?.name ?? '',
    request_id: context.requestId,
    duration_ms: outcome.durationMs,
    arguments: typeof argumentsText === 'string' ? argumentsText : '',
    result: outcome.result as unknown as JsonValue,
  };
}

/** Answers the answer text, or fails with the error of the failed round. */
export async function runTurn(options: TurnRunnerOptions): Promise<string> {
  const { recorder, signal } = options;
  const messages: ChatMessage[] = [...options.opening];
  let incomplete = false;
  const record = async (kind: TurnEventKind, data: Record<string, JsonValue>) => {
    try {
      await recorder.record(kind, data);
    } catch {
      incomplete = true;
    }
  };
  try {
    for (let round = 1; round <= MAX_ROUNDS; round += 1) {
      const context: TurnContext = { turnId: recorder.turnId, requestId: options.newId(), round };
      const reply = await untilCancelled(options.model.complete([...messages], context), signal);
      if (reply.toolCalls.length === 0) {
        messages.push({ role: 'assistant', content: reply.text });
        await record('terminal', { status: 'complete', incomplete });
        return reply.text;
      }
      messages.push(toolRequestMessage(reply.text, reply.toolCalls));
      const outcomes = await untilCancelled(runCalls(reply.toolCalls, context, options), signal);
      for (const outcome of outcomes) await record('tool', toolEventData(outcome, context));
      messages.push(...outcomes.map((outcome) => toolResultMessage(outcome.call.id, outcome.result)));
    }
    await record('terminal', { status: 'exhausted', incomplete });
    return EXHAUSTED_ANSWER;
  } catch (error) {
    await record('terminal', { status: 'failed', incomplete });
    throw error;
  }
}
