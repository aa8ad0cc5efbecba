import { describe, expect, it } from 'vitest';
import { readAnswerBlocks, readBlocks, readMoveBlock, readNoteBlock, readTermsBlock } from './fences';

describe('block recognition', () => {
  it.each([
    { name: 'a block at the end', text: 'Answer.\n\n```note\n+ heard kick\n```', answer: 'Answer.', body: '+ heard kick' },
    { name: 'CR LF and blanks after the name', text: 'A\r\n```note  \t\r\nx\r\n```\r\nB', answer: 'A\r\n\r\nB', body: 'x' },
    { name: 'opening after text on the same line', text: 'Try it ```note\nx\n```', answer: 'Try it', body: 'x' },
    { name: 'closing line keeps what follows its backquotes', text: 'A\n```note\nx\n  ``` tail', answer: 'A\n tail', body: 'x' },
    { name: 'empty body', text: 'A\n```note\n```\nB', answer: 'A\n\nB', body: '' },
    { name: 'runs of line feeds fold to two', text: 'A\n\n\n```note\nx\n```\n\n\n\nB', answer: 'A\n\nB', body: 'x' },
    { name: 'two blocks: both removed, the last read', text: '```note\none\n```\nA\n```note\ntwo\n```', answer: 'A', body: 'two' },
    { name: 'nothing but blocks', text: '```note\nx\n```\n```note\ny\n```', answer: '', body: 'y' },
    { name: 'no closing line', text: '  A\n```note\n+ heard x\n', answer: '  A\n```note\n+ heard x\n', body: null },
    { name: 'a letter after the name', text: ' A ```notes\nx\n```', answer: ' A ```notes\nx\n```', body: null },
    { name: 'a colon after the name', text: '```note:\nx\n```', answer: '```note:\nx\n```', body: null },
    { name: 'no block: untouched, not even trimmed', text: '  A\n\n\n\nB  ', answer: '  A\n\n\n\nB  ', body: null },
  ])('$name', ({ text, answer, body }) => {
    expect(readBlocks(text, 'note')).toEqual({ answer, body });
  });
});

describe('readNoteBlock', () => {
  const note = (...lines: string[]) => readNoteBlock(`A\n\`\`\`note\n${lines.join('\n')}\n\`\`\``).delta;
  it.each([
    { name: 'only the first two changes count', lines: ['+ move cut 200 Hz', '+ heard boxy mids', '+ decided keep'], delta: { adds: [{ kind: 'move', text: 'cut 200 Hz' }, { kind: 'heard', text: 'boxy mids' }], retires: [] } },
    { name: 'an unknown kind does not use a change', lines: ['+ idea x', '+ Heard y', '- b1', '+ decided z'], delta: { adds: [{ kind: 'decided', text: 'z' }], retires: ['b1'] } },
    { name: 'runs of spaces become single spaces', lines: ['  +   heard   kick    too  loud '], delta: { adds: [{ kind: 'heard', text: 'kick too loud' }], retires: [] } },
    { name: 'a kind without text', lines: ['+ heard   '], delta: { adds: [], retires: [] } },
    { name: 'retire lines: upper-case B or words after the id', lines: ['- B2', '- b2 done', '- b', '-b3', '- b12'], delta: { adds: [], retires: ['b12'] } },
  ])('$name', ({ lines, delta }) => {
    expect(note(...lines)).toEqual(delta);
  });

  it('an unclosed note changes nothing and stays in the answer', () => {
    expect(readNoteBlock('A\n```note\n+ heard x')).toEqual({ answer: 'A\n```note\n+ heard x', delta: { adds: [], retires: [] } });
  });
});

describe('readMoveBlock', () => {
  it.each([
    { body: '\n  Cut 3 dB at 250 Hz on «Bass»  \nsecond', move: 'Cut 3 dB at 250 Hz on «Bass»' },
    { body: '   \n\t', move: null },
    { body: 'x'.repeat(150), move: 'x'.repeat(120) },
  ])('$body', ({ body, move }) => {
    expect(readMoveBlock(`A\n\`\`\`move\n${body}\n\`\`\``)).toEqual({ answer: 'A', move });
  });
});

describe('readTermsBlock', () => {
  const terms = (...lines: string[]) => readTermsBlock(`A\n\`\`\`terms\n${lines.join('\n')}\n\`\`\``).terms;
  it.each([
    { name: 'same term in another case and a line without a colon', lines: ['Sidechain: ducking', 'no colon here', 'SIDECHAIN: again'], terms: [{ term: 'Sidechain', meaning: 'ducking' }] },
    { name: 'bold with the colon inside', lines: ['- **Sidechain:** pumping to the kick'], terms: [{ term: 'Sidechain', meaning: 'pumping to the kick' }] },
    { name: 'list markers, backquotes and fences', lines: ['1. `LUFS`: loudness', '* «Send A»: the reverb bus'], terms: [{ term: 'LUFS', meaning: 'loudness' }, { term: 'Send A', meaning: 'the reverb bus' }] },
    { name: 'a marker without whitespace stays', lines: ['-3 dB: a level'], terms: [{ term: '-3 dB', meaning: 'a level' }] },
    { name: 'empty term or meaning', lines: [': nothing', 'Gain:   ', '**: x'], terms: [] },
    {
      name: 'a fifth acceptable line is ignored',
      lines: ['A: 1', 'B: 2', 'C: 3', 'D: 4', 'E: 5'],
      terms: ['A', 'B', 'C', 'D'].map((term, i) => ({ term, meaning: String(i + 1) })),
    },
    { name: 'a line cut to 200 characters', lines: [`T: ${'m'.repeat(300)}`], terms: [{ term: 'T', meaning: 'm'.repeat(197) }] },
  ])('$name', ({ lines, terms: expected }) => {
    expect(terms(...lines)).toEqual(expected);
  });
});

describe('readAnswerBlocks', () => {
  it('reads note, then move, then terms, each from what the previous left', () => {
    const text = 'Turn it down.\n```move\nLower «Bass» 3 dB\n```\n```terms\nHeadroom: space below 0 dB\n```\n```note\n+ move lower bass\n```';
    expect(readAnswerBlocks(text)).toEqual({
      shown: 'Turn it down.',
      delta: { adds: [{ kind: 'move', text: 'lower bass' }], retires: [] },
      move: 'Lower «Bass» 3 dB',
      terms: [{ term: 'Headroom', meaning: 'space below 0 dB' }],
    });
  });
});
