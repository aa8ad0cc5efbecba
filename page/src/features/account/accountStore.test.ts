import { describe, expect, it } from 'vitest';
import { AccountStore } from './accountStore';
import { deferred } from '../../testing/deferred';


describe('AccountStore', () => {
  it('a refresh applies the read view; a failure shows its message', async () => {
    let answer: Promise<unknown> = Promise.resolve({ id: 'm', access: 'active' });
    const store = new AccountStore(() => answer);
    await store.refresh();
    expect(store.view).toEqual({ id: 'm', access: 'active' });
    answer = Promise.reject({ code: 'network', message: 'The service could not be reached.' });
    await store.refresh();
    expect(store.error).toBe('The service could not be reached.');
    expect(store.view).toEqual({ id: 'm', access: 'active' });
  });

  it('a change made during a refresh wins over its answer and its failure', async () => {
    const read = deferred<unknown>();
    const store = new AccountStore(() => read.promise);
    const refreshing = store.refresh();
    store.change({ access: 'signed_out', capture: false });
    read.reject('offline');
    await refreshing;
    expect(store.view).toEqual({ access: 'signed_out', capture: false });
    expect(store.error).toBeNull();
  });

  it.each([
    { name: 'same account, held epoch larger: keeps held sharing', held: { id: 'm', capture: false, consent_epoch: 5 }, reply: { id: 'm', capture: true, consent_epoch: 4, email: 'x' }, result: { id: 'm', capture: false, consent_epoch: 5, email: 'x' } },
    { name: 'same account, reply epoch larger', held: { id: 'm', capture: false, consent_epoch: 4 }, reply: { id: 'm', capture: true, consent_epoch: 5 }, result: { id: 'm', capture: true, consent_epoch: 5 } },
    { name: 'missing epoch counts as 0', held: { id: 'm', capture: true, consent_epoch: 1 }, reply: { id: 'm', capture: false }, result: { id: 'm', capture: true, consent_epoch: 1 } },
    { name: 'another account replaces', held: { id: 'm', capture: false, consent_epoch: 9 }, reply: { id: 'n', capture: true, consent_epoch: 1 }, result: { id: 'n', capture: true, consent_epoch: 1 } },
  ])('observer: $name', ({ held, reply, result }) => {
    const store = new AccountStore(() => Promise.resolve(null));
    store.change(held);
    store.observe()(reply);
    expect(store.view).toEqual(result);
  });

  it('an observer taken before a change applies nothing', () => {
    const store = new AccountStore(() => Promise.resolve(null));
    const apply = store.observe();
    store.change({ id: 'm', access: 'active' });
    apply({ id: 'other', access: 'revoked' });
    expect(store.view).toEqual({ id: 'm', access: 'active' });
  });

  it.each([
    { view: null, refresh: false },
    { view: { access: 'signed_out' }, refresh: false },
    { view: { access: 'development' }, refresh: false },
    { view: { access: 'active' }, refresh: true },
    { view: { access: 'revoked' }, refresh: true },
  ])('focus refresh for $view', ({ view, refresh }) => {
    const store = new AccountStore(() => Promise.resolve(null));
    if (view) store.change(view);
    expect(store.refreshesOnFocus()).toBe(refresh);
  });
});
