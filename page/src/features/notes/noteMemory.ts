// The set's notes memory: at most 12 short bullets of what was tried, heard
// and decided. Every operation answers a new memory and leaves its input
// alone; where nothing changes it answers the memory it was given.
import type { Bullet } from '../../shared/bridge/types';
import { cutCodePoints } from '../../shared/format/format';

export const NOTE_KINDS = ['move', 'heard', 'decided'] as const;
export type NoteKind = (typeof NOTE_KINDS)[number];
export const MAX_BULLETS = 12;
export const BULLET_TEXT_LIMIT = 120;
export const MAX_NOTE_CHANGES = 2;

export interface NoteMemory {
  readonly bullets: readonly Bullet[];
  /** Number of the next bullet id; only ever grows, so ids are never reused. */
  readonly next: number;
}

export const EMPTY_NOTE_MEMORY: NoteMemory = { bullets: [], next: 0 };

export interface NoteAdd {
  kind: NoteKind;
  text: string;
}

export interface NoteDelta {
  adds: NoteAdd[];
  retires: string[];
}

export const EMPTY_NOTE_DELTA: NoteDelta = { adds: [], retires: [] };

export function isNoteKind(value: string): value is NoteKind {
  return (NOTE_KINDS as readonly string[]).includes(value);
}

/** The memory a loaded thread gives. */
export function noteMemoryOf(thread: { note?: Bullet[] | null; next_bullet?: number | null } | null): NoteMemory {
  return { bullets: thread?.note ?? [], next: thread?.next_bullet ?? 0 };
}

/** Case, punctuation and spacing do not tell two notes apart. */
export function normaliseNote(text: string): string {
  return text
    .toLowerCase()
    .replace(/[^\p{L}\p{N}\s]+/gu, ' ')
    .replace(/\s+/gu, ' ')
    .trim();
}

function cutBulletText(text: string): string {
  return cutCodePoints(text.trim(), BULLET_TEXT_LIMIT);
}

export function insertBullet(memory: NoteMemory, kind: string, text: string, hers: boolean, at: number): NoteMemory {
  const cut = cutBulletText(text);
  const normalised = normaliseNote(cut);
  if (cut === '' || normalised === '') return memory;
  const duplicate = memory.bullets.findIndex((bullet) => normaliseNote(bullet.text) === normalised);
  if (duplicate >= 0) {
    const existing = memory.bullets[duplicate];
    if (!hers || !existing || existing.hers) return memory;
    return { ...memory, bullets: memory.bullets.map((bullet, i) => (i === duplicate ? { ...bullet, hers: true } : bullet)) };
  }
  const bullet: Bullet = { id: `b${memory.next}`, kind, text: cut, at, hers };
  return { bullets: [...memory.bullets, bullet], next: memory.next + 1 };
}

/** Pushes out the oldest earlier bullets, the model's first, until at most 12 remain. */
export function capBullets(memory: NoteMemory, earlierIds: ReadonlySet<string>): NoteMemory {
  let bullets = memory.bullets;
  while (bullets.length > MAX_BULLETS) {
    const oldest = (candidates: (bullet: Bullet) => boolean): number => {
      let found = -1;
      bullets.forEach((bullet, i) => {
        if (!earlierIds.has(bullet.id) || !candidates(bullet)) return;
        const current = bullets[found];
        if (!current || bullet.at < current.at) found = i;
      });
      return found;
    };
    let victim = oldest((bullet) => !bullet.hers);
    if (victim < 0) victim = oldest(() => true);
    if (victim < 0) break;
    bullets = bullets.filter((_, i) => i !== victim);
  }
  return bullets === memory.bullets ? memory : { ...memory, bullets };
}

function idsOf(memory: NoteMemory): Set<string> {
  return new Set(memory.bullets.map((bullet) => bullet.id));
}

/** The memory after an answer's note block: adds as the model's, then retires, then the cap. */
export function applyNoteDelta(memory: NoteMemory, delta: NoteDelta, now: number): NoteMemory {
  const earlierIds = idsOf(memory);
  let next = memory;
  for (const add of delta.adds) next = insertBullet(next, add.kind, add.text, false, now);
  const retired = new Set(delta.retires);
  const kept = next.bullets.filter((bullet) => bullet.hers || !retired.has(bullet.id));
  if (kept.length !== next.bullets.length) next = { ...next, bullets: kept };
  return capBullets(next, earlierIds);
}

export function addNote(memory: NoteMemory, kind: string, text: string, hers: boolean, now: number): NoteMemory {
  return capBullets(insertBullet(memory, kind, text, hers, now), idsOf(memory));
}

export function removeNote(memory: NoteMemory, id: string): NoteMemory {
  const bullets = memory.bullets.filter((bullet) => bullet.id !== id);
  return bullets.length === memory.bullets.length ? memory : { ...memory, bullets };
}

/** The producer's edit: the bullet becomes hers and takes the edit's time. Blank removes it. */
export function editNote(memory: NoteMemory, id: string, text: string, now: number): NoteMemory {
  const cut = cutBulletText(text);
  if (cut === '') return removeNote(memory, id);
  const index = memory.bullets.findIndex((bullet) => bullet.id === id);
  if (index < 0) return memory;
  return {
    ...memory,
    bullets: memory.bullets.map((bullet, i) => (i === index ? { ...bullet, text: cut, at: now, hers: true } : bullet)),
  };
}
