// Records that cross the bridge, in the native side's JSON spelling: answers
// keep their snake_case keys, page records their camelCase keys.

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

/** A UUID in its text form. */
export type Uuid = string;

/** One Live value: the OSC address it came on and all its arguments. */
export interface Delta {
  addr: string;
  args: JsonValue[];
}

export type ConnectionStatus =
  | { status: 'bound' }
  | { status: 'bind_failed'; port: number; error: string };

export interface ToolResult {
  value: JsonValue;
  queried_at: number;
  fresh_as_of: number | null;
  fresh: boolean;
  missing_reason: string | null;
}

/** Present on a step only when it was recorded inside a turn; then all four are written. */
interface TraceStepContext {
  turn_id?: string;
  request_id?: string | null;
  round?: number | null;
  tool_call_id?: string | null;
}

export interface ToolTraceStep extends TraceStepContext {
  kind: 'tool';
  at: number;
  name: string;
  args: JsonValue;
  result: JsonValue;
  duration_ms: number;
}

export interface ModelTraceStep extends TraceStepContext {
  kind: 'model';
  at: number;
  request: JsonValue;
  outcome: JsonValue;
  duration_ms: number;
}

export type TraceStep = ToolTraceStep | ModelTraceStep;

export type PageName = 'terms' | 'privacy' | 'support';

export interface SettingsView {
  base_url: string;
  model: string;
  has_key: boolean;
}

export type Experience = 'new_to_live' | 'finishes_tracks' | 'mixes_for_others';

export interface FunctionCall {
  name: string;
  /** The call's arguments as JSON text, passed on unparsed. */
  arguments: string;
}

export interface ToolCall {
  id: string;
  type?: string;
  function: FunctionCall;
}

export interface ChatMessage {
  role: 'user' | 'assistant' | 'tool';
  content?: string | null;
  tool_calls?: ToolCall[] | null;
  tool_call_id?: string | null;
}

export interface Term {
  term: string;
  meaning: string;
}

export interface Feedback {
  outcome: string;
  heard: string;
  shared: boolean;
}

export interface Exchange {
  question: string;
  answer: string | null;
  error: string | null;
  turnId?: string;
  feedback?: Feedback;
  move?: string;
  tracksRead?: string[];
  accountId?: string;
  terms?: Term[];
}

export interface Bullet {
  id: string;
  kind: string;
  text: string;
  at: number;
  hers: boolean;
}

export interface Outcome {
  turnId: string;
  move: string;
  outcome: string;
  heard: string;
  tracks: string[];
  answer: string;
  at: number;
}

export interface Thread {
  exchanges: Exchange[];
  goal: string | null;
  saved_at: number;
  note: Bullet[];
  next_bullet: number;
  outcomes: Outcome[];
}

export interface IncidentSnapshot {
  format: JsonValue;
  steps: JsonValue[];
  limitations: string[];
  connection?: JsonValue;
  exchange?: JsonValue;
}

export type ReportOrigin = 'error' | 'answer' | 'settings';

export type ReportStatus =
  | 'queued'
  | 'received'
  | 'needs_sign_in'
  | 'failed'
  | 'deleting'
  | 'deleted'
  | 'expired';

export interface ReportInput {
  id: Uuid;
  accountId: string;
  origin: ReportOrigin;
  description: string;
  includeDiagnostics: boolean;
  exchange?: Exchange | null;
}

export interface ReportReceipt {
  id: Uuid;
  origin: ReportOrigin;
  turn_id: Uuid | null;
  created_at: number;
  status: ReportStatus;
}

export interface ConnectorStatus {
  folder: string;
  user_library: string | null;
  installed: boolean;
}

export interface InstallReport {
  destination: string;
}

export type UpdateChannel = 'stable' | 'pilot';

export type UpdatePhase = 'idle' | 'available' | 'ready' | 'error';

export interface UpdateView {
  channel: UpdateChannel;
  phase: UpdatePhase;
  version: string | null;
  notes: string | null;
  message: string | null;
}
