// The page's import fence: which folder of src/ may import which, as
// written in src/layers.txt. The lint rule kelvara/layers applies it to
// every relative import, dynamic ones included. The layers keep folders
// from importing each other in a circle; findCycle looks for circles of
// single files, which the layers cannot see.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, posix, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

export const SRC_DIR = join(dirname(fileURLToPath(import.meta.url)), '..', 'src');
export const LAYERS_FILE = join(SRC_DIR, 'layers.txt');
/** Test helpers: they may import anything, and only tests import them. */
export const TEST_SUPPORT = 'testing';

/** Folder name to its line number (0 = lowest); "#" starts a comment. */
export function parseLayers(text) {
  const rank = new Map();
  let line = 0;
  for (const raw of text.split('\n')) {
    const folders = raw.replace(/#.*/, '').trim().split(/\s+/).filter(Boolean);
    if (folders.length === 0) continue;
    for (const folder of folders) rank.set(folder, line);
    line += 1;
  }
  return rank;
}

/** The listed folder a file of src/ belongs to: the longest listed prefix of its folder, else its own folder. */
export function folderOf(rank, file) {
  const parts = file.split('/').slice(0, -1);
  for (let length = parts.length; length > 0; length -= 1) {
    const folder = parts.slice(0, length).join('/');
    if (rank.has(folder) || folder === TEST_SUPPORT) return folder;
  }
  return parts.length === 0 ? '.' : parts.join('/');
}

function isTest(file) {
  return /\.test\.tsx?$/.test(file);
}

/**
 * Why `from` may not import `to` (both paths relative to src/, "/"-separated),
 * or null when it may.
 */
export function fenceBreach(rank, from, to) {
  const fromFolder = folderOf(rank, from);
  const toFolder = folderOf(rank, to);
  if (toFolder === TEST_SUPPORT) {
    return isTest(from) || fromFolder === TEST_SUPPORT ? null : `only tests import ${TEST_SUPPORT}/`;
  }
  if (fromFolder === TEST_SUPPORT || isTest(from)) return null;
  if (!rank.has(fromFolder)) return `folder ${fromFolder} is missing from src/layers.txt`;
  if (!rank.has(toFolder)) return `folder ${toFolder} is missing from src/layers.txt`;
  if (fromFolder === toFolder) return null;
  const fromRank = rank.get(fromFolder);
  const toRank = rank.get(toFolder);
  if (toRank < fromRank) return null;
  if (toRank === fromRank) return `${fromFolder} and ${toFolder} are peers in src/layers.txt`;
  return `${fromFolder} is below ${toFolder} in src/layers.txt`;
}

/** A relative import of a file as a path relative to src/, or null when it points outside src/. */
export function importedFile(fileName, specifier) {
  if (!specifier.startsWith('.')) return null;
  const target = relative(SRC_DIR, resolve(dirname(fileName), specifier));
  if (target.startsWith('..')) return null;
  return target.split(sep).join('/');
}

function checkImport(context, rank, node, source) {
  if (!source || typeof source.value !== 'string') return;
  const from = relative(SRC_DIR, context.filename).split(sep).join('/');
  if (from.startsWith('..')) return;
  const to = importedFile(context.filename, source.value);
  if (to === null) return;
  const breach = fenceBreach(rank, from, to);
  if (breach) context.report({ node: source, message: `Import across the page's layers: ${breach}.` });
}

export const layersRule = {
  meta: { type: 'problem', schema: [] },
  create(context) {
    const rank = parseLayers(readFileSync(LAYERS_FILE, 'utf8'));
    const check = (node) => checkImport(context, rank, node, node.source);
    return {
      ImportDeclaration: check,
      ExportNamedDeclaration: check,
      ExportAllDeclaration: check,
      ImportExpression: check,
    };
  },
};

const IMPORTED = /(?:\bfrom|\bimport)\s*\(?\s*['"](\.[^'"]+)['"]/g;
const SOURCE_ENDINGS = ['', '.ts', '.tsx'];

/** The page's own modules (tests left out) and the modules of src/ each imports. */
export function importGraph(srcDir = SRC_DIR) {
  const files = readdirSync(srcDir, { recursive: true, encoding: 'utf8' })
    .map((file) => file.split(sep).join('/'))
    .filter((file) => /\.tsx?$/.test(file) && !/\.test\.tsx?$/.test(file) && !file.endsWith('.d.ts'));
  const known = new Set(files);
  const graph = new Map();
  for (const file of files) {
    const text = readFileSync(join(srcDir, file), 'utf8');
    const targets = [];
    for (const [, specifier] of text.matchAll(IMPORTED)) {
      const base = posix.normalize(posix.join(posix.dirname(file), specifier));
      const target = SOURCE_ENDINGS.map((ending) => base + ending).find((candidate) => known.has(candidate));
      if (target) targets.push(target);
    }
    graph.set(file, targets);
  }
  return graph;
}

/** One circle of imports as the files along it (first file repeated at the end), or null when there is none. */
export function findCycle(graph) {
  const state = new Map(); // 1 while on the walk's path, 2 once done
  const path = [];
  const walk = (file) => {
    state.set(file, 1);
    path.push(file);
    for (const next of graph.get(file) ?? []) {
      if (state.get(next) === 1) return [...path.slice(path.indexOf(next)), next];
      if (!state.has(next)) {
        const found = walk(next);
        if (found) return found;
      }
    }
    path.pop();
    state.set(file, 2);
    return null;
  };
  for (const file of graph.keys()) {
    if (state.has(file)) continue;
    const found = walk(file);
    if (found) return found;
  }
  return null;
}
