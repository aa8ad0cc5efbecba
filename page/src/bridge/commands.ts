import { BRIDGE_MISSING_TEXT, CommandError, toFailure } from './errors';
import { nativeBridge } from './native';
import type {
  Bullet,
  ChatMessage,
  ConnectionStatus,
  ConnectorStatus,
  Delta,
  Exchange,
  Experience,
  IncidentSnapshot,
  InstallReport,
  JsonValue,
  Outcome,
  PageName,
  ReportInput,
  ReportReceipt,
  SettingsView,
  Thread,
  ToolResult,
  TraceStep,
  UpdateChannel,
  UpdateView,
  Uuid,
} from './types';

/**
 * Every command the native side answers, with its argument names in the
 * order it reads them. The wire object is built from this table, so a
 * command always carries exactly these keys.
 */
export const COMMAND_ARGUMENTS = {
  trace: [],
  clear_trace: [],
  open_page: ['page'],
  set_window_mode: ['width', 'height', 'alwaysOnTop', 'center'],
  snapshot: [],
  connection_status: [],
  execute_tool: ['name', 'args', 'context'],
  account_status: [],
  account_send_code: ['email'],
  account_sign_in: ['email', 'code'],
  account_sign_out: [],
  account_consent: ['enabled'],
  account_accept_terms: [],
  account_delete: [],
  account_delete_shared: [],
  get_settings: [],
  save_settings: ['baseUrl', 'modelName', 'apiKey'],
  get_experience: [],
  set_experience: ['experience'],
  model_complete: ['messages', 'turnId', 'requestId', 'round', 'captureEpoch'],
  save_thread: ['setId', 'setPath', 'exchanges', 'goal', 'note', 'nextBullet', 'outcomes'],
  load_thread: ['setId', 'setPath'],
  incident_snapshot: ['exchange'],
  report_submit: ['input'],
  report_list: [],
  report_delete: ['id'],
  turn_event: ['turnId', 'event'],
  turn_feedback: ['turnId', 'feedback'],
  connector_status: [],
  live_is_running: [],
  install_connector: ['userLibrary'],
  check_update: [],
  download_update: [],
  install_update: [],
  set_update_channel: ['channel'],
} as const satisfies Record<string, readonly string[]>;

export type CommandName = keyof typeof COMMAND_ARGUMENTS;

type NoArgs = Record<never, never>;

/**
 * Argument and answer types per command. Optional arguments may be left out
 * or null; both read as absent on the native side. Answers typed `unknown`
 * are JSON values whose shape belongs to the code that reads them.
 */
export interface CommandSignatures {
  trace: { args: NoArgs; answer: TraceStep[] };
  clear_trace: { args: NoArgs; answer: null };
  open_page: { args: { page: PageName }; answer: null };
  set_window_mode: {
    args: { width: number; height: number; alwaysOnTop: boolean; center: boolean };
    answer: null;
  };
  snapshot: { args: NoArgs; answer: Delta[] };
  connection_status: { args: NoArgs; answer: ConnectionStatus };
  execute_tool: {
    args: { name: string; args: JsonValue; context?: JsonValue | null };
    answer: ToolResult;
  };
  account_status: { args: NoArgs; answer: unknown };
  account_send_code: { args: { email: string }; answer: null };
  account_sign_in: { args: { email: string; code: string }; answer: unknown };
  account_sign_out: { args: NoArgs; answer: null };
  account_consent: { args: { enabled: boolean }; answer: unknown };
  account_accept_terms: { args: NoArgs; answer: unknown };
  account_delete: { args: NoArgs; answer: null };
  account_delete_shared: { args: NoArgs; answer: null };
  get_settings: { args: NoArgs; answer: SettingsView };
  save_settings: {
    args: { baseUrl: string; modelName: string; apiKey: string };
    answer: SettingsView;
  };
  get_experience: { args: NoArgs; answer: Experience | null };
  set_experience: { args: { experience: Experience }; answer: null };
  model_complete: {
    args: {
      messages: ChatMessage[];
      turnId?: Uuid | null;
      requestId?: Uuid | null;
      round?: number | null;
      captureEpoch?: number | null;
    };
    answer: unknown;
  };
  save_thread: {
    args: {
      setId: string;
      setPath?: string | null;
      exchanges: Exchange[];
      goal?: string | null;
      note: Bullet[];
      nextBullet: number;
      outcomes: Outcome[];
    };
    answer: null;
  };
  load_thread: { args: { setId: string; setPath?: string | null }; answer: Thread | null };
  incident_snapshot: { args: { exchange?: Exchange | null }; answer: IncidentSnapshot };
  report_submit: { args: { input: ReportInput }; answer: ReportReceipt };
  report_list: { args: NoArgs; answer: ReportReceipt[] };
  report_delete: { args: { id: Uuid }; answer: null };
  turn_event: { args: { turnId: Uuid; event: JsonValue }; answer: null };
  turn_feedback: { args: { turnId: Uuid; feedback: JsonValue }; answer: unknown };
  connector_status: { args: NoArgs; answer: ConnectorStatus };
  live_is_running: { args: NoArgs; answer: boolean };
  install_connector: { args: { userLibrary?: string | null }; answer: InstallReport };
  check_update: { args: NoArgs; answer: UpdateView };
  download_update: { args: NoArgs; answer: UpdateView };
  install_update: { args: NoArgs; answer: null };
  set_update_channel: { args: { channel: UpdateChannel }; answer: UpdateView };
}

