import { cleanup, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import type { Delta, JsonValue, ToolTraceStep } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { withFakeBridge } from '../../testing/fakeBridge';
import { exampleQuestions } from './exampleQuestions';
import { TraceViewer, flagsLine, traceFlags } from './TraceViewer';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });
const live = (...deltas: Delta[]) => applyDeltas(EMPTY_LIVE_STATE, deltas);

describe('exampleQuestions', () => {
  it.each([
    {
      name: 'a locator after the start',
      live: live(d('/live/kelvara/get/cue_points', 2, 'Intro', 0, 'Drop', 64)),
      questions: ["What plays in Drop, and what's missing?", "What's on the selected track's chain, and what would you try?", 'What should I work on next to finish this track?'],
    },
    {
      name: 'only a locator at the start',
      live: live(d('/live/kelvara/get/cue_points', 1, ' Intro ', 0)),
      questions: ["What plays in Intro, and what's missing?", "What's on the selected track's chain, and what would you try?", 'What should I work on next to finish this track?'],
    },
    {
      name: 'blank locator names; a default selected track name',
      live: live(
        d('/live/kelvara/get/cue_points', 1, '  ', 8),
        d('/live/track/get/name', 0, '3-MIDI'),
        d('/live/track/get/name', 1, '2 Audio'),
        d('/live/track/get/name', 2, 'MIDI'),
        d('/live/view/get/selected_track', 0),
      ),
      questions: ['What comes in when in the first 16 bars?', "What's on the MIDI chain, and what would you try?", 'What should I work on next to finish this track?'],
    },
    {
      name: 'an empty set',
      live: EMPTY_LIVE_STATE,
      questions: ['What comes in when in the first 16 bars?', "What's on the selected track's chain, and what would you try?", "I'm stuck at 8 bars. How do I turn this into a full track?"],
    },
  ])('$name', ({ live: state, questions }) => {
    expect(exampleQuestions(state)).toEqual(questions);
  });
});

const toolStep = (missing: string | null): ToolTraceStep => ({
  kind: 'tool',
  at: 1_700_000_000_000,
  name: 'get_mixer',
  args: { track: 1 },
  result: { value: null, fresh: false, fresh_as_of: null, missing_reason: missing },
  duration_ms: 12,
});

describe('trace flags', () => {
  it('come from a tool result with fresh; none for a model step or a list', () => {
    expect(flagsLine(traceFlags(toolStep('timeout'))!)).toBe('fresh: false · fresh_as_of: — · missing_reason: timeout');
    expect(traceFlags({ kind: 'model', at: 1, request: {}, outcome: {}, duration_ms: 1 })).toBeNull();
    expect(traceFlags({ ...toolStep(null), result: [1] })).toBeNull();
  });
});

describe('TraceViewer', () => {
  const fake = withFakeBridge({ beforeEach, afterEach }, cleanup);

  it('shows an empty trace with a disabled copy, then loads again on reopening', async () => {
    const user = userEvent.setup();
    let steps: ToolTraceStep[] = [];
    const bridge = fake();
    bridge.answer = (command) => Promise.resolve(command === 'trace' ? steps : null);
    render(<TraceViewer />);
    await user.click(screen.getByRole('button', { name: 'Show trace' }));
    expect(await screen.findByText('No steps recorded yet.')).toBeTruthy();
    expect(screen.getByRole('button', { name: 'Copy trace' })).toHaveProperty('disabled', true);
    steps = [toolStep(null), { ...toolStep('timeout'), name: 'get_clips' }];
    await user.click(screen.getByRole('button', { name: 'Hide trace' }));
    await user.click(screen.getByRole('button', { name: 'Show trace' }));
    const heads = await screen.findAllByText(/^tool: /);
    expect(heads.map((head) => head.textContent)).toEqual(['tool: get_clips', 'tool: get_mixer']);
    expect(document.querySelector('.trace__flags--missing')).not.toBeNull();
    await user.click(screen.getByRole('button', { name: 'Clear' }));
    expect(await screen.findByText('No steps recorded yet.')).toBeTruthy();
    expect(bridge.calls.map((call) => call.command)).toEqual(['trace', 'trace', 'clear_trace']);
  });
});
