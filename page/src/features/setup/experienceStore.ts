// The page's one holder of the producer's experience level.
import { errorText } from '../../shared/format/errorText';
import { getExperience, setExperience } from '../../shared/bridge/commands';
import type { Experience } from '../../shared/bridge/types';
import { Observable } from '../../shared/stores/observable';
import { releaseFlag, takeFlag, type BusyFlags } from '../../shared/busy/busyFlags';

export const EXPERIENCE_OPTIONS: readonly { value: Experience; label: string; hint: string }[] = [
  { value: 'new_to_live', label: 'New to Live', hint: "I'm learning. Explain words as you go." },
  { value: 'finishes_tracks', label: 'I finish tracks', hint: 'I know my way around. Skip the basics.' },
  { value: 'mixes_for_others', label: 'I mix for other people', hint: 'Mixing is my job. Keep it technical.' },
];

/** What Settings selects while no level is stored or read. */
export const DEFAULT_EXPERIENCE: Experience = 'finishes_tracks';

export interface ExperienceState {
  /** undefined until read; null when none is stored. */
  experience: Experience | null | undefined;
  error: string | null;
}

export interface ExperienceCommands {
  read(): Promise<Experience | null>;
  write(experience: Experience): Promise<unknown>;
}

const native: ExperienceCommands = { read: getExperience, write: (experience) => setExperience({ experience }) };

export class ExperienceStore extends Observable<ExperienceState> {
  private chosen = false;

  constructor(
    private readonly flags: BusyFlags,
    private readonly commands: ExperienceCommands = native,
  ) {
    super({ experience: undefined, error: null });
  }

  /** The first read; an answer that arrives after a choice does not replace it. */
  async load(): Promise<void> {
    try {
      const stored = await this.commands.read();
      if (!this.chosen) this.set({ experience: stored });
    } catch (failure) {
      this.set({ error: errorText(failure) });
    }
  }

  choose = async (value: Experience): Promise<void> => {
    if (!takeFlag(this.flags, 'settingsSave')) return;
    this.set({ error: null });
    try {
      await this.commands.write(value);
      this.chosen = true;
      this.set({ experience: value });
    } catch (failure) {
      this.set({ error: errorText(failure) });
    } finally {
      releaseFlag(this.flags, 'settingsSave');
    }
  };
}
