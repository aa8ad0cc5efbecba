// The small markdown dialect answers are written in: paragraphs, headings,
// bold, italic, code, simple lists and pipe tables, and «fenced» Live names.
// The parser never fails: whatever it does not recognise stays text.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'bold'; children: Inline[] }
  | { kind: 'italic'; children: Inline[] }
  | { kind: 'code'; text: string }
  | { kind: 'fence'; name: string }
  /** A marked term; `fence` when the mark replaced a fenced name. */
  | { kind: 'term'; text: string; index: number; fence: boolean };

export type Block =
  | { kind: 'paragraph'; children: Inline[] }
  | { kind: 'heading'; level: 1 | 2 | 3; children: Inline[] }
  | { kind: 'list'; ordered: boolean; items: Inline[][] }
  | { kind: 'code_block'; text: string }
  | { kind: 'table'; header: Inline[][]; rows: Inline[][][] };

export const MAX_TABLE_COLUMNS = 8;

const FENCE_OPEN = '«';
const FENCE_CLOSE = '»';

/**
 * `indexOf` that answers -1 at once when the needle does not occur after
 * `from`, so a long run of unpartnered openers stays linear.
 */
function laterFinder(text: string): (needle: string, from: number) => number {
  const last = new Map<string, number>();
  return (needle, from) => {
    let lastAt = last.get(needle);
    if (lastAt === undefined) {
      lastAt = text.lastIndexOf(needle);
      last.set(needle, lastAt);
    }
    return lastAt >= from ? text.indexOf(needle, from) : -1;
  };
}

export function parseInline(text: string): Inline[] {
  const later = laterFinder(text);
  const nodes: Inline[] = [];
  let plain = '';
  const flush = () => {
    if (plain !== '') nodes.push({ kind: 'text', text: plain });
    plain = '';
  };
  let i = 0;
  while (i < text.length) {
    const char = text[i] as string;
    if (char === FENCE_OPEN || char === '`') {
      const closing = later(char === FENCE_OPEN ? FENCE_CLOSE : '`', i + 1);
      if (closing >= 0) {
        flush();
        const inner = text.slice(i + 1, closing);
        nodes.push(char === FENCE_OPEN ? { kind: 'fence', name: inner } : { kind: 'code', text: inner });
        i = closing + 1;
        continue;
      }
    } else if (char === '*' && text[i + 1] === '*') {
      const closing = later('**', i + 3);
      if (closing >= 0) {
        flush();
        nodes.push({ kind: 'bold', children: parseInline(text.slice(i + 2, closing)) });
        i = closing + 2;
        continue;
      }
      // No closing pair: the first asterisk is plain; the second may still open italics.
      plain += char;
      i += 1;
      continue;
    }
    if (char === '*' || char === '_') {
      const closing = later(char, i + 2);
      if (closing >= 0) {
        flush();
        nodes.push({ kind: 'italic', children: parseInline(text.slice(i + 1, closing)) });
        i = closing + 1;
        continue;
      }
    }
    plain += char;
    i += 1;
  }
  flush();
  return nodes;
}

/** A table line's cells as texts; "|" inside a code span or a «name» stays in its cell. */
export function splitRow(line: string): string[] {
  let row = line.trim();
  if (row.startsWith('|')) row = row.slice(1);
  if (row.endsWith('|') && !row.endsWith('\\|')) row = row.slice(0, -1);
  const later = laterFinder(row);
  const cells: string[] = [];
  let cell = '';
  let spanClose: string | null = null;
  for (let i = 0; i < row.length; i += 1) {
    const char = row[i] as string;
    if (spanClose !== null) {
      cell += char;
      if (char === spanClose) spanClose = null;
    } else if (char === '`' || char === FENCE_OPEN) {
      const close = char === '`' ? '`' : FENCE_CLOSE;
      // Like the inline parser: a span opens only when its partner follows.
      if (later(close, i + 1) >= 0) spanClose = close;
      cell += char;
    } else if (char === '\\' && row[i + 1] === '|') {
      cell += '|';
      i += 1;
    } else if (char === '|') {
      cells.push(cell.trim());
      cell = '';
    } else {
      cell += char;
    }
  }
  cells.push(cell.trim());
  return cells;
}

