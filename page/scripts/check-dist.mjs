// Checks the built page against what the window can serve: a strict
// same-origin content-security policy (no inline script or style, no
// remote or data: sources), every referenced file present, and the font
// licence shipped with the fonts.
import { existsSync, readFileSync, readdirSync, statSync } from 'node:fs';
import { dirname, join, relative, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

export const FONT_LICENSE_FILE = 'licenses/atkinson-hyperlegible-OFL.txt';

// The page's minified scripts together stay within this many bytes, so the
// embedded assets stay small. (Raised from 300 KiB when the save queue learnt
// to keep only each set's latest change and the page learnt to save at quit.)
export const SCRIPT_BUDGET_BYTES = 320 * 1024;

// The scripts the first paint waits for stay within this many bytes (decimal
// kilobytes: 200 kB), so the window starts fast. They are what index.html
// loads or preloads and everything those import statically. The page's code
// is not among them: index.html carries the first view as markup, and its
// script imports the code on demand once that view has painted; later views
// are imported on demand too.
export const FIRST_PAINT_BUDGET_BYTES = 200_000;

function listFiles(dir) {
  const files = [];
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) files.push(...listFiles(path));
    else files.push(path);
  }
  return files;
}

// A reference the window can serve: relative, inside the build, no scheme.
function checkReference(reference, fromFile, distDir, problems) {
  const where = relative(distDir, fromFile);
  if (/^[a-z][a-z0-9+.-]*:/i.test(reference) || reference.startsWith('//')) {
    problems.push(`${where}: "${reference}" is not a same-origin file`);
    return;
  }
  if (reference.startsWith('/')) {
    problems.push(`${where}: "${reference}" is absolute; the build must use relative URLs`);
    return;
  }
  const path = reference.split(/[?#]/)[0];
  const target = resolve(dirname(fromFile), decodeURIComponent(path));
  if (!target.startsWith(distDir + '/') || !existsSync(target)) {
    problems.push(`${where}: "${reference}" does not name a file of the build`);
  }
}

function checkHtml(file, distDir, problems) {
  const html = readFileSync(file, 'utf8');
  const where = relative(distDir, file);
  for (const match of html.matchAll(/<script\b([^>]*)>([\s\S]*?)<\/script>/gi)) {
    const [, attributes, body] = match;
    if (!/\bsrc\s*=/.test(attributes) || body.trim() !== '') {
      problems.push(`${where}: inline script`);
    }
  }
  if (/<style\b/i.test(html)) problems.push(`${where}: inline <style> element`);
  if (where === 'index.html' && !/<div\b[^>]*\bid="root"[^>]*>\s*<[a-z]/i.test(html)) {
    problems.push(`${where}: the root holds no first view; the first paint would wait for the page's code`);
  }
  if (/\sstyle\s*=/i.test(html)) problems.push(`${where}: inline style attribute`);
  if (/\son[a-z]+\s*=/i.test(html)) problems.push(`${where}: inline event handler attribute`);
  for (const match of html.matchAll(/\s(?:src|href)\s*=\s*"([^"]*)"/gi)) {
    checkReference(match[1], file, distDir, problems);
  }
}

function checkCss(file, distDir, problems) {
  const css = readFileSync(file, 'utf8');
  for (const match of css.matchAll(/url\(\s*(['"]?)([^'")]*)\1\s*\)/gi)) {
    checkReference(match[2], file, distDir, problems);
  }
  for (const match of css.matchAll(/@import\s+(['"])([^'"]*)\1/gi)) {
    checkReference(match[2], file, distDir, problems);
  }
}

// Static imports of a minified module: `import{a}from"./x.js"`,
// `import"./x.js"`, `export*from"./x.js"`; never `import("./x.js")`.
const STATIC_IMPORT = /\b(?:import\s*(?:[^"'();]*?\bfrom\s*)?|export\s*(?:\*|\{[^}]*\})\s*(?:as\s+[\w$]+\s*)?from\s*)["']([^"']+)["']/g;

/** The scripts loaded before the first paint: the page's module scripts, its modulepreloads and their static imports. */
export function firstPaintScripts(distDir) {
  const root = resolve(distDir);
  const html = readFileSync(join(root, 'index.html'), 'utf8');
  const queue = [];
  for (const match of html.matchAll(/<script\b[^>]*\bsrc\s*=\s*"([^"]*)"/gi)) queue.push(resolve(root, match[1]));
  for (const match of html.matchAll(/<link\b[^>]*\brel\s*=\s*"modulepreload"[^>]*>/gi)) {
    const href = /\bhref\s*=\s*"([^"]*)"/i.exec(match[0]);
    if (href) queue.push(resolve(root, href[1]));
  }
  const found = new Set();
  while (queue.length > 0) {
    const file = queue.pop();
    if (found.has(file) || !file.startsWith(root + '/') || !existsSync(file)) continue;
    found.add(file);
    for (const match of readFileSync(file, 'utf8').matchAll(STATIC_IMPORT)) {
      if (match[1].startsWith('.')) queue.push(resolve(dirname(file), match[1]));
    }
  }
  return [...found];
}

const totalBytes = (files) => files.reduce((sum, file) => sum + statSync(file).size, 0);

/** Answers the problems found in the build folder; empty when it is sound. */
export function checkDist(distDir) {
  const root = resolve(distDir);
  const problems = [];
  if (!existsSync(join(root, 'index.html'))) {
    return ['index.html is missing'];
  }
  const files = listFiles(root);
  for (const file of files) {
    if (file.endsWith('.html')) checkHtml(file, root, problems);
    else if (file.endsWith('.css')) checkCss(file, root, problems);
  }
  const scriptBytes = totalBytes(files.filter((file) => file.endsWith('.js')));
  if (scriptBytes > SCRIPT_BUDGET_BYTES) {
    problems.push(`scripts take ${scriptBytes} bytes, over the budget of ${SCRIPT_BUDGET_BYTES}`);
  }
  const firstPaintBytes = totalBytes(firstPaintScripts(root));
  if (firstPaintBytes > FIRST_PAINT_BUDGET_BYTES) {
    problems.push(`the first paint waits for ${firstPaintBytes} bytes of script, over the budget of ${FIRST_PAINT_BUDGET_BYTES}`);
  }
  const license = join(root, FONT_LICENSE_FILE);
  if (!existsSync(license) || !readFileSync(license, 'utf8').includes('SIL Open Font License')) {
    problems.push(`${FONT_LICENSE_FILE}: the font licence notice is missing`);
  }
  return problems;
}

if (process.argv[1] === fileURLToPath(import.meta.url)) {
  const distDir = process.argv[2] ?? join(dirname(fileURLToPath(import.meta.url)), '..', 'dist');
  const problems = checkDist(distDir);
  if (problems.length > 0) {
    for (const problem of problems) console.error(`page dist error: ${problem}`);
    process.exit(1);
  }
  const files = listFiles(resolve(distDir));
  const scriptBytes = totalBytes(files.filter((file) => file.endsWith('.js')));
  const firstPaintBytes = totalBytes(firstPaintScripts(distDir));
  console.log(
    `page dist: ${files.length} files checked; scripts ${scriptBytes} of ${SCRIPT_BUDGET_BYTES} bytes, ` +
      `before the first paint ${firstPaintBytes} of ${FIRST_PAINT_BUDGET_BYTES}`,
  );
}