// Compile-time guard: the signatures above and the argument table must name
// the same commands and the same argument keys. A mismatch names the command.
type SameKeys<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type Mismatched =
  | { [K in CommandName]: SameKeys<keyof CommandSignatures[K]['args'], (typeof COMMAND_ARGUMENTS)[K][number]> extends true ? never : K }[CommandName]
  | Exclude<keyof CommandSignatures, CommandName>;
const signaturesMatchTable: [Mismatched] extends [never] ? true : Mismatched = true;
void signaturesMatchTable;

export type CommandArgs<K extends CommandName> = CommandSignatures[K]['args'];
export type CommandAnswer<K extends CommandName> = CommandSignatures[K]['answer'];

/** The argument object as sent: every argument of the command, absent ones as null. */
export function wireArguments<K extends CommandName>(command: K, args: CommandArgs<K>): Record<string, unknown> {
  const given = args as Record<string, unknown>;
  const wire: Record<string, unknown> = {};
  for (const name of COMMAND_ARGUMENTS[command] as readonly string[]) {
    const value = given[name];
    wire[name] = value === undefined ? null : value;
  }
  return wire;
}

/**
 * Runs one native command. Rejects only with a CommandError, whose failure
 * tells a plain text from a service error.
 */
export async function invoke<K extends CommandName>(command: K, args: CommandArgs<K>): Promise<CommandAnswer<K>> {
  const bridge = nativeBridge();
  if (!bridge) throw new CommandError(command, { kind: 'plain', text: BRIDGE_MISSING_TEXT });
  try {
    return (await bridge.invoke(command, wireArguments(command, args))) as CommandAnswer<K>;
  } catch (rejection) {
    throw new CommandError(command, toFailure(rejection));
  }
}

export const trace = () => invoke('trace', {});
export const clearTrace = () => invoke('clear_trace', {});
export const openPage = (args: CommandArgs<'open_page'>) => invoke('open_page', args);
export const setWindowMode = (args: CommandArgs<'set_window_mode'>) => invoke('set_window_mode', args);
export const snapshot = () => invoke('snapshot', {});
export const connectionStatus = () => invoke('connection_status', {});
export const executeTool = (args: CommandArgs<'execute_tool'>) => invoke('execute_tool', args);
export const accountStatus = () => invoke('account_status', {});
export const accountSendCode = (args: CommandArgs<'account_send_code'>) => invoke('account_send_code', args);
export const accountSignIn = (args: CommandArgs<'account_sign_in'>) => invoke('account_sign_in', args);
export const accountSignOut = () => invoke('account_sign_out', {});
export const accountConsent = (args: CommandArgs<'account_consent'>) => invoke('account_consent', args);
export const accountAcceptTerms = () => invoke('account_accept_terms', {});
export const accountDelete = () => invoke('account_delete', {});
export const accountDeleteShared = () => invoke('account_delete_shared', {});
export const getSettings = () => invoke('get_settings', {});
export const saveSettings = (args: CommandArgs<'save_settings'>) => invoke('save_settings', args);
export const getExperience = () => invoke('get_experience', {});
export const setExperience = (args: CommandArgs<'set_experience'>) => invoke('set_experience', args);
export const modelComplete = (args: CommandArgs<'model_complete'>) => invoke('model_complete', args);
export const saveThread = (args: CommandArgs<'save_thread'>) => invoke('save_thread', args);
export const loadThread = (args: CommandArgs<'load_thread'>) => invoke('load_thread', args);
export const incidentSnapshot = (args: CommandArgs<'incident_snapshot'> = {}) => invoke('incident_snapshot', args);
export const reportSubmit = (args: CommandArgs<'report_submit'>) => invoke('report_submit', args);
export const reportList = () => invoke('report_list', {});
export const reportDelete = (args: CommandArgs<'report_delete'>) => invoke('report_delete', args);
export const turnEvent = (args: CommandArgs<'turn_event'>) => invoke('turn_event', args);
export const turnFeedback = (args: CommandArgs<'turn_feedback'>) => invoke('turn_feedback', args);
export const connectorStatus = () => invoke('connector_status', {});
export const liveIsRunning = () => invoke('live_is_running', {});
export const installConnector = (args: CommandArgs<'install_connector'> = {}) => invoke('install_connector', args);
export const checkUpdate = () => invoke('check_update', {});
export const downloadUpdate = () => invoke('download_update', {});
export const installUpdate = () => invoke('install_update', {});
export const setUpdateChannel = (args: CommandArgs<'set_update_channel'>) => invoke('set_update_channel', args);
