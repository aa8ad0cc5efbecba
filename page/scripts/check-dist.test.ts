import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterEach, describe, expect, it } from 'vitest';
import { FIRST_PAINT_BUDGET_BYTES, FONT_LICENSE_FILE, SCRIPT_BUDGET_BYTES, checkDist } from './check-dist.mjs';

const GOOD_HTML = `<!doctype html><html lang="en"><head>
<link rel="icon" type="image/svg+xml" href="./kelvara-mark.svg" />
<script type="module" crossorigin src="./assets/index-a1.js"></script>
<link rel="stylesheet" crossorigin href="./assets/index-b2.css">
</head><body><div id="root"><div class="page-views"><main>Kelvara</main></div></div></body></html>`;

const ROOT_MARKUP = '<div class="page-views"><main>Kelvara</main></div>';

const GOOD_CSS = '@font-face{src:url(./font-c3.woff2) format("woff2"),url(./font-c3.woff) format("woff")}';

const GOOD_FILES: Record<string, string> = {
  'index.html': GOOD_HTML,
  'kelvara-mark.svg': '<svg/>',
  'assets/index-a1.js': 'console.log(1)',
  'assets/index-b2.css': GOOD_CSS,
  'assets/font-c3.woff2': 'w2',
  'assets/font-c3.woff': 'w1',
  [FONT_LICENSE_FILE]: 'This Font Software is licensed under the SIL Open Font License, Version 1.1.',
};

let dir: string | undefined;
afterEach(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
  dir = undefined;
});

function buildOutput(files: Record<string, string | null | undefined>): string {
  dir = mkdtempSync(join(tmpdir(), 'page-dist-'));
  for (const [name, text] of Object.entries(files)) {
    if (text === null || text === undefined) continue;
    mkdirSync(dirname(join(dir, name)), { recursive: true });
    writeFileSync(join(dir, name), text);
  }
  return dir;
}

describe('checkDist', () => {
  it('accepts a same-origin build with its font licence', () => {
    expect(checkDist(buildOutput(GOOD_FILES))).toEqual([]);
  });

  it('leaves views imported on demand out of the first-paint budget', () => {
    const lazyViews = {
      'assets/index-a1.js': 'import"./shared-f6.js";const v=()=>import("./view-e5.js")',
      'assets/shared-f6.js': 'export const s=1',
      'assets/view-e5.js': 'import{s}from"./shared-f6.js";' + 'x'.repeat(FIRST_PAINT_BUDGET_BYTES),
    };
    expect(checkDist(buildOutput({ ...GOOD_FILES, ...lazyViews }))).toEqual([]);
  });

  it.each([
    {
      fault: 'an inline script',
      change: { 'index.html': GOOD_HTML.replace('</body>', '<script>boot()</script></body>') },
      problem: 'inline script',
    },
    {
      fault: 'an inline style attribute',
      change: { 'index.html': GOOD_HTML.replace('<div id="root">', '<div id="root" style="height:1px">') },
      problem: 'inline style attribute',
    },
    {
      fault: 'a remote font',
      change: { 'assets/index-b2.css': GOOD_CSS.replace('./font-c3.woff2', 'https://fonts.example/f.woff2') },
      problem: 'is not a same-origin file',
    },
    {
      fault: 'a data: font',
      change: { 'assets/index-b2.css': GOOD_CSS.replace('./font-c3.woff', 'data:font/woff;base64,AAAA') },
      problem: 'is not a same-origin file',
    },
    {
      fault: 'an absolute asset path',
      change: { 'index.html': GOOD_HTML.replace('./assets/index-a1.js', '/assets/index-a1.js') },
      problem: 'is absolute',
    },
    {
      fault: 'a missing asset',
      change: { 'assets/font-c3.woff': null },
      problem: 'does not name a file of the build',
    },
    {
      fault: 'a reference out of the build folder',
      change: { 'assets/index-b2.css': GOOD_CSS.replace('./font-c3.woff', '../../etc/passwd') },
      problem: 'does not name a file of the build',
    },
    {
      fault: 'scripts over the size budget',
      change: { 'assets/extra-d4.js': 'x'.repeat(SCRIPT_BUDGET_BYTES) },
      problem: 'over the budget',
    },
    {
      fault: 'a view imported statically past the first-paint budget',
      change: { 'assets/index-a1.js': 'import{v as a}from"./view-e5.js";a()', 'assets/view-e5.js': 'x'.repeat(FIRST_PAINT_BUDGET_BYTES) },
      problem: 'the first paint waits for',
    },
    {
      fault: 'a preloaded chunk past the first-paint budget',
      change: {
        'index.html': GOOD_HTML.replace('</head>', '<link rel="modulepreload" crossorigin href="./assets/view-e5.js"></head>'),
        'assets/view-e5.js': 'x'.repeat(FIRST_PAINT_BUDGET_BYTES),
      },
      problem: 'the first paint waits for',
    },
    {
      fault: 'a root without the first view',
      change: { 'index.html': GOOD_HTML.replace(ROOT_MARKUP, '') },
      problem: 'the root holds no first view',
    },
    {
      fault: 'a root holding only the build mark',
      change: { 'index.html': GOOD_HTML.replace(ROOT_MARKUP, '<!--app-shell-->') },
      problem: 'the root holds no first view',
    },
    {
      fault: 'no font licence',
      change: { [FONT_LICENSE_FILE]: null },
      problem: 'font licence notice is missing',
    },
  ])('refuses $fault', ({ change, problem }) => {
    const problems = checkDist(buildOutput({ ...GOOD_FILES, ...change }));
    expect(problems).toHaveLength(1);
    expect(problems[0]).toContain(problem);
  });
});
