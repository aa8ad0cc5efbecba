import { afterEach, describe, expect, it } from 'vitest';
import { FakeBridge } from '../../testing/fakeBridge';
import * as commands from './commands';
import { COMMANDS, invoke } from './commands';
import { BRIDGE_MISSING_TEXT, CommandError } from './errors';
import nativeCommands from './native-commands.json';
import type { ChatMessage, Exchange, ReportInput } from './types';

afterEach(() => FakeBridge.uninstall());

const TURN = '6f1c2d3e-4a5b-4c6d-8e7f-901a2b3c4d5e';
const REQUEST = '0b9c8d7e-6f5a-4b3c-9d2e-1f0a9b8c7d6e';
const message: ChatMessage = { role: 'user', content: 'Why is the kick quiet?' };
const exchange: Exchange = { question: 'Why?', answer: null, error: null, turnId: TURN };
const report: ReportInput = {
  id: REQUEST,
  accountId: 'acct-1',
  origin: 'settings',
  description: 'The banner stays red.',
  includeDiagnostics: false,
};

interface WrapperCase {
  call: () => Promise<unknown>;
  command: string;
  wire: Record<string, unknown>;
}

// One row per wrapper: what it sends, argument for argument.
const WRAPPERS: WrapperCase[] = [
  { call: () => commands.trace(), command: 'trace', wire: {} },
  { call: () => commands.clearTrace(), command: 'clear_trace', wire: {} },
  { call: () => commands.openPage({ page: 'privacy' }), command: 'open_page', wire: { page: 'privacy' } },
  {
    call: () => commands.setWindowMode({ width: 380, height: 412, alwaysOnTop: true, center: false }),
    command: 'set_window_mode',
    wire: { width: 380, height: 412, alwaysOnTop: true, center: false },
  },
  { call: () => commands.openAppMenu({ x: 344, y: 30 }), command: 'open_app_menu', wire: { x: 344, y: 30 } },
  { call: () => commands.quitReady(), command: 'quit_ready', wire: {} },
  { call: () => commands.quitWaiting(), command: 'quit_waiting', wire: {} },
  { call: () => commands.keyFencePassed(), command: 'key_fence_passed', wire: {} },
  { call: () => commands.pointerPressSeen(), command: 'pointer_press_seen', wire: {} },
  { call: () => commands.snapshot(), command: 'snapshot', wire: {} },
  { call: () => commands.connectionStatus(), command: 'connection_status', wire: {} },
  {
    call: () => commands.executeTool({ name: 'get_mixer', args: { track: 2 } }),
    command: 'execute_tool',
    wire: { name: 'get_mixer', args: { track: 2 }, context: null },
  },
  {
    call: () =>
      commands.executeTool({ name: 'get_mixer', args: {}, context: { turn_id: TURN, round: 1 } }),
    command: 'execute_tool',
    wire: { name: 'get_mixer', args: {}, context: { turn_id: TURN, round: 1 } },
  },
  { call: () => commands.accountStatus(), command: 'account_status', wire: {} },
  {
    call: () => commands.accountSendCode({ email: 'a@b.example' }),
    command: 'account_send_code',
    wire: { email: 'a@b.example' },
  },
  {
    call: () => commands.accountSignIn({ email: 'a@b.example', code: '123456' }),
    command: 'account_sign_in',
    wire: { email: 'a@b.example', code: '123456' },
  },
  { call: () => commands.accountSignOut(), command: 'account_sign_out', wire: {} },
  { call: () => commands.accountConsent({ enabled: false }), command: 'account_consent', wire: { enabled: false } },
  { call: () => commands.accountAcceptTerms(), command: 'account_accept_terms', wire: {} },
  { call: () => commands.accountDelete(), command: 'account_delete', wire: {} },
  { call: () => commands.accountDeleteShared(), command: 'account_delete_shared', wire: {} },
  { call: () => commands.getSettings(), command: 'get_settings', wire: {} },
  {
    call: () => commands.saveSettings({ baseUrl: 'https://x.example', modelName: 'm', apiKey: 'k' }),
    command: 'save_settings',
    wire: { baseUrl: 'https://x.example', modelName: 'm', apiKey: 'k' },
  },
  { call: () => commands.getExperience(), command: 'get_experience', wire: {} },
  {
    call: () => commands.setExperience({ experience: 'mixes_for_others' }),
    command: 'set_experience',
    wire: { experience: 'mixes_for_others' },
  },
  {
    call: () => commands.modelComplete({ messages: [message], turnId: TURN, requestId: REQUEST, round: 1 }),
    command: 'model_complete',
    wire: { messages: [message], turnId: TURN, requestId: REQUEST, round: 1, captureEpoch: null },
  },
  {
    call: () =>
      commands.saveThread({ setId: 'set-1', exchanges: [exchange], note: [], nextBullet: 3, outcomes: [] }),
    command: 'save_thread',
    wire: { setId: 'set-1', setPath: null, exchanges: [exchange], goal: null, note: [], nextBullet: 3, outcomes: [] },
  },
  {
    call: () => commands.loadThread({ setId: 'set-1', setPath: '/Music/a.als' }),
    command: 'load_thread',
    wire: { setId: 'set-1', setPath: '/Music/a.als' },
  },
  { call: () => commands.incidentSnapshot(), command: 'incident_snapshot', wire: { exchange: null } },
  {
    call: () => commands.incidentSnapshot({ exchange }),
    command: 'incident_snapshot',
    wire: { exchange },
  },
  { call: () => commands.reportSubmit({ input: report }), command: 'report_submit', wire: { input: report } },
  { call: () => commands.reportList(), command: 'report_list', wire: {} },
  { call: () => commands.reportDelete({ id: REQUEST }), command: 'report_delete', wire: { id: REQUEST } },
  {
    call: () => commands.turnEvent({ turnId: TURN, event: { id: REQUEST, kind: 'terminal', at: 1, data: null } }),
    command: 'turn_event',
    wire: { turnId: TURN, event: { id: REQUEST, kind: 'terminal', at: 1, data: null } },
  },
  {
    call: () => commands.turnFeedback({ turnId: TURN, feedback: { outcome: 'kept' } }),
    command: 'turn_feedback',
    wire: { turnId: TURN, feedback: { outcome: 'kept' } },
  },
  { call: () => commands.connectorStatus(), command: 'connector_status', wire: {} },
  { call: () => commands.liveIsRunning(), command: 'live_is_running', wire: {} },
  { call: () => commands.installConnector(), command: 'install_connector', wire: { userLibrary: null } },
  {
    call: () => commands.installConnector({ userLibrary: '/Music/Ableton/User Library' }),
    command: 'install_connector',
    wire: { userLibrary: '/Music/Ableton/User Library' },
  },
  { call: () => commands.checkUpdate(), command: 'check_update', wire: {} },
  { call: () => commands.downloadUpdate(), command: 'download_update', wire: {} },
  { call: () => commands.installUpdate(), command: 'install_update', wire: {} },
  { call: () => commands.setUpdateChannel({ channel: 'pilot' }), command: 'set_update_channel', wire: { channel: 'pilot' } },
];

