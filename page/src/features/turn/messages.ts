// The chat messages the page sends back to the model within a turn.
import type { ChatMessage, ToolCall, ToolResult } from '../../shared/bridge/types';

/**
 * A tool call as it goes back to the model. The native side refuses a call
 * without `arguments`, so a call the model gave none gets "{}"; everything
 * else stays exactly as received.
 */
export function echoedToolCall(call: ToolCall): ToolCall {
  const fn = (call.function ?? {}) as Partial<ToolCall['function']>;
  if (typeof fn.arguments === 'string') return call;
  return { ...call, function: { ...fn, name: fn.name ?? '', arguments: '{}' } };
}

/** The assistant's reply that asked for tools; an empty text goes as null. */
export function toolRequestMessage(text: string | null | undefined, calls: readonly ToolCall[]): ChatMessage {
  return { role: 'assistant', content: text ? text : null, tool_calls: calls.map(echoedToolCall) };
}

export function toolResultMessage(callId: string, result: ToolResult): ChatMessage {
  return { role: 'tool', tool_call_id: callId, content: JSON.stringify(result) };
}
