import { act, cleanup, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EMPTY_LIVE_STATE } from '../../shared/live/liveState';
import { answerBy } from '../../testing/answers';
import { FakeBridge } from '../../testing/fakeBridge';
import { SETUP_DONE_KEY, useSetupFlow } from './useSetupFlow';

const active = { id: 'm', email: 'kim@example.com', access: 'active' as const, capture: false };

describe('useSetupFlow: the step a banner asks for', () => {
  beforeEach(() => {
    answerBy(new FakeBridge().install(), { connector_status: { folder: 'Kelvara', user_library: null, installed: true }, live_is_running: true });
    window.localStorage.setItem(SETUP_DONE_KEY, '1');
  });

  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
    window.localStorage.clear();
  });

  const flow = (connected: boolean) => {
    const hook = renderHook(({ connected: now }) => useSetupFlow(EMPTY_LIVE_STATE, now, active, 'producer'), { initialProps: { connected } });
    return { ...hook, rerender: (next: boolean) => hook.rerender({ connected: next }) };
  };

  // The banner's clock can say "Not connected" a moment before the root's flag falls.
  it('"Show me where" pressed while the flag still says connected opens the step', async () => {
    const { result } = flow(true);
    await act(async () => result.current.showStep('control_surface'));
    expect(result.current).toMatchObject({ needed: true, step: 'control_surface' });
  });

  it.each([
    { step: 'control_surface' as const, after: { needed: false, override: null } },
    { step: 'install' as const, after: { needed: true, override: 'install' } },
  ])('Live becoming connected ends the $step step only when it is Control Surface', async ({ step, after }) => {
    const { result, rerender } = flow(false);
    await act(async () => result.current.showStep(step));
    rerender(false);
    expect(result.current.override).toBe(step);
    rerender(true);
    expect(result.current).toMatchObject(after);
  });
});

describe('useSetupFlow: the poll while setup shows', () => {
  afterEach(() => {
    cleanup();
    FakeBridge.uninstall();
    window.localStorage.clear();
    vi.useRealTimers();
  });

  it('asks every 2 s and draws nothing again while the answers stay the same', async () => {
    vi.useFakeTimers();
    const bridge = new FakeBridge().install();
    answerBy(bridge, { connector_status: { folder: 'Kelvara', user_library: null, installed: true }, live_is_running: true });
    let renders = 0;
    const { result } = renderHook(() => {
      renders += 1;
      return useSetupFlow(EMPTY_LIVE_STATE, false, null, null);
    });
    await act(async () => vi.advanceTimersByTime(2_100));
    expect(result.current.needed).toBe(true);
    const drawn = renders;
    const asked = bridge.calls.filter((call) => call.command === 'connector_status').length;
    await act(async () => vi.advanceTimersByTime(20_000));
    expect(bridge.calls.filter((call) => call.command === 'connector_status').length).toBe(asked + 10);
    // React may draw once more when a state is set to what it already holds;
    // a new answer object every poll drew the page twice a poll.
    expect(renders).toBeLessThanOrEqual(drawn + 1);
  });
});