describe('command table', () => {
  // native-commands.json is the native table as its own test writes it.
  it('is the native table: the same commands, argument names in order, types and optionality', () => {
    const native = Object.fromEntries(
      nativeCommands.map((command) => [
        command.name,
        command.args.map((arg) => [arg.name, arg.optional ? `${arg.type}?` : arg.type]),
      ]),
    );
    const page = Object.fromEntries(Object.entries(COMMANDS).map(([name, args]) => [name, Object.entries(args)]));
    expect(page).toEqual(native);
  });

  it('has a wrapper row for every command', () => {
    expect(new Set(WRAPPERS.map((row) => row.command))).toEqual(new Set(Object.keys(COMMANDS)));
  });
});

describe('wire form', () => {
  it.each(WRAPPERS)('$command sends its exact name and argument keys', async ({ call, command, wire }) => {
    const bridge = new FakeBridge().install();
    await call();
    expect(bridge.calls).toEqual([{ command, args: wire }]);
    // Key order is part of the wire text the native side reads.
    const native = nativeCommands.find((row) => row.name === command);
    expect(Object.keys(bridge.calls[0]!.args ?? {})).toEqual(native?.args.map((arg) => arg.name));
  });

  it('drops keys that are not arguments of the command', async () => {
    const bridge = new FakeBridge().install();
    const spread = { setId: 'set-1', setPath: null, exchanges: [], note: [], nextBullet: 0, outcomes: [], extra: 1 };
    await invoke('load_thread', spread);
    expect(bridge.calls[0]!.args).toEqual({ setId: 'set-1', setPath: null });
  });

  it('resolves with the native answer unchanged', async () => {
    const bridge = new FakeBridge().install();
    const status = { status: 'bind_failed', port: 11001, error: 'Address already in use' };
    bridge.answer = () => Promise.resolve(status);
    await expect(commands.connectionStatus()).resolves.toEqual(status);
  });
});

describe('failures', () => {
  async function failureOf(rejection: () => Promise<unknown>): Promise<CommandError> {
    const bridge = new FakeBridge().install();
    bridge.answer = rejection;
    const error = await commands.openPage({ page: 'terms' }).then(
      () => undefined,
      (reason: unknown) => reason,
    );
    expect(error).toBeInstanceOf(CommandError);
    return error as CommandError;
  }

  it.each([
    {
      what: 'plain text',
      rejection: 'Kelvara could not answer open_page.',
      failure: { kind: 'plain', text: 'Kelvara could not answer open_page.' },
      code: null,
    },
    {
      what: 'service error',
      rejection: { code: 'invalid_request', message: 'Unknown page.' },
      failure: { kind: 'service', code: 'invalid_request', message: 'Unknown page.' },
      code: 'invalid_request',
    },
    {
      what: 'Error from the injected script',
      rejection: new TypeError('handler missing'),
      failure: { kind: 'plain', text: 'handler missing' },
      code: null,
    },
    {
      what: 'object whose code is not text',
      rejection: { code: 7, message: 'x' },
      failure: { kind: 'plain', text: '{"code":7,"message":"x"}' },
      code: null,
    },
    {
      what: 'nothing',
      rejection: undefined,
      failure: { kind: 'plain', text: 'undefined' },
      code: null,
    },
  ])('a rejection with $what becomes a CommandError', async ({ rejection, failure, code }) => {
    const error = await failureOf(() => Promise.reject(rejection));
    expect(error.command).toBe('open_page');
    expect(error.failure).toEqual(failure);
    expect(error.code).toBe(code);
    expect(error.message).toBe(failure.kind === 'plain' ? failure.text : failure.message);
  });

  it('turns a bridge that throws instead of rejecting into a CommandError', async () => {
    const error = await failureOf(() => {
      throw 'bridge closed';
    });
    expect(error.failure).toEqual({ kind: 'plain', text: 'bridge closed' });
  });

  it('rejects without a bridge instead of throwing synchronously', async () => {
    const pending = commands.trace();
    await expect(pending).rejects.toBeInstanceOf(CommandError);
    await expect(pending).rejects.toMatchObject({ failure: { kind: 'plain', text: BRIDGE_MISSING_TEXT } });
  });
});
