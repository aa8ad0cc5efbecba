import type { AccountStore } from '../account/accountStore';
import { useAccount } from '../account/useAccount';
import { ConnectionBanner, type SetupStep } from '../banner/ConnectionBanner';
import type { CardController } from '../card/cardController';
import { ChatCard } from '../card/ChatCard';
import { DRAG_EXCLUDED, DRAG_REGION } from '../dragMarks';
import type { LiveState } from '../live/liveState';
import { AccountNotice } from './AccountNotice';
import { CardHeader } from './CardHeader';
import { SettingsStandIn } from './SettingsStandIn';

export interface CardShellProps {
  account: AccountStore;
  controller: CardController;
  live: LiveState;
  lastSeen: number | null;
  connected: boolean;
  settingsOpen: boolean;
  onOpenSettings: () => void;
  onCloseSettings: () => void;
  onCollapse: () => void;
  onShowSetup?: (step: SetupStep) => void;
}

/** Whether the card shows the account alone: no view yet, signed out or revoked. */
export function withoutAccess(access: string | undefined | null): boolean {
  return access === undefined || access === null || access === 'signed_out' || access === 'revoked';
}

/**
 * The card view: header, settings, the account when it is all there is to
 * show, the connection banner and the conversation. Hidden parts stay
 * mounted, so the conversation keeps its state through every change.
 */
export function CardShell(props: CardShellProps) {
  const { account, controller, live, lastSeen, connected, settingsOpen } = props;
  const { view } = useAccount(account);
  const noAccess = withoutAccess(view?.access);
  const version = typeof live.scriptVersion === 'number' ? live.scriptVersion : null;
  return (
    <div className="card" {...DRAG_REGION}>
      <CardHeader connected={connected} showLive={!noAccess} onCollapse={props.onCollapse} />
      {settingsOpen && (
        <div className="card__settings" {...DRAG_EXCLUDED}>
          <SettingsStandIn onClose={props.onCloseSettings} />
        </div>
      )}
      <main className={settingsOpen ? 'card__main card__main--hidden' : 'card__main'}>
        {noAccess && (
          <div className="card__account card__account--solo" {...DRAG_EXCLUDED}>
            <AccountNotice account={account} />
          </div>
        )}
        <div className={noAccess ? 'card__session card__session--hidden' : 'card__session'}>
          {!noAccess && <ConnectionBanner lastSeen={lastSeen} version={version} onShowSetup={props.onShowSetup} />}
          <div className={connected ? 'card__conversation' : 'card__conversation card__conversation--hidden'}>
            <ChatCard controller={controller} live={live} connected={connected} account={account} onOpenSettings={props.onOpenSettings} />
          </div>
        </div>
      </main>
    </div>
  );
}
