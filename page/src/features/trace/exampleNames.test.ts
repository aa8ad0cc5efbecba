import { describe, expect, it } from 'vitest';
import type { Delta, JsonValue } from '../../shared/bridge/types';
import { EMPTY_LIVE_STATE, applyDeltas } from '../../shared/live/liveState';
import { exampleQuestions } from './exampleQuestions';

const d = (addr: string, ...args: JsonValue[]): Delta => ({ addr, args });

describe('exampleQuestions with raw names from Live', () => {
  it('shows control characters and line breaks in names as one blank', () => {
    const live = applyDeltas(EMPTY_LIVE_STATE, [
      d('/live/track/get/name', 0, 'Bass «Sub»\t\u0001 🎸'),
      d('/live/kelvara/get/cue_points', 1, 'Drop\u2028\nB', 64),
    ]);
    expect(exampleQuestions(live).slice(0, 2)).toEqual([
      "What plays in Drop B, and what's missing?",
      "What's on the Bass «Sub» 🎸 chain, and what would you try?",
    ]);
  });

  it('skips a name of control characters only', () => {
    const live = applyDeltas(EMPTY_LIVE_STATE, [d('/live/track/get/name', 0, '\u0001\u0002'), d('/live/track/get/name', 1, 'Keys')]);
    expect(exampleQuestions(live)[1]).toBe("What's on the Keys chain, and what would you try?");
  });
});
