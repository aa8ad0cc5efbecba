// Why Live cannot be asked right now, first match wins.
import type { ConnectionStatus } from '../../shared/bridge/types';
import { CONNECTION_WINDOW_MS, EXPECTED_CONNECTOR_VERSION } from '../../shared/live/liveState';

export const STALE_CONNECTOR_MS = 12_000;

export type BannerKind =
  | { kind: 'bind_failed'; port: number; error: string }
  | { kind: 'not_connected' }
  | { kind: 'version_mismatch'; required: number; actual: number }
  | { kind: 'stale_script' }
  | { kind: 'none' };

export interface BannerFacts {
  now: number;
  status: ConnectionStatus | null;
  lastSeen: number | null;
  version: number | null;
  /** When traffic resumed after Live was last away; null while away. */
  trafficStart: number | null;
}

export function bannerKind({ now, status, lastSeen, version, trafficStart }: BannerFacts): BannerKind {
  if (status?.status === 'bind_failed') return { kind: 'bind_failed', port: status.port, error: status.error };
  if (lastSeen === null || now - lastSeen > CONNECTION_WINDOW_MS) return { kind: 'not_connected' };
  if (version !== null && version !== EXPECTED_CONNECTOR_VERSION) {
    return { kind: 'version_mismatch', required: EXPECTED_CONNECTOR_VERSION, actual: version };
  }
  if (version === null && trafficStart !== null && now - trafficStart > STALE_CONNECTOR_MS) return { kind: 'stale_script' };
  return { kind: 'none' };
}
