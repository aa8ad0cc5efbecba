import { ErrorLine } from '../../shared/controls/ErrorLine';
import { Section } from '../../shared/controls/Section';
import { useObservable } from '../../shared/stores/observable';
import type { UpdateState, UpdateStore } from './updateStore';

export function updateStatusText({ view, installing }: UpdateState): string {
  if (installing) return 'Preparing to restart…';
  if (view.phase === 'checking') return 'Checking for updates…';
  if (view.phase === 'downloading') return `Downloading Kelvara ${view.version ?? 'update'}…`;
  if (view.phase === 'error') return 'Could not complete the update check or download.';
  if (view.version) return view.phase === 'ready' ? `Kelvara ${view.version} is ready to install.` : `Kelvara ${view.version} is available.`;
  if (view.phase === 'idle') return 'No update is available for this channel.';
  return 'Could not check for updates.';
}

/** "App updates" at the top of Settings. */
export function UpdatesSection({ updates }: { updates: UpdateStore }) {
  const state = useObservable(updates);
  const { view, installing } = state;
  const busy = installing || view.phase === 'checking' || view.phase === 'downloading';
  return (
    <Section
      title="App updates"
      action={
        <button type="button" className="advanced__button" disabled={busy} onClick={() => void updates.check()}>
          Check for updates
        </button>
      }
    >
      <p role="status" className="advanced__value">
        {updateStatusText(state)}
      </p>
      {view.message && (
        <ErrorLine>
          {view.message}
        </ErrorLine>
      )}
      {view.phase === 'available' && (
        <button type="button" className="advanced__button advanced__button--primary" disabled={busy} onClick={() => void updates.download()}>
          Download update
        </button>
      )}
      {view.phase === 'ready' && (
        <button type="button" className="advanced__button advanced__button--primary" disabled={busy} onClick={() => void updates.install()}>
          Install and restart Kelvara
        </button>
      )}
      <label className="advanced__check">
        <input
          type="checkbox"
          checked={view.channel === 'pilot'}
          disabled={busy}
          onChange={(event) => void updates.channel(event.target.checked ? 'pilot' : 'stable')}
        />
        Receive pilot updates
      </label>
    </Section>
  );
}
