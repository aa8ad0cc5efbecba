import { StrictMode, act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { PageRoot } from './PageRoot';
import { FakeBridge } from './testing/fakeBridge';

declare global {
  var IS_REACT_ACT_ENVIRONMENT: boolean | undefined;
}

describe('PageRoot', () => {
  let container: HTMLDivElement;
  let root: Root;
  let bridge: FakeBridge;

  beforeEach(() => {
    globalThis.IS_REACT_ACT_ENVIRONMENT = true;
    bridge = new FakeBridge().install();
    container = document.createElement('div');
    document.body.append(container);
    root = createRoot(container);
    act(() =>
      root.render(
        <StrictMode>
          <PageRoot />
        </StrictMode>,
      ),
    );
  });

  afterEach(() => {
    act(() => root.unmount());
    container.remove();
    FakeBridge.uninstall();
  });

  it('draws the card header as the window drag region, with the brand mark', () => {
    const header = container.querySelector('.card-header');
    expect(header?.hasAttribute('data-drag-region')).toBe(true);
    expect(header?.querySelector('svg.brand-mark')).not.toBeNull();
  });

  it('opens Settings when the application menu asks for it', () => {
    const settings = container.querySelector<HTMLElement>('.advanced');
    expect(settings?.hidden).toBe(true);
    act(() => bridge.emit('menu://settings', null));
    expect(settings?.hidden).toBe(false);
  });

  it('keeps one menu listener through strict-mode remounts and drops it on unmount', () => {
    expect(bridge.listenerCount('menu://settings')).toBe(1);
    act(() => root.unmount());
    expect(bridge.listenerCount('menu://settings')).toBe(0);
    root = createRoot(container);
  });
});
