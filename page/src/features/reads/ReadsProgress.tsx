import { DRAG_REGION } from '../../shared/controls/dragMarks';
import type { LiveState } from '../../shared/live/liveState';
import { progressLabel, readsSummary, type ReadEntry } from './reads';

/** The reads of the running turn and the progress phrase under them; nothing while idle. */
export function ReadsProgress({
  running,
  reads,
  elapsedMs,
  live,
}: {
  running: boolean;
  reads: readonly ReadEntry[];
  elapsedMs: number;
  live: LiveState;
}) {
  if (!running) return null;
  const lines = readsSummary(reads, live);
  const label = progressLabel(running, reads.length, elapsedMs);
  const thinking = reads.every((read) => read.done);
  return (
    <>
      {lines.length > 0 && (
        <ul className="card__reads" {...DRAG_REGION}>
          {lines.map((line, i) => (
            <li key={i}>
              <span className="card__reads-mark" aria-hidden="true">
                {line.check ? '✓' : ''}
              </span>
              {line.text}
            </li>
          ))}
        </ul>
      )}
      {label !== null && (
        <p className={thinking ? 'card__progress card__progress--thinking' : 'card__progress'} {...DRAG_REGION}>
          {label}
        </p>
      )}
    </>
  );
}
