import type { ReportOrigin, ReportStatus } from '../../shared/bridge/types';

export const STATUS_TEXT: Record<ReportStatus, string> = {
  queued: 'Waiting to send. We’ll retry while Kelvara is open.',
  received: 'Report sent.',
  needs_sign_in: 'Sign in again to send this report.',
  failed: 'Could not send this report. Cancel it and submit a new report.',
  deleting: 'Waiting to confirm deletion. We’ll retry while Kelvara is open.',
  deleted: 'Stored report deleted. Emails already sent cannot be recalled.',
  expired: 'Unable to confirm delivery. The local report expired.',
};

export const ORIGIN_LABEL: Record<ReportOrigin, string> = { answer: 'Answer', error: 'Failed question', settings: 'App problem' };

/** Statuses whose report can still be deleted or cancelled. */
export const WITHDRAWABLE: readonly ReportStatus[] = ['received', 'queued', 'needs_sign_in', 'failed', 'expired'];

export const DESCRIPTION_LIMIT = 4_000;
