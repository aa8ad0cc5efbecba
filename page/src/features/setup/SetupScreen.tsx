import type { AccountStore } from '../account/accountStore';
import { ConnectionBanner, NEVER_SEEN } from '../banner/ConnectionBanner';
import { DRAG_SELF } from '../../shared/controls/dragMarks';
import type { ExperienceStore } from './experienceStore';
import { stepTick, type SetupStep } from './setupFacts';
import { Screen } from './setupParts';
import { lazyView } from '../../shared/lazy/lazyView';

const AccountPanel = lazyView(() => import('../account/AccountPanel').then((module) => module.AccountPanel));
const LaterStep = lazyView(() => import('./LaterSteps').then((module) => module.LaterStep));

export interface SetupScreenProps {
  account: AccountStore;
  experience: ExperienceStore;
  step: SetupStep;
  folder: string;
  trackNames: readonly string[];
  /** Where the last successful install put the connector; null before one. */
  installedTo: string | null;
  /** After a successful install, with the folder it wrote: the root reads the connector again. */
  onInstalled(destination: string): void;
  /** Only while a banner asked for a step: back to the card. */
  onExit?: () => void;
}

function StepScreen({ step, account, ...later }: SetupScreenProps) {
  switch (step) {
    case 'account':
    case 'no_access':
      return (
        <Screen label={step === 'account' ? 'Step 1 of 4' : 'Step 4 of 4'}>
          <AccountPanel account={account} onboarding />
        </Screen>
      );
    case 'done':
      return null;
    default:
      return <LaterStep step={step} {...later} />;
  }
}

/** The first-run walk: account, connector, Live, the experience level. */
export function SetupScreen(props: SetupScreenProps) {
  const tick = stepTick(props.step);
  return (
    <div className="setup" {...DRAG_SELF}>
      <div className="setup__bar" aria-hidden="true">
        {[0, 1, 2, 3].map((index) => (
          <span key={index} className={`setup__tick${index < tick ? ' setup__tick--done' : index === tick ? ' setup__tick--here' : ''}`} />
        ))}
      </div>
      <main className="setup__main">
        {/* Above every step: with the port taken no step can succeed. */}
        <ConnectionBanner lastSeen={NEVER_SEEN} version={null} portOnly />
        <StepScreen {...props} />
      </main>
      {props.onExit && (
        <div className="setup__footer">
          <button type="button" className="setup__secondary" onClick={props.onExit}>
            Back to Kelvara
          </button>
        </div>
      )}
    </div>
  );
}
