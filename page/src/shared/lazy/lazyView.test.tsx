import { act, cleanup, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { deferred } from '../../testing/deferred';
import { lazyView } from './lazyView';

function Panel({ title }: { title: string }) {
  return <h2>{title}</h2>;
}

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('lazyView', () => {
  it('draws nothing until the code arrives, then the view with its props', async () => {
    const code = deferred<typeof Panel>();
    const LazyPanel = lazyView(() => code.promise);
    render(<LazyPanel title="Settings" />);
    expect(screen.queryByRole('heading')).toBeNull();
    await act(async () => code.resolve(Panel));
    expect(screen.getByRole('heading', { name: 'Settings' })).toBeTruthy();
  });

  it('fetches once and draws at once when mounted again', async () => {
    const load = vi.fn(() => Promise.resolve(Panel));
    const LazyPanel = lazyView(load);
    const first = render(<LazyPanel title="Account" />);
    expect(await screen.findByRole('heading', { name: 'Account' })).toBeTruthy();
    first.unmount();
    render(<LazyPanel title="Account" />);
    expect(screen.getByRole('heading', { name: 'Account' })).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(1);
  });

  it('logs a failed fetch and tries again at the next mount', async () => {
    const logged = vi.spyOn(console, 'error').mockImplementation(() => {});
    const load = vi.fn<() => Promise<typeof Panel>>().mockRejectedValueOnce(new Error('gone')).mockResolvedValue(Panel);
    const LazyPanel = lazyView(load);
    const first = render(<LazyPanel title="Trace" />);
    await act(async () => {});
    expect(screen.queryByRole('heading')).toBeNull();
    expect(logged).toHaveBeenCalledWith('failed to load a view', expect.any(Error));
    first.unmount();
    render(<LazyPanel title="Trace" />);
    expect(await screen.findByRole('heading', { name: 'Trace' })).toBeTruthy();
    expect(load).toHaveBeenCalledTimes(2);
  });
});
