import { describe, expect, it } from 'vitest';
import { parseBlocks, parseInline, splitRow, type Block, type Inline } from './markdown';

const text = (t: string): Inline => ({ kind: 'text', text: t });
const para = (...children: Inline[]): Block => ({ kind: 'paragraph', children });

describe('parseInline', () => {
  it.each([
    { name: 'plain', input: 'just words', nodes: [text('just words')] },
    { name: 'bold and italic', input: 'a **b *c* d** e', nodes: [text('a '), { kind: 'bold', children: [text('b '), { kind: 'italic', children: [text('c')] }, text(' d')] }, text(' e')] },
    { name: 'code span keeps its contents', input: 'x `a **b**` y', nodes: [text('x '), { kind: 'code', text: 'a **b**' }, text(' y')] },
    { name: 'empty code span', input: '``', nodes: [{ kind: 'code', text: '' }] },
    { name: 'fence', input: 'on «Bass *1*»', nodes: [text('on '), { kind: 'fence', name: 'Bass *1*' }] },
    { name: 'empty fence', input: '«»', nodes: [{ kind: 'fence', name: '' }] },
    { name: 'asterisks without a closing pair', input: '**word', nodes: [text('**word')] },
    { name: 'underscores inside a word make italics', input: 'snake_case_name', nodes: [text('snake'), { kind: 'italic', children: [text('case')] }, text('name')] },
    { name: 'a doubled underscore is plain', input: 'a__b', nodes: [text('a__b')] },
    { name: 'bold needs a character inside', input: '****', nodes: [text('****')] },
    { name: 'unclosed specials are plain', input: '« ` * _', nodes: [text('« ` * _')] },
    { name: 'links and HTML stay text', input: '[x](http://e) <b>hi</b>', nodes: [text('[x](http://e) <b>hi</b>')] },
  ])('$name', ({ input, nodes }) => {
    expect(parseInline(input)).toEqual(nodes);
  });
});

describe('splitRow', () => {
  it.each([
    { line: '| a | b |', cells: ['a', 'b'] },
    { line: 'a | b', cells: ['a', 'b'] },
    { line: '| `x | y` | «A|B» |', cells: ['`x | y`', '«A|B»'] },
    { line: '| a \\| b | c \\|', cells: ['a | b', 'c |'] },
    { line: '| a | b | ', cells: ['a', 'b'] },
    { line: '| a | |', cells: ['a', ''] },
    { line: '| a ` b | c |', cells: ['a ` b', 'c'] },
  ])('$line', ({ line, cells }) => {
    expect(splitRow(line)).toEqual(cells);
  });
});

describe('parseBlocks', () => {
  it.each([
    { name: 'four hashes is paragraph text', input: '#### Word', blocks: [para(text('#### Word'))] },
    { name: 'a heading of level 2', input: '## Word', blocks: [{ kind: 'heading', level: 2, children: [text('Word')] }] },
    { name: 'indented hashes are text', input: ' # Word', blocks: [para(text(' # Word'))] },
    {
      name: 'a blank line between items keeps one list',
      input: '- one\n\n- two\n\nafter',
      blocks: [{ kind: 'list', ordered: false, items: [[text('one')], [text('two')]] }, para(text('after'))],
    },
    {
      name: 'ordered items drop their numbers; a different kind ends the list',
      input: '3. first\n7. second\n- other',
      blocks: [
        { kind: 'list', ordered: true, items: [[text('first')], [text('second')]] },
        { kind: 'list', ordered: false, items: [[text('other')]] },
      ],
    },
    { name: 'indented markers are not items', input: 'intro\n  - nested', blocks: [para(text('intro\n  - nested'))] },
    {
      name: 'a paragraph ends at a heading',
      input: 'one\ntwo\n# Head',
      blocks: [para(text('one\ntwo')), { kind: 'heading', level: 1, children: [text('Head')] }],
    },
    { name: 'a code block drops the language', input: '```js\nconst a = **1**;\n\n```\nafter', blocks: [{ kind: 'code_block', text: 'const a = **1**;\n' }, para(text('after'))] },
    {
      name: 'an unclosed code block turns the rest into one plain paragraph',
      input: 'before\n```\n**not bold** `x`\n\nmore',
      blocks: [para(text('before')), para(text('```\n**not bold** `x`\n\nmore'))],
    },
    {
      name: 'a table: short rows filled, long rows cut, alignment ignored',
      input: '| a | b |\n|:--|--:|\n| 1 |\n| 1 | 2 | 3 |\nafter',
      blocks: [
        { kind: 'table', header: [[text('a')], [text('b')]], rows: [[[text('1')], []], [[text('1')], [text('2')]]] },
        para(text('after')),
      ],
    },
    { name: 'a delimiter with fewer cells is text', input: '| a | b |\n|---|\n| 1 | 2 |', blocks: [para(text('| a | b |\n|---|\n| 1 | 2 |'))] },
    {
      name: 'more than 8 columns is text',
      input: `${'|c'.repeat(9)}|\n${'|-'.repeat(9)}|`,
      blocks: [para(text(`${'|c'.repeat(9)}|\n${'|-'.repeat(9)}|`))],
    },
    {
      name: 'a table cell with a fenced name holding a pipe',
      input: '| track | note |\n|---|---|\n| «A|B» | \\| x |',
      blocks: [{ kind: 'table', header: [[text('track')], [text('note')]], rows: [[[{ kind: 'fence', name: 'A|B' }], [text('| x')]]] }],
    },
    { name: 'blank answer', input: ' \n\t\n', blocks: [] },
  ])('$name', ({ input, blocks }) => {
    expect(parseBlocks(input)).toEqual(blocks);
  });
});
