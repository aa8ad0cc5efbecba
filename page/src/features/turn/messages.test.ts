import { describe, expect, it } from 'vitest';
import type { ToolCall } from '../../shared/bridge/types';
import { echoedToolCall, toolRequestMessage, toolResultMessage } from './messages';

describe('tool calls sent back to the model', () => {
  it.each([
    { name: 'arguments kept as received', call: { id: 'c1', type: 'function', function: { name: 'get_mixer', arguments: '{"track":1}' } }, args: '{"track":1}' },
    { name: 'empty arguments stay empty', call: { id: 'c1', function: { name: 'get_clips', arguments: '' } }, args: '' },
    { name: 'missing arguments become {}', call: { id: 'c1', function: { name: 'get_clips' } }, args: '{}' },
    { name: 'null arguments become {}', call: { id: 'c1', function: { name: 'get_clips', arguments: null } }, args: '{}' },
  ])('$name', ({ call, args }) => {
    const echoed = echoedToolCall(call as unknown as ToolCall);
    expect(echoed.function.arguments).toBe(args);
    expect(echoed.id).toBe('c1');
    expect(echoed.function.name).toBe(call.function.name);
  });

  it('an assistant reply with an empty text goes as null content', () => {
    const calls = [{ id: 'c1', function: { name: 'get_mixer' } } as unknown as ToolCall];
    expect(toolRequestMessage('', calls)).toEqual({ role: 'assistant', content: null, tool_calls: [{ id: 'c1', function: { name: 'get_mixer', arguments: '{}' } }] });
    expect(toolRequestMessage('Looking.', []).content).toBe('Looking.');
  });

  it('a tool result is the JSON text of its ToolResult', () => {
    const result = { value: { a: 1 }, queried_at: 5, fresh_as_of: null, fresh: true, missing_reason: null };
    expect(toolResultMessage('c1', result)).toEqual({ role: 'tool', tool_call_id: 'c1', content: JSON.stringify(result) });
  });
});
