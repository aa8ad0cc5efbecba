import { useEffect, useState } from 'react';
import { clearTrace, trace } from '../../shared/bridge/commands';
import type { JsonValue, TraceStep } from '../../shared/bridge/types';
import { formatNumber, textOf } from '../../shared/format/format';

export const TRACE_HINT = 'A trace contains track names and MIDI from your project. Only copy or share it somewhere you trust.';
const COPIED_MS = 1_500;

export interface TraceFlags {
  fresh: JsonValue | undefined;
  fresh_as_of: JsonValue | undefined;
  missing_reason: JsonValue | undefined;
}

/** The freshness facts of a tool step's result; none for a model step. */
export function traceFlags(step: TraceStep): TraceFlags | null {
  if (step.kind !== 'tool') return null;
  const result = step.result;
  if (typeof result !== 'object' || result === null || Array.isArray(result) || !('fresh' in result)) return null;
  return { fresh: result.fresh, fresh_as_of: result.fresh_as_of, missing_reason: result.missing_reason };
}

function timeOfDay(ms: number): string {
  return new Date(ms).toLocaleTimeString();
}

export function flagsLine(flags: TraceFlags): string {
  const asOf = typeof flags.fresh_as_of === 'number' ? timeOfDay(flags.fresh_as_of) : '—';
  const missing = flags.missing_reason === null || flags.missing_reason === undefined ? '' : ` · missing_reason: ${textOf(flags.missing_reason)}`;
  return `fresh: ${textOf(flags.fresh)} · fresh_as_of: ${asOf}${missing}`;
}

function TraceStepView({ step }: { step: TraceStep }) {
  const flags = traceFlags(step);
  const missing = flags !== null && flags.missing_reason !== null && flags.missing_reason !== undefined;
  const body = step.kind === 'model' ? { request: step.request, outcome: step.outcome } : { args: step.args, result: step.result };
  return (
    <div className="trace__step">
      <div className="trace__step-head">
        <span>
          <strong>{step.kind === 'model' ? 'model' : `tool: ${step.name}`}</strong> · {timeOfDay(step.at)}
        </span>
        <span>{formatNumber(step.duration_ms)} ms</span>
      </div>
      {flags && <div className={missing ? 'trace__flags trace__flags--missing' : 'trace__flags'}>{flagsLine(flags)}</div>}
      <pre className="trace__body">{JSON.stringify(body, null, 2)}</pre>
    </div>
  );
}

/** The local trace of model and tool steps, loaded on request, newest first. */
export function TraceViewer() {
  const [open, setOpen] = useState(false);
  const [steps, setSteps] = useState<TraceStep[]>([]);
  const [copied, setCopied] = useState(false);

  useEffect(() => {
    if (!copied) return;
    const timer = setTimeout(() => setCopied(false), COPIED_MS);
    return () => clearTimeout(timer);
  }, [copied]);

  const load = () =>
    trace().then(setSteps, (error: unknown) => console.error('failed to fetch trace', error));
  const clear = () =>
    clearTrace().then(
      () => setSteps([]),
      (error: unknown) => console.error('failed to clear trace', error),
    );
  const copy = () =>
    navigator.clipboard.writeText(JSON.stringify(steps, null, 2)).then(
      () => setCopied(true),
      (error: unknown) => console.error('failed to copy trace', error),
    );

  return (
    <div className="trace">
      <button
        type="button"
        className="trace__button"
        aria-expanded={open}
        onClick={() => {
          if (!open) void load();
          setOpen(!open);
        }}
      >
        {open ? 'Hide trace' : 'Show trace'}
      </button>
      {open && (
        <div className="trace__panel">
          <p className="trace__hint">{TRACE_HINT}</p>
          <div className="trace__toolbar">
            <button type="button" className="trace__button" onClick={() => void load()}>
              Refresh
            </button>
            <button type="button" className="trace__button" onClick={() => void clear()}>
              Clear
            </button>
            <button type="button" className="trace__button" disabled={steps.length === 0} onClick={() => void copy()}>
              {copied ? 'Copied' : 'Copy trace'}
            </button>
          </div>
          {steps.length === 0 ? (
            <p className="trace__empty">No steps recorded yet.</p>
          ) : (
            [...steps].reverse().map((step, i) => <TraceStepView key={steps.length - i} step={step} />)
          )}
        </div>
      )}
    </div>
  );
}
