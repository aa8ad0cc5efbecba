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

/** An argument's type as the native side checks it; "?" marks an optional one. */
export type WireType =
  | 'text'
  | 'uuid'
  | 'u8'
  | 'u32'
  | 'u64'
  | 'bool'
  | 'any'
  | 'experience'
  | 'channel'
  | 'record'
  | 'records';
type ArgumentDeclaration = WireType | `${WireType}?`;

/**
 * Every command the native side answers, with its arguments in the order it
 * reads them and their types. The wire object is built from this table, so
 * a command always carries exactly these keys. Tests compare it with the
 * native table written to native-commands.json.
 */
export const COMMANDS = {
  trace: {},
  clear_trace: {},
  open_page: { page: 'text' },
  set_window_mode: { width: 'u32', height: 'u32', alwaysOnTop: 'bool', center: 'bool' },
  open_app_menu: { x: 'u32', y: 'u32' },
  quit_ready: {},
  quit_waiting: {},
  key_fence_passed: {},
  pointer_press_seen: {},
  snapshot: {},
  connection_status: {},
  execute_tool: { name: 'text', args: 'any', context: 'any?' },
  account_status: {},
  account_send_code: { email: 'text' },
  account_sign_in: { email: 'text', code: 'text' },
  account_sign_out: {},
  account_consent: { enabled: 'bool' },
  account_accept_terms: {},
  account_delete: {},
  account_delete_shared: {},
  get_settings: {},
  save_settings: { baseUrl: 'text', modelName: 'text', apiKey: 'text' },
  get_experience: {},
  set_experience: { experience: 'experience' },
  model_complete: { messages: 'records', turnId: 'uuid?', requestId: 'uuid?', round: 'u8?', captureEpoch: 'u64?' },
  save_thread: {
    setId: 'text',
    setPath: 'text?',
    exchanges: 'records',
    goal: 'text?',
    note: 'records',
    nextBullet: 'u64',
    outcomes: 'records',
  },
  load_thread: { setId: 'text', setPath: 'text?' },
  incident_snapshot: { exchange: 'record?' },
  report_submit: { input: 'record' },
  report_list: {},
  report_delete: { id: 'uuid' },
  turn_event: { turnId: 'uuid', event: 'any' },
  turn_feedback: { turnId: 'uuid', feedback: 'any' },
  connector_status: {},
  live_is_running: {},
  install_connector: { userLibrary: 'text?' },
  check_update: {},
  download_update: {},
  install_update: {},
  set_update_channel: { channel: 'channel' },
} as const satisfies Record<string, Record<string, ArgumentDeclaration>>;

export type CommandName = keyof typeof COMMANDS;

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
  open_app_menu: { args: { x: number; y: number }; answer: null };
  quit_ready: { args: NoArgs; answer: null };
  quit_waiting: { args: NoArgs; answer: null };
  key_fence_passed: { args: NoArgs; answer: null };
  pointer_press_seen: { args: NoArgs; answer: null };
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

// Compile-time guard: the signatures above and the table must name the same
// commands and argument keys, each argument optional in both or in neither,
// and of a type the native check accepts. A mismatch names the command.
interface WireValue {
  text: string;
  uuid: Uuid;
  u8: number;
  u32: number;
  u64: number;
  bool: boolean;
  any: unknown;
  experience: Experience;
  channel: UpdateChannel;
  record: object;
  records: readonly object[];
}
type Same<A, B> = [A] extends [B] ? ([B] extends [A] ? true : false) : false;
type BaseOf<D> = D extends `${infer T extends WireType}?` ? T : D extends WireType ? D : never;
type OptionalIn<T, K extends keyof T> = object extends Pick<T, K> ? true : false;
type Declared<K extends CommandName> = (typeof COMMANDS)[K];
type Signature<K extends CommandName> = CommandSignatures[K]['args'];
type MismatchedArgument<K extends CommandName> = {
  [A in keyof Signature<K> & keyof Declared<K>]: Same<
    OptionalIn<Signature<K>, A>,
    Declared<K>[A] extends `${string}?` ? true : false
  > extends true
    ? [NonNullable<Signature<K>[A]>] extends [WireValue[BaseOf<Declared<K>[A]>]]
      ? never
      : A
    : A;
}[keyof Signature<K> & keyof Declared<K>];
type Mismatched =
  | {
      [K in CommandName]: Same<keyof Signature<K>, keyof Declared<K>> extends true
        ? [MismatchedArgument<K>] extends [never]
          ? never
          : K
        : K;
    }[CommandName]
  | Exclude<keyof CommandSignatures, CommandName>;
const signaturesMatchTable: [Mismatched] extends [never] ? true : Mismatched = true;
void signaturesMatchTable;

export type CommandArgs<K extends CommandName> = CommandSignatures[K]['args'];
export type CommandAnswer<K extends CommandName> = CommandSignatures[K]['answer'];

/** The argument object as sent: every argument of the command, absent ones as null. */
export function wireArguments<K extends CommandName>(command: K, args: CommandArgs<K>): Record<string, unknown> {
  const given = args as Record<string, unknown>;
  const wire: Record<string, unknown> = {};
  for (const name of Object.keys(COMMANDS[command])) {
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
export const openAppMenu = (args: CommandArgs<'open_app_menu'>) => invoke('open_app_menu', args);
export const quitReady = () => invoke('quit_ready', {});
export const quitWaiting = () => invoke('quit_waiting', {});
export const keyFencePassed = () => invoke('key_fence_passed', {});
export const pointerPressSeen = () => invoke('pointer_press_seen', {});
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
