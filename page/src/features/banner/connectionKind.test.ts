import { describe, expect, it } from 'vitest';
import { bannerKind, type BannerFacts } from './connectionKind';

const base: BannerFacts = { now: 100_000, status: { status: 'bound' }, lastSeen: 100_000, version: 16, trafficStart: 80_000 };

describe('bannerKind', () => {
  it.each<[string, Partial<BannerFacts>, string]>([
    ['a connector at 16', {}, 'none'],
    ['a port bind failure outranks arriving data', { status: { status: 'bind_failed', port: 11001, error: 'in use' } }, 'bind_failed'],
    ['nothing seen yet', { lastSeen: null }, 'not_connected'],
    ['a change exactly 5,000 ms old', { lastSeen: 95_000 }, 'none'],
    ['a change 5,001 ms old', { lastSeen: 94_999 }, 'not_connected'],
    ['connector 15', { version: 15 }, 'version_mismatch'],
    ['no version for exactly 12,000 ms', { version: null, trafficStart: 88_000 }, 'none'],
    ['no version for 12,001 ms', { version: null, trafficStart: 87_999 }, 'stale_script'],
    ['no version, traffic just back', { version: null, trafficStart: null }, 'none'],
  ])('%s', (_, change, kind) => {
    expect(bannerKind({ ...base, ...change }).kind).toBe(kind);
  });

  it('names the expected and the found version', () => {
    expect(bannerKind({ ...base, version: 15 })).toEqual({ kind: 'version_mismatch', required: 16, actual: 15 });
  });
});
