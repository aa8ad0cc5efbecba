import { useState, type ReactNode } from 'react';
import { blankControls, formatNumber, isTrueLike } from '../../shared/format/format';
import { tracksInOrder, type LiveState } from '../../shared/live/liveState';
import { readLocalFlag, writeLocalFlag } from '../../shared/browser/localFlag';
import { connectorLine, setIdentityLine, setSummaryLine } from './reads';

export const TRACKS_EXPANDED_KEY = 'copilot.tracksExpanded';

function cellText(value: unknown): string {
  return value === null || value === undefined ? '—' : formatNumber(value);
}

/**
 * The name takes what the other columns leave and ends in an ellipsis, so a
 * long name never pushes the fader, mute and solo off the panel; the whole
 * name shows on hover.
 */
function NameCell({ name }: { name: string }) {
  return (
    <td className="wics__name" title={name}>
      {name}
    </td>
  );
}

/**
 * What the page itself knows of the set. `children` (the trace viewer) comes
 * before the table, which can hold hundreds of tracks.
 */
export function WhatICanSee({ live, children }: { live: LiveState; children?: ReactNode }) {
  const [open, setOpen] = useState(() => readLocalFlag(TRACKS_EXPANDED_KEY));
  const identity = setIdentityLine(live);
  return (
    <details
      className="wics"
      open={open}
      onToggle={(event) => {
        const next = event.currentTarget.open;
        if (next === open) return;
        setOpen(next);
        writeLocalFlag(TRACKS_EXPANDED_KEY, next);
      }}
    >
      <summary className="wics__summary">What I can see</summary>
      <div className="wics__panel">
        <p className="wics__line">{setSummaryLine(live)}</p>
        {identity !== null && <p className="wics__line">{identity}</p>}
        <p className="wics__line">{connectorLine(live)}</p>
        {children}
        <table className="wics__table">
          <thead>
            <tr>
              <th>#</th>
              <th>name</th>
              <th>fader</th>
              <th>m</th>
              <th>s</th>
            </tr>
          </thead>
          <tbody>
            {tracksInOrder(live).map(([index, track]) => (
              <tr key={index} className={live.selectedTrack === index ? 'wics__row--selected' : undefined}>
                <td>{index}</td>
                <NameCell name={track.name === null || track.name === undefined ? '—' : blankControls(track.name)} />
                <td>{cellText(track.volumeDb)}</td>
                <td>{isTrueLike(track.mute) ? 'M' : ''}</td>
                <td>{isTrueLike(track.solo) ? 'S' : ''}</td>
              </tr>
            ))}
          </tbody>
        </table>
      </div>
    </details>
  );
}
