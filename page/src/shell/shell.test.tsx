import { act, cleanup, screen } from '@testing-library/react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startPage } from '../main';
import { FakeBridge } from '../testing/fakeBridge';
import { afterFirstFrame } from '../shared/browser/afterFirstFrame';
import { renderShell } from './renderShell';

describe('the first view built into index.html', () => {
  let bridge: FakeBridge;
  let logged: ReturnType<typeof vi.spyOn>;
  let page: Root | null = null;

  beforeEach(() => {
    bridge = new FakeBridge().install();
    bridge.answer = (command) => Promise.resolve(command === 'connector_status' ? { installed: true, folder: 'Kelvara' } : null);
    logged = vi.spyOn(console, 'error');
    // The same document the window gets: the build's markup in the root.
    const root = document.createElement('div');
    root.id = 'root';
    document.body.append(root);
  });

  afterEach(() => {
    act(() => page?.unmount());
    page = null;
    cleanup();
    document.getElementById('root')?.remove();
    vi.restoreAllMocks();
    FakeBridge.uninstall();
  });

  it.each([
    { document: 'with the built first view', markup: true },
    { document: 'with an empty root (the dev server)', markup: false },
  ])('the page takes over the document $document, without a mismatch', async ({ markup }) => {
    const root = document.getElementById('root')!;
    if (markup) root.append(document.createRange().createContextualFragment(renderShell()));
    const builtCollapse = root.querySelector('button[aria-label="Collapse"]');
    expect(builtCollapse !== null).toBe(markup);

    await act(async () => {
      page = startPage();
    });

    // Hydration kept the built elements: focus and listeners land on what was painted.
    const collapse = screen.getByRole('button', { name: 'Collapse' });
    if (markup) expect(collapse).toBe(builtCollapse);
    expect(root.querySelectorAll('.page-views')).toHaveLength(1);
    expect(root.querySelector('.page-views--starting')).toBeNull();
    expect(logged).not.toHaveBeenCalled();
  });

  it('draws the page as its first render does: laid out, hidden until the first view is known', () => {
    const shell = document.createRange().createContextualFragment(renderShell());
    expect(shell.firstElementChild?.className).toBe('page-views page-views--starting');
    expect(shell.querySelector('.card__header svg.brand-mark')).not.toBeNull();
    expect(shell.querySelector('script, style, [style]')).toBeNull();
    expect(bridge.calls).toEqual([]);
  });
});

class FakeWindow {
  readonly steps: string[] = [];
  readonly frames: FrameRequestCallback[] = [];
  readonly tasks: (() => void)[] = [];
  private onLoad: (() => void) | null = null;
  constructor(readonly document: { readyState: DocumentReadyState }) {}

  requestAnimationFrame(callback: FrameRequestCallback) {
    this.frames.push(callback);
    return this.frames.length;
  }
  setTimeout(callback: () => void) {
    this.tasks.push(callback);
    return this.tasks.length;
  }
  addEventListener(type: string, listener: () => void) {
    if (type === 'load') this.onLoad = listener;
  }
  load() {
    this.document.readyState = 'complete';
    this.onLoad?.();
  }
  drawFrame() {
    for (const frame of this.frames.splice(0)) frame(0);
  }
  runTasks() {
    for (const task of this.tasks.splice(0)) task();
  }
}

describe('afterFirstFrame', () => {
  it.each([
    { readyState: 'loading' as const, loads: true },
    { readyState: 'interactive' as const, loads: true },
    { readyState: 'complete' as const, loads: false },
  ])('starts after the load and the frame that follows it, from "$readyState"', ({ readyState, loads }) => {
    const win = new FakeWindow({ readyState });
    const start = vi.fn();
    afterFirstFrame(start, win as unknown as Window);
    if (loads) {
      win.drawFrame();
      win.runTasks();
      expect(start).not.toHaveBeenCalled();
      win.load();
    }
    win.runTasks();
    expect(start).not.toHaveBeenCalled();
    win.drawFrame();
    expect(start).not.toHaveBeenCalled();
    win.runTasks();
    expect(start).toHaveBeenCalledTimes(1);
  });
});
