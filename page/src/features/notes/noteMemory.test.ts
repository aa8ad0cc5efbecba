import { describe, expect, it } from 'vitest';
import type { Bullet } from '../../shared/bridge/types';
import { EMPTY_NOTE_MEMORY, addNote, applyNoteDelta, editNote, insertBullet, normaliseNote, removeNote, type NoteMemory } from './noteMemory';

const bullet = (n: number, at: number, hers = false, kind = 'heard'): Bullet => ({ id: `b${n}`, kind, text: `note ${n}`, at, hers });
const memoryOf = (bullets: Bullet[]): NoteMemory => ({ bullets, next: bullets.length });
const twelve = (hers: (n: number) => boolean) => memoryOf(Array.from({ length: 12 }, (_, n) => bullet(n, 100 + ((n * 7) % 12), hers(n))));

describe('normaliseNote', () => {
  it.each([
    { text: '  Kick: TOO loud!! ', normal: 'kick too loud' },
    { text: 'Müller—sub…bass', normal: 'müller sub bass' },
    { text: '!!!', normal: '' },
  ])('$text', ({ text, normal }) => {
    expect(normaliseNote(text)).toBe(normal);
  });
});

describe('insertBullet and addNote', () => {
  it('appends with the next id and trims and cuts the text', () => {
    const memory = insertBullet(EMPTY_NOTE_MEMORY, 'heard', `  ${'x'.repeat(130)}  `, false, 5);
    expect(memory).toEqual({ bullets: [{ id: 'b0', kind: 'heard', text: 'x'.repeat(120), at: 5, hers: false }], next: 1 });
  });

  it.each([
    { name: 'blank', text: '   ' },
    { name: 'only punctuation', text: '?!…' },
  ])('adds nothing for $name text', ({ text }) => {
    expect(insertBullet(EMPTY_NOTE_MEMORY, 'heard', text, true, 1)).toBe(EMPTY_NOTE_MEMORY);
  });

  it('a duplicate adds nothing; the producer adding it makes the model bullet hers', () => {
    const memory = memoryOf([{ id: 'b0', kind: 'heard', text: 'Kick too loud', at: 1, hers: false }]);
    expect(insertBullet(memory, 'decided', 'kick, too LOUD!', false, 9)).toBe(memory);
    expect(addNote(memory, 'decided', 'kick, too LOUD!', true, 9)).toEqual({
      bullets: [{ id: 'b0', kind: 'heard', text: 'Kick too loud', at: 1, hers: true }],
      next: 1,
    });
  });

  it('with 12 bullets a new note pushes out the oldest earlier bullet that is not hers', () => {
    const memory = twelve((n) => n < 6);
    const oldestModel = [...memory.bullets].filter((b) => !b.hers).sort((a, b) => a.at - b.at)[0]!;
    const next = addNote(memory, 'move', 'new one', true, 500);
    expect(next.bullets).toHaveLength(12);
    expect(next.bullets.map((b) => b.id)).not.toContain(oldestModel.id);
    expect(next.bullets.at(-1)?.id).toBe('b12');
  });

  it('with 12 bullets that are all hers, the oldest goes', () => {
    const memory = twelve(() => true);
    const oldest = [...memory.bullets].sort((a, b) => a.at - b.at)[0]!;
    const next = addNote(memory, 'move', 'new one', true, 500);
    expect(next.bullets.map((b) => b.id)).not.toContain(oldest.id);
    expect(next.bullets).toHaveLength(12);
  });
});

describe('applyNoteDelta', () => {
  it('adds as the model, retires only model bullets, caps without removing the new ones', () => {
    const memory = twelve((n) => n === 3);
    const next = applyNoteDelta(memory, { adds: [{ kind: 'decided', text: 'keep the break' }], retires: ['b3', 'b99'] }, 900);
    expect(next.bullets.find((b) => b.id === 'b3')).toBeDefined();
    expect(next.bullets.at(-1)).toEqual({ id: 'b12', kind: 'decided', text: 'keep the break', at: 900, hers: false });
    expect(next.bullets).toHaveLength(12);
    expect(next.next).toBe(13);
  });

  it('a retire removes the model bullet', () => {
    const memory = memoryOf([bullet(0, 1), bullet(1, 2)]);
    expect(applyNoteDelta(memory, { adds: [], retires: ['b0'] }, 5).bullets.map((b) => b.id)).toEqual(['b1']);
  });

  it('leaves its input untouched and answers the same memory for an empty delta', () => {
    const memory = memoryOf([bullet(0, 1)]);
    const copy = structuredClone(memory);
    expect(applyNoteDelta(memory, { adds: [], retires: [] }, 5)).toBe(memory);
    applyNoteDelta(memory, { adds: [{ kind: 'move', text: 'x' }], retires: ['b0'] }, 5);
    expect(memory).toEqual(copy);
  });
});

describe('editNote and removeNote', () => {
  const memory = memoryOf([bullet(0, 1), bullet(1, 2)]);
  it('an edit takes the new text and time and makes the bullet hers, in place', () => {
    expect(editNote(memory, 'b0', ' louder kick ', 50).bullets[0]).toEqual({ id: 'b0', kind: 'heard', text: 'louder kick', at: 50, hers: true });
  });

  it('editing to blank removes the bullet; the next bullet still takes the next number', () => {
    const edited = editNote(memory, 'b1', '   ', 50);
    expect(edited.bullets.map((b) => b.id)).toEqual(['b0']);
    expect(addNote(edited, 'move', 'fresh', true, 60).bullets.at(-1)?.id).toBe('b2');
  });

  it('an unknown id changes nothing', () => {
    expect(editNote(memory, 'b9', 'x', 1)).toBe(memory);
    expect(removeNote(memory, 'b9')).toBe(memory);
  });
});
