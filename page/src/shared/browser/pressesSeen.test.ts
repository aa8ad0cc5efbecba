import { describe, expect, it, vi } from 'vitest';
import { tellPresses } from './pressesSeen';

describe('tellPresses', () => {
  it('tells of every press, even one a handler stops, and of nothing else; not once stopped', () => {
    const target = new EventTarget();
    const tell = vi.fn();
    const stop = tellPresses(target, tell);
    target.addEventListener('mousedown', (event) => event.stopImmediatePropagation());
    target.dispatchEvent(new MouseEvent('mousedown', { button: 0 }));
    target.dispatchEvent(new MouseEvent('mousedown', { button: 2 }));
    target.dispatchEvent(new MouseEvent('mouseup'));
    target.dispatchEvent(new MouseEvent('mousemove'));
    expect(tell).toHaveBeenCalledTimes(2);
    stop();
    target.dispatchEvent(new MouseEvent('mousedown'));
    expect(tell).toHaveBeenCalledTimes(2);
  });
});
