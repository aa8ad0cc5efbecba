import { describe, expect, it } from 'vitest';
import type { Experience } from '../../shared/bridge/types';
import { deferred } from '../../testing/deferred';
import { createBusyFlags } from '../../shared/busy/busyFlags';
import { ExperienceStore } from './experienceStore';

describe('ExperienceStore', () => {
  it('a read that arrives after a choice does not replace it', async () => {
    const read = deferred<Experience | null>();
    const store = new ExperienceStore(createBusyFlags(), { read: () => read.promise, write: () => Promise.resolve(null) });
    const loading = store.load();
    await store.choose('mixes_for_others');
    read.resolve('new_to_live');
    await loading;
    expect(store.state.experience).toBe('mixes_for_others');
  });

  it('a second choice while the first is stored is refused', async () => {
    const write = deferred<unknown>();
    const written: Experience[] = [];
    const flags = createBusyFlags();
    const store = new ExperienceStore(flags, { read: () => Promise.resolve(null), write: (value) => (written.push(value), write.promise) });
    const first = store.choose('new_to_live');
    await store.choose('mixes_for_others');
    write.resolve(null);
    await first;
    expect(written).toEqual(['new_to_live']);
    expect(store.state.experience).toBe('new_to_live');
    expect(flags.settingsSave).toBe(false);
  });

  it('failures of the read and of a choice show their text and keep the level', async () => {
    const store = new ExperienceStore(createBusyFlags(), {
      read: () => Promise.reject('Kelvara could not answer get_experience.'),
      write: () => Promise.reject({ code: 'x', message: 'Could not save.' }),
    });
    await store.load();
    expect(store.state).toEqual({ experience: undefined, error: 'Kelvara could not answer get_experience.' });
    await store.choose('new_to_live');
    expect(store.state).toEqual({ experience: undefined, error: 'Could not save.' });
  });
});
