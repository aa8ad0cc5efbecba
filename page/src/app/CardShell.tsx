import { useMemo, useState, type Ref, type RefObject } from 'react';
import type { AccountStore } from '../features/account/accountStore';
import { ConnectionBanner } from '../features/banner/ConnectionBanner';
import type { CardController } from '../features/card/cardController';
import { ChatCard } from '../features/card/ChatCard';
import { DRAG_EXCLUDED, DRAG_REGION } from '../shared/controls/dragMarks';
import type { LiveState } from '../shared/live/liveState';
import { NoticedNudge } from '../features/banner/NoticedNudge';
import type { Nudge } from '../features/banner/nudges';
import type { ReportTarget } from '../features/reports/ReportDialog';
import type { ExperienceStore } from '../features/setup/experienceStore';
import type { OverrideStep } from '../features/setup/setupFacts';
import { useObservable } from '../shared/stores/observable';
import type { UpdateStore } from '../features/updates/updateStore';
import { CardHeader } from './CardHeader';
import { lazyView } from '../shared/lazy/lazyView';

const UpdateNotice = lazyView(() => import('../features/updates/UpdateNotice').then((module) => module.UpdateNotice));
const SettingsPanel = lazyView(() => import('../features/settings/SettingsPanel').then((module) => module.SettingsPanel));
const ReportDialog = lazyView(() => import('../features/reports/ReportDialog').then((module) => module.ReportDialog));
const AccountPanel = lazyView(() => import('../features/account/AccountPanel').then((module) => module.AccountPanel));

export interface CardShellProps {
  boxRef: Ref<HTMLDivElement>;
  chevronRef?: Ref<HTMLButtonElement>;
  questionRef?: RefObject<HTMLInputElement | null>;
  controller: CardController;
  account: AccountStore;
  experience: ExperienceStore;
  updates: UpdateStore;
  visible: boolean;
  live: LiveState;
  /** The latest Live batch's time, read by the banner on its own clock. */
  lastSeen: () => number | null;
  connected: boolean;
  nudge: Nudge | null;
  settingsOpen: boolean;
  onOpenSettings(): void;
  onCloseSettings(): void;
  onCollapse(): void;
  onShowSetup(step: OverrideStep): void;
  onDismissNudge(id: string): void;
}

interface StoredReport extends ReportTarget {
  accountId: string;
  email: string;
}

/** The card: header, dialogs, Settings, the account panel, the banner, the nudge and the chat card. */
export function CardShell({ boxRef, chevronRef, questionRef, ...props }: CardShellProps) {
  const { account, live, connected, settingsOpen } = props;
  const { view } = useObservable(account);
  const [report, setReport] = useState<StoredReport | null>(null);
  const withoutAccess = view === null || view.access === 'signed_out' || view.access === 'revoked';
  const accountId = view?.id;
  const email = view?.email;
  // Kept across redraws, so the conversation's memoised exchanges hold.
  const onReport = useMemo(
    () =>
      accountId && email ? (target: ReportTarget) => setReport({ origin: target.origin, exchange: target.exchange, accountId, email }) : undefined,
    [accountId, email],
  );
  // A report belongs to the account that opened it; another account drops it.
  const shownReport = report && report.accountId === accountId ? report : null;
  if (report && !shownReport) setReport(null);
  const version = typeof live.scriptVersion === 'number' ? live.scriptVersion : null;

  return (
    <div className="card" ref={boxRef} {...DRAG_REGION}>
      <CardHeader
        connected={connected}
        showLive={!withoutAccess}
        onCollapse={settingsOpen ? undefined : props.onCollapse}
        chevronRef={chevronRef}
      />
      <UpdateNotice updates={props.updates} visible={props.visible && !settingsOpen && !withoutAccess && !shownReport} onReview={props.onOpenSettings} />
      {shownReport && (
        <ReportDialog
          key={shownReport.accountId}
          target={shownReport}
          accountId={shownReport.accountId}
          email={shownReport.email}
          onClose={() => setReport(null)}
        />
      )}
      <main className="card-content">
        {/* One banner for the whole card: a refused port shows over Settings and
            the account panel too, since nothing reaches Live until it is fixed. */}
        <ConnectionBanner lastSeen={props.lastSeen} version={version} onShowSetup={props.onShowSetup} portOnly={withoutAccess || settingsOpen} />
        {settingsOpen && (
          <div className="card__settings" {...DRAG_EXCLUDED}>
            <SettingsPanel
              account={account}
              experience={props.experience}
              updates={props.updates}
              scriptVersion={version}
              onClose={props.onCloseSettings}
              onReport={onReport}
            />
          </div>
        )}
        <div className={settingsOpen ? 'card__main card__main--hidden' : 'card__main'}>
          {withoutAccess && (
            <div className="card__account card__account--solo">
              <AccountPanel account={account} />
            </div>
          )}
          <div className={withoutAccess ? 'card__session card__session--hidden' : 'card__session'}>
            {props.nudge && connected && <NoticedNudge nudge={props.nudge} onDismiss={props.onDismissNudge} />}
            <div className={connected ? 'card__conversation' : 'card__conversation card__conversation--hidden'}>
              <ChatCard
                controller={props.controller}
                live={live}
                connected={connected}
                account={account}
                onOpenSettings={props.onOpenSettings}
                onReport={onReport}
                questionRef={questionRef}
                onScreen={props.visible && !settingsOpen && !withoutAccess && connected}
              />
            </div>
          </div>
        </div>
      </main>
    </div>
  );
}