const HEADING = /^(#{1,3}) (.*)$/;
const UNORDERED_ITEM = /^[-*] /;
const ORDERED_ITEM = /^[0-9]+\. /;
const DELIMITER_CELL = /^:?-+:?$/;

function isBlank(line: string): boolean {
  return line.trim() === '';
}

function opensCode(line: string): boolean {
  return line.trim().startsWith('```');
}

type ItemKind = 'unordered' | 'ordered';

function itemKind(line: string): ItemKind | null {
  if (UNORDERED_ITEM.test(line)) return 'unordered';
  if (ORDERED_ITEM.test(line)) return 'ordered';
  return null;
}

function itemText(line: string, kind: ItemKind): string {
  return kind === 'unordered' ? line.slice(2) : line.replace(ORDERED_ITEM, '');
}

/** The table's column count when `lines[at]` starts a table, else 0. */
function tableColumns(lines: readonly string[], at: number): number {
  const head = lines[at];
  const delimiter = lines[at + 1];
  if (head === undefined || delimiter === undefined) return 0;
  if (!head.includes('|') || isBlank(head) || !delimiter.includes('|') || isBlank(delimiter)) return 0;
  const columns = splitRow(head).length;
  const cells = splitRow(delimiter);
  if (cells.length !== columns || columns > MAX_TABLE_COLUMNS) return 0;
  return cells.every((cell) => DELIMITER_CELL.test(cell)) ? columns : 0;
}

function startsBlock(lines: readonly string[], at: number): boolean {
  const line = lines[at] as string;
  return opensCode(line) || HEADING.test(line) || itemKind(line) !== null || tableColumns(lines, at) > 0;
}

function parseBlocksUnsafe(answer: string): Block[] {
  const lines = answer.split('\n');
  const blocks: Block[] = [];
  let at = 0;
  while (at < lines.length) {
    const line = lines[at] as string;
    if (isBlank(line)) {
      at += 1;
      continue;
    }
    if (opensCode(line)) {
      let close = at + 1;
      while (close < lines.length && (lines[close] as string).trim() !== '```') close += 1;
      if (close >= lines.length) {
        blocks.push({ kind: 'paragraph', children: [{ kind: 'text', text: lines.slice(at).join('\n') }] });
        break;
      }
      blocks.push({ kind: 'code_block', text: lines.slice(at + 1, close).join('\n') });
      at = close + 1;
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      const level = (heading[1] as string).length as 1 | 2 | 3;
      blocks.push({ kind: 'heading', level, children: parseInline(heading[2] as string) });
      at += 1;
      continue;
    }
    const kind = itemKind(line);
    if (kind !== null) {
      const items: Inline[][] = [];
      while (at < lines.length) {
        const current = lines[at] as string;
        if (itemKind(current) === kind) {
          items.push(parseInline(itemText(current, kind)));
          at += 1;
        } else if (isBlank(current) && at + 1 < lines.length && itemKind(lines[at + 1] as string) === kind) {
          at += 1;
        } else {
          break;
        }
      }
      blocks.push({ kind: 'list', ordered: kind === 'ordered', items });
      continue;
    }
    const columns = tableColumns(lines, at);
    if (columns > 0) {
      const cellsOf = (row: string) => {
        const cells = splitRow(row).slice(0, columns);
        while (cells.length < columns) cells.push('');
        return cells.map(parseInline);
      };
      const header = cellsOf(line);
      const rows: Inline[][][] = [];
      at += 2;
      while (at < lines.length && (lines[at] as string).includes('|') && !isBlank(lines[at] as string)) {
        rows.push(cellsOf(lines[at] as string));
        at += 1;
      }
      blocks.push({ kind: 'table', header, rows });
      continue;
    }
    const start = at;
    at += 1;
    while (at < lines.length && !isBlank(lines[at] as string) && !startsBlock(lines, at)) at += 1;
    blocks.push({ kind: 'paragraph', children: parseInline(lines.slice(start, at).join('\n')) });
  }
  return blocks;
}

/** The answer's blocks; should anything go wrong, the whole answer as one plain paragraph. */
export function parseBlocks(answer: string): Block[] {
  try {
    return parseBlocksUnsafe(answer);
  } catch {
    return [{ kind: 'paragraph', children: [{ kind: 'text', text: answer }] }];
  }
}
