import { useEffect, useState, type ReactNode } from 'react';
import { connectionStatus } from '../../shared/bridge/commands';
import type { ConnectionStatus } from '../../shared/bridge/types';
import { isConnected } from '../../shared/live/liveState';
import { bannerKind } from './connectionKind';

/** The connector's folder name inside Live's Remote Scripts. */
export const CONNECTOR_FOLDER = 'Kelvara';
const TICK_MS = 1_000;

export type SetupStep = 'control_surface' | 'install';

/** For a banner that only ever shows a refused port. */
export const NEVER_SEEN = (): null => null;

export interface ConnectionBannerProps {
  /**
   * The latest Live batch's time (Unix ms, null before any), read at each
   * render: the root is not drawn again for batches that change nothing.
   */
  lastSeen: () => number | null;
  version: number | null;
  /** Opens a setup step; without it the banner offers no button. */
  onShowSetup?: (step: SetupStep) => void;
  now?: () => number;
  /** Only a refused port: where Kelvara waits for Live without the card's banner. */
  portOnly?: boolean;
}

function Banner({ tone, label, children, detail, action }: { tone: 'error' | 'warn'; label: string; children: ReactNode; detail?: string; action?: ReactNode }) {
  return (
    <div className={`banner banner--${tone}`} role={tone === 'error' ? 'alert' : 'status'}>
      <span className="banner__label">
        <span className="banner__dot" aria-hidden="true" />
        {label}
      </span>
      <p className="banner__text">{children}</p>
      {detail && <p className="banner__detail selectable">{detail}</p>}
      {action}
    </div>
  );
}

/** Says why Live cannot be asked right now, on its own one-second clock. */
export function ConnectionBanner({ lastSeen: readLastSeen, version, onShowSetup, now = Date.now, portOnly }: ConnectionBannerProps) {
  const lastSeen = readLastSeen();
  const [status, setStatus] = useState<ConnectionStatus | null>(null);
  const [at, setAt] = useState(now);
  const [trafficStart, setTrafficStart] = useState<number | null>(null);

  useEffect(() => {
    let live = true;
    connectionStatus().then(
      (reply) => live && setStatus(reply),
      (error: unknown) => console.error('failed to fetch connection status', error),
    );
    const timer = setInterval(() => setAt(now()), TICK_MS);
    return () => {
      live = false;
      clearInterval(timer);
    };
  }, [now]);

  const time = Math.max(at, lastSeen ?? at);
  // Traffic start: cleared while Live is away, taken from lastSeen at the
  // first render with Live back.
  const connected = isConnected(lastSeen, time);
  if (!connected && trafficStart !== null) setTrafficStart(null);
  if (connected && trafficStart === null) setTrafficStart(lastSeen);
  const banner = bannerKind({ now: time, status, lastSeen, version, trafficStart: connected ? (trafficStart ?? lastSeen) : null });

  const reinstall = onShowSetup && (
    <button type="button" className="banner__action" onClick={() => onShowSetup('install')}>
      Reinstall the connector →
    </button>
  );
  if (portOnly && banner.kind !== 'bind_failed') return null;
  switch (banner.kind) {
    case 'bind_failed':
      return (
        <Banner tone="error" label="Port in use" detail={banner.error}>
          Something else is already using port {banner.port} — usually a leftover script, or a second copy of Kelvara. Close it and open Kelvara
          again.
        </Banner>
      );
    case 'not_connected':
      return (
        <Banner
          tone="error"
          label="Not connected"
          action={
            onShowSetup && (
              <button type="button" className="banner__action" onClick={() => onShowSetup('control_surface')}>
                Show me where →
              </button>
            )
          }
        >
          Open a set in Live, and check that <strong>{CONNECTOR_FOLDER}</strong> is selected under Settings → Link, Tempo &amp; MIDI.
        </Banner>
      );
    case 'version_mismatch':
      return (
        <Banner tone="warn" label="Connector out of date" detail={`expects v${banner.required}, found v${banner.actual}`} action={reinstall}>
          Kelvara updated, but the part inside Live didn't. Reinstall it and restart Live.
        </Banner>
      );
    case 'stale_script':
      return (
        <Banner tone="warn" label="Connector out of date" action={reinstall}>
          Live is sending data, but the connector isn't reporting its version — usually a sign it's out of date, and some readings (faders, pan,
          dB) may be missing. Reinstall it and restart Live.
        </Banner>
      );
    default:
      return null;
  }
}
