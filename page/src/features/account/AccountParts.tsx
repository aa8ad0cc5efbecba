import { LinkButton } from '../../shared/controls/LinkButton';
import { useId, useState } from 'react';
import { SUPPORT_EMAIL } from '../../shared/brand/appValues';
import { openPage } from '../../shared/bridge/commands';
import type { PageName } from '../../shared/bridge/types';

/** Opens one of the maker's pages; a failure is ignored. */
export function open(page: PageName): void {
  openPage({ page }).catch(() => {});
}

export function TermsCheckbox({ checked, disabled, onChange }: { checked: boolean; disabled: boolean; onChange: (checked: boolean) => void }) {
  return (
    <div className="account__terms">
      <input
        type="checkbox"
        className="account__check"
        aria-label="I agree to the Terms and the Privacy Policy."
        checked={checked}
        disabled={disabled}
        onChange={(event) => onChange(event.target.checked)}
      />
      <span>
        I agree to the{' '}
        <LinkButton onClick={() => open('terms')}>
          Terms
        </LinkButton>{' '}
        and the{' '}
        <LinkButton onClick={() => open('privacy')}>
          Privacy Policy
        </LinkButton>
        .
      </span>
    </div>
  );
}

export const SHARING_EXPLANATION =
  'Optional. Save your questions, relevant set context, tool reads, raw answers and outcomes for human review for 30 days. Outcomes from advice given before you enabled sharing stay on this laptop. You can stop future sharing or delete everything you shared. This does not permit model training.';

export function SharingSwitch({ checked, disabled, onChange }: { checked: boolean; disabled: boolean; onChange: (checked: boolean) => void }) {
  const [open, setOpen] = useState(false);
  const tip = useId();
  return (
    <div className="account__sharing">
      <label className="account__switch">
        <input type="checkbox" role="switch" checked={checked} disabled={disabled} onChange={(event) => onChange(event.target.checked)} />
        <span>Share advice and outcomes to help improve Kelvara</span>
      </label>
      <button type="button" className="account__help" aria-label="How sharing works" aria-expanded={open} aria-controls={tip} onClick={() => setOpen(!open)}>
        ?
      </button>
      <p id={tip} role="tooltip" className="account__tip" hidden={!open}>
        {SHARING_EXPLANATION}
      </p>
    </div>
  );
}

export function SupportLine() {
  return (
    <p className="account__support">
      Need help?{' '}
      <LinkButton onClick={() => open('support')}>
        {SUPPORT_EMAIL}
      </LinkButton>
    </p>
  );
}
