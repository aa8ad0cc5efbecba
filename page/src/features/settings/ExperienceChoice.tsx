import { ErrorLine } from '../../shared/controls/ErrorLine';
import { useObservable } from '../../shared/stores/observable';
import { useBusyFlags } from '../../shared/busy/busyFlagsContext';
import { DEFAULT_EXPERIENCE, EXPERIENCE_OPTIONS, type ExperienceStore } from '../setup/experienceStore';

/** The radio group "How you work in Live" of Settings. */
export function ExperienceRadios({ experience }: { experience: ExperienceStore }) {
  const state = useObservable(experience);
  const flags = useBusyFlags();
  const selected = state.experience ?? DEFAULT_EXPERIENCE;
  return (
    <>
      <div role="radiogroup" aria-label="How you work in Live" className="advanced__choices">
        {EXPERIENCE_OPTIONS.map((option) => (
          <label key={option.value} className="advanced__choice">
            <input
              type="radio"
              name="experience"
              value={option.value}
              checked={selected === option.value}
              disabled={flags.updateInstall}
              onChange={() => void experience.choose(option.value)}
            />
            <span>
              <span className="advanced__choice-label">{option.label}</span>
              <span className="advanced__choice-hint">{option.hint}</span>
            </span>
          </label>
        ))}
      </div>
      {state.error && (
        <ErrorLine>
          {state.error}
        </ErrorLine>
      )}
    </>
  );
}
