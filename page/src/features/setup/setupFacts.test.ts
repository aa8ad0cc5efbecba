import { describe, expect, it } from 'vitest';
import { EMPTY_LIVE_STATE, type LiveState } from '../../shared/live/liveState';
import { pickSetupStep, setupFacts, setupRequired, type SetupFacts, type SetupInputs } from './setupFacts';

const live = (scriptVersion: number | null): LiveState => ({ ...EMPTY_LIVE_STATE, scriptVersion });
const inputs = (change: Partial<SetupInputs> = {}): SetupInputs => ({
  installed: true,
  live: live(16),
  connected: true,
  connectorCopied: false,
  liveRunning: true,
  account: { id: 'm', access: 'active' },
  experience: 'finishes_tracks',
  ...change,
});
const ready: SetupFacts = setupFacts(inputs());

describe('setupRequired', () => {
  it.each([
    { name: 'no connector status yet', inputs: inputs({ installed: null, live: live(15) }), done: false, required: false },
    { name: 'installed, current, done', inputs: inputs(), done: true, required: false },
    { name: 'not done', inputs: inputs(), done: false, required: true },
    { name: 'not installed, never answered', inputs: inputs({ installed: false, live: live(null), connected: false }), done: true, required: true },
    { name: 'out of date', inputs: inputs({ live: live(15) }), done: true, required: true },
    // A connector in a User Library the producer chose: not found where the
    // status looks, but it answers with the current wire version.
    { name: 'answering v16 from another library', inputs: inputs({ installed: false }), done: true, required: false },
    { name: 'answered v16, Live quit since', inputs: inputs({ installed: false, connected: false }), done: true, required: false },
  ])('$name', ({ inputs: given, done, required }) => {
    expect(setupRequired(given.installed, setupFacts(given), done)).toBe(required);
  });
});

describe('pickSetupStep', () => {
  it.each([
    { name: 'signed out', facts: { hasAccount: false }, step: 'account' },
    { name: 'reinstalled over an out-of-date connector', facts: { connectorCopied: true, connectorCurrent: false }, step: 'open_live' },
    { name: 'reinstalled, Live not answering yet', facts: { connectorCopied: true, deltasArriving: false }, step: 'open_live' },
    { name: 'not installed', facts: { connectorInstalled: false, deltasArriving: false }, step: 'install' },
    { name: 'out of date', facts: { connectorCurrent: false, deltasArriving: false }, step: 'install' },
    { name: 'answering, no level', facts: { experienceChosen: false }, step: 'connected' },
    { name: 'answering, level, access', facts: {}, step: 'done' },
    { name: 'answering, level, revoked', facts: { hasAccess: false }, step: 'no_access' },
    { name: 'Live running, not answering', facts: { deltasArriving: false }, step: 'control_surface' },
    { name: 'Live not running', facts: { deltasArriving: false, liveRunning: false }, step: 'open_live' },
  ] as { name: string; facts: Partial<SetupFacts>; step: string }[])('$name → $step', ({ facts, step }) => {
    expect(pickSetupStep({ ...ready, ...facts })).toBe(step);
  });

  it('the mended rule also decides the step: a connector answering v16 from another library is past "install"', () => {
    expect(pickSetupStep(setupFacts(inputs({ installed: false, experience: null })))).toBe('connected');
  });

  it('a connector that reports no version is current but cannot pass the waiting steps', () => {
    const facts = setupFacts(inputs({ live: live(null) }));
    expect(facts.connectorCurrent).toBe(true);
    expect(pickSetupStep(facts)).toBe('control_surface');
  });
});
