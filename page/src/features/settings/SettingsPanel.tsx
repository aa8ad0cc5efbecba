import { Field } from '../../shared/controls/Field';
import { ErrorLine } from '../../shared/controls/ErrorLine';
import { LinkButton } from '../../shared/controls/LinkButton';
import { useEffect, useId, useRef, useState, type FormEvent } from 'react';
import { Section } from '../../shared/controls/Section';
import type { AccountStore } from '../account/accountStore';
import { errorText } from '../../shared/format/errorText';
import { AccountPanel } from '../account/AccountPanel';
import { useObservable } from '../../shared/stores/observable';
import { useFlagAction } from '../../shared/busy/useFlagAction';
import { APP_VERSION } from '../../shared/brand/appValues';
import { connectorStatus, getSettings, installConnector, saveSettings } from '../../shared/bridge/commands';
import type { ConnectorStatus, SettingsView } from '../../shared/bridge/types';
import { DRAG_EXCLUDED } from '../../shared/controls/dragMarks';
import { EXPECTED_CONNECTOR_VERSION } from '../../shared/live/liveState';
import { ReportHistory } from '../reports/ReportHistory';
import { connectorCountsInstalled } from '../setup/setupFacts';
import type { ReportTarget } from '../reports/ReportDialog';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import { UpdatesSection } from '../updates/UpdatesSection';
import type { UpdateStore } from '../updates/updateStore';
import { ExperienceRadios } from './ExperienceChoice';
import type { ExperienceStore } from '../setup/experienceStore';

export interface SettingsPanelProps {
  account: AccountStore;
  experience: ExperienceStore;
  updates: UpdateStore;
  scriptVersion: number | null;
  onClose(): void;
  /** Absent while the account has no id or e-mail: then there is no Support section. */
  onReport?: (target: ReportTarget) => void;
}

export const REINSTALLED_TEXT = 'Reinstalled. Quit Live and open it again.';

export function connectorLine(status: ConnectorStatus | null, scriptVersion: number | null): string {
  const expects = ` · this app expects v${EXPECTED_CONNECTOR_VERSION}`;
  if (!status) return `—${expects}`;
  if (!connectorCountsInstalled(status.installed, scriptVersion)) return `${status.folder}, not installed${expects}`;
  return `${status.folder}, ${scriptVersion === null ? 'not reporting' : `v${scriptVersion}`}${expects}`;
}


function ModelSettings({ view }: { view: SettingsView }) {
  const flags = useBusyFlags();
  const save = useFlagAction('settingsSave');
  const [baseUrl, setBaseUrl] = useState(view.base_url);
  const [model, setModel] = useState(view.model);
  const [apiKey, setApiKey] = useState('');
  const submit = (event: FormEvent) => {
    event.preventDefault();
    void save.run(async () => {
      await saveSettings({ baseUrl, modelName: model, apiKey });
    });
  };
  return (
    <Section title="Model settings">
      <form className="advanced__form" onSubmit={submit}>
        <Field label="Base URL" value={baseUrl} onChange={(event) => setBaseUrl(event.target.value)} />
        <Field label="Model" value={model} placeholder="minimax/minimax-m3" onChange={(event) => setModel(event.target.value)} />
        <Field
          label="API key"
          type="password"
          autoComplete="off"
          value={apiKey}
          placeholder={view.has_key ? 'stored, leave blank to keep' : 'required'}
          onChange={(event) => setApiKey(event.target.value)}
        />
        <button type="submit" className="advanced__button" disabled={save.busy || flags.updateInstall}>
          {save.busy ? 'Checking the model…' : 'Save'}
        </button>
        {save.error && (
          <ErrorLine>
            {save.error}
          </ErrorLine>
        )}
      </form>
    </Section>
  );
}

function ConnectorSection({ scriptVersion }: { scriptVersion: number | null }) {
  const flags = useBusyFlags();
  const reinstall = useFlagAction('connectorInstall');
  const [status, setStatus] = useState<ConnectorStatus | null>(null);
  const [message, setMessage] = useState<string | null>(null);
  // A failed read leaves "—"; a reply after closing changes nothing that shows.
  useEffect(() => void connectorStatus().then(setStatus, () => {}), []);
  const run = () =>
    void reinstall.run(async () => {
      setMessage(null);
      try {
        await installConnector({ userLibrary: null });
      } catch (failure) {
        setMessage(errorText(failure));
        return;
      }
      setMessage(REINSTALLED_TEXT);
      await connectorStatus().then(setStatus, () => {});
    });
  return (
    <Section title="Live connector">
      <p className="advanced__value">{connectorLine(status, scriptVersion)}</p>
      <button type="button" className="advanced__button" disabled={reinstall.busy || flags.updateInstall} onClick={run}>
        {reinstall.busy ? 'Reinstalling…' : 'Reinstall'}
      </button>
      <p aria-live="polite" className="advanced__value selectable">
        {message}
      </p>
    </Section>
  );
}

/** Settings: updates, the account, how answers are pitched, the provider, the connector and support. */
export function SettingsPanel({ account, experience, updates, scriptVersion, onClose, onReport }: SettingsPanelProps) {
  const flags = useBusyFlags();
  const { view: accountView } = useObservable(account);
  const [settings, setSettings] = useState<SettingsView | null>(null);
  const [readError, setReadError] = useState<string | null>(null);
  const reportButton = useRef<HTMLButtonElement>(null);
  const done = useRef<HTMLButtonElement>(null);
  const title = useId();

  // Keyboard users land inside Settings, on the way back.
  useEffect(() => done.current?.focus(), []);

  useEffect(
    () =>
      void getSettings().then(setSettings, (failure: unknown) => setReadError(errorText(failure))),
    [],
  );

  return (
    <div className="advanced" role="region" aria-labelledby={title}>
      <div className="advanced__titlebar">
        <h2 id={title} className="advanced__title">
          Settings
        </h2>
      </div>
      <div className="advanced__body" {...DRAG_EXCLUDED}>
        <UpdatesSection updates={updates} />
        {readError !== null ? (
          <div className="advanced__section">
            <p>Couldn't read your settings.</p>
            <ErrorLine>
              {readError}
            </ErrorLine>
          </div>
        ) : settings === null ? (
          <p role="status" className="advanced__section">
            Reading your settings…
          </p>
        ) : (
          <>
            <AccountPanel account={account} />
            <Section title="Answers">
              <ExperienceRadios experience={experience} />
            </Section>
            {accountView?.access === 'development' && <ModelSettings view={settings} />}
            <ConnectorSection scriptVersion={scriptVersion} />
          </>
        )}
        {onReport && (
          <Section title="Support">
            <LinkButton
              ref={reportButton}
              disabled={flags.updateInstall}
              onClick={() => {
                reportButton.current?.focus();
                onReport({ origin: 'settings' });
              }}
            >
              Report a problem
            </LinkButton>
            <ReportHistory key={accountView?.id ?? ''} />
          </Section>
        )}
      </div>
      <div className="advanced__footer">
        <span>Kelvara v{APP_VERSION}</span>
        <button ref={done} type="button" className="advanced__button" title="Back to the set (Esc)" onClick={onClose}>
          Done
        </button>
      </div>
    </div>
  );
}
