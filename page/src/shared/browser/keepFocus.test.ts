import { afterEach, describe, expect, it, vi } from 'vitest';
import { keepFocusThroughQuit } from './keepFocus';

describe('keepFocusThroughQuit', () => {
  afterEach(() => {
    document.body.replaceChildren();
  });

  // The page's handlers listen below the window, as React does at its root.
  it('keeps a field that commits on losing the focus from hearing of it, until undone', () => {
    const field = document.createElement('input');
    document.body.append(field);
    const committed = vi.fn();
    document.body.addEventListener('focusout', committed);
    field.addEventListener('blur', committed);
    const undo = keepFocusThroughQuit(window);
    field.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    field.dispatchEvent(new FocusEvent('blur'));
    expect(committed).not.toHaveBeenCalled();
    undo();
    field.dispatchEvent(new FocusEvent('focusout', { bubbles: true }));
    expect(committed).toHaveBeenCalledTimes(1);
  });

  it('lets every other event through', () => {
    const field = document.createElement('input');
    document.body.append(field);
    const heard = vi.fn();
    document.body.addEventListener('keydown', heard);
    document.body.addEventListener('focusin', heard);
    keepFocusThroughQuit(window);
    field.dispatchEvent(new KeyboardEvent('keydown', { bubbles: true }));
    field.dispatchEvent(new FocusEvent('focusin', { bubbles: true }));
    expect(heard).toHaveBeenCalledTimes(2);
  });
});
