import { useState, type ReactNode } from 'react';
import { ErrorLine } from '../../shared/controls/ErrorLine';
import { Field } from '../../shared/controls/Field';
import { installConnector } from '../../shared/bridge/commands';
import { EXPERIENCE_OPTIONS, type ExperienceStore } from './experienceStore';
import { useObservable } from '../../shared/stores/observable';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import { useFlagAction } from '../../shared/busy/useFlagAction';
import type { SetupStep } from './setupFacts';
import { Body, Screen, Waiting } from './setupParts';

// The setup steps after the first, fetched on demand (SetupScreen).

function InstallStep({ folder, onInstalled }: { folder: string; onInstalled(destination: string): void }) {
  const flags = useBusyFlags();
  const install = useFlagAction('connectorInstall');
  const [pathShown, setPathShown] = useState(false);
  const [path, setPath] = useState('');
  const run = () =>
    void install.run(async () => {
      const trimmed = path.trim();
      let report;
      try {
        report = await installConnector({ userLibrary: pathShown && trimmed !== '' ? trimmed : null });
      } catch (failure) {
        setPathShown(true);
        throw failure;
      }
      onInstalled(report.destination);
    });
  return (
    <Screen label="Step 2 of 4" title="Add Kelvara to Live.">
      <Body>It's a small connector that goes in your Ableton User Library. Nothing else on your computer changes.</Body>
      {install.error && (
        <ErrorLine>
          {install.error}
        </ErrorLine>
      )}
      {pathShown && (
        <Field
          label="Your User Library folder"
          placeholder="/home/you/Music/Ableton/User Library"
          value={path}
          onChange={(event) => setPath(event.target.value)}
        />
      )}
      <button type="button" className="setup__primary" disabled={install.busy || flags.updateInstall} onClick={run}>
        {install.busy ? 'Installing…' : pathShown ? 'Try again' : 'Install the connector'}
      </button>
      <p className="setup__note">
        It shows up in Live as <strong>{folder}</strong>.
      </p>
    </Screen>
  );
}

function tracksLine(names: readonly string[]): ReactNode {
  const count = names.length;
  const named = names.filter((name) => name.trim() !== '');
  return (
    <>
      I can see <strong>{`${count} ${count === 1 ? 'track' : 'tracks'}`}</strong>
      {named.length > 0 && `: ${named.slice(0, 4).join(', ')}…`}
    </>
  );
}

function ConnectedStep({ experience, trackNames }: { experience: ExperienceStore; trackNames: readonly string[] }) {
  const { error } = useObservable(experience);
  return (
    <Screen
      label="Step 3 of 4"
      title={
        <>
          <span className="setup__ok-dot" aria-hidden="true" />
          Connected.
        </>
      }
    >
      <Body>{tracksLine(trackNames)}</Body>
      <Body>
        I read your settings: devices, faders, routing and notes. I can't hear your audio, so I'll never tell you something sounds muddy. I'll tell
        you what's set to what, and what that usually means.
      </Body>
      <h2 className="setup__question">How do you work in Live?</h2>
      <Body>This sets which words I use. You can change it later in Settings.</Body>
      <div className="setup__choices">
        {EXPERIENCE_OPTIONS.map((option) => (
          <button key={option.value} type="button" className="setup__choice" onClick={() => void experience.choose(option.value)}>
            <span className="setup__choice-label">{option.label}</span>
            <span className="setup__choice-hint">{option.hint}</span>
          </button>
        ))}
      </div>
      {error && (
        <ErrorLine>
          {error}
        </ErrorLine>
      )}
    </Screen>
  );
}

/** Where the connector went, on the steps that follow a successful install. */
function InstalledNote({ destination }: { destination: string | null }) {
  if (destination === null) return null;
  return (
    <p className="setup__note" role="status">
      Installed in <span className="selectable">{destination}</span>.
    </p>
  );
}

export interface LaterStepProps {
  step: Exclude<SetupStep, 'account' | 'no_access'>;
  experience: ExperienceStore;
  folder: string;
  trackNames: readonly string[];
  installedTo: string | null;
  onInstalled(destination: string): void;
}

/** The connector's steps and the experience level. */
export function LaterStep({ step, experience, folder, trackNames, installedTo, onInstalled }: LaterStepProps) {
  switch (step) {
    case 'install':
      return <InstallStep folder={folder} onInstalled={onInstalled} />;
    case 'open_live':
      return (
        <Screen label="Step 2 of 4" title="Now open Ableton Live.">
          <InstalledNote destination={installedTo} />
          <Body>Live only looks for new connectors when it starts. If Live is open, quit it and open it again.</Body>
          <Waiting text="Waiting for Live…" />
        </Screen>
      );
    case 'control_surface':
      return (
        <Screen label="Step 2 of 4" title="Turn it on in Live.">
          <InstalledNote destination={installedTo} />
          <Body>
            Open Live's <strong>Settings → Link, Tempo &amp; MIDI</strong> (called <strong>Preferences</strong> in Live 12.0 and earlier), and choose{' '}
            <strong>{folder}</strong> as a Control Surface.
          </Body>
          <img
            className="setup__shot"
            src="control-surface.svg"
            width={1364}
            height={600}
            alt={`Live's Link, Tempo and MIDI settings, with ${folder} chosen as a Control Surface and Input and Output left as None`}
          />
          <p className="setup__callout">Leave Input and Output set to None.</p>
          <Waiting text="Waiting for Live to connect…" />
          <p className="setup__note">Is {folder} missing from the list? Quit Live and open it again.</p>
        </Screen>
      );
    case 'connected':
      return <ConnectedStep experience={experience} trackNames={trackNames} />;
    default:
      return null;
  }
}
