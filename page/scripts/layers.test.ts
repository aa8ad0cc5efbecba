import { readdirSync, readFileSync } from 'node:fs';
import { join, sep } from 'node:path';
import { ESLint } from 'eslint';
import { describe, expect, it } from 'vitest';
import { LAYERS_FILE, SRC_DIR, TEST_SUPPORT, fenceBreach, findCycle, folderOf, importGraph, parseLayers } from './layers.mjs';

const FIXTURE = `# lowest first
shared/bridge
shared/stores shared/live
features/account
features/card   # above account
.
`;

describe('fenceBreach', () => {
  const rank = parseLayers(FIXTURE);
  it.each([
    ['a file imports its own folder', 'features/card/ChatCard.tsx', 'features/card/cardState.ts', null],
    ['a feature imports shared code', 'features/card/ChatCard.tsx', 'shared/bridge/types.ts', null],
    ['a feature imports a feature below it', 'features/card/ChatCard.tsx', 'features/account/accountView.ts', null],
    ['the root imports anything', 'PageRoot.tsx', 'features/card/ChatCard.tsx', null],
    ['a subfolder belongs to its listed folder', 'features/card/parts/Menu.tsx', 'shared/live/liveState.ts', null],
    ['shared code imports a feature', 'shared/bridge/types.ts', 'features/card/cardState.ts', 'shared/bridge is below features/card'],
    ['a feature imports one above it', 'features/account/A.tsx', 'features/card/ChatCard.tsx', 'features/account is below features/card'],
    ['peers import each other', 'shared/live/liveState.ts', 'shared/stores/observable.ts', 'shared/live and shared/stores are peers'],
    ['a feature imports the root', 'features/card/ChatCard.tsx', 'PageRoot.tsx', 'features/card is below .'],
    ['an unlisted folder imports', 'features/extra/X.ts', 'shared/bridge/types.ts', 'folder features/extra is missing'],
    ['a file imports an unlisted folder', 'features/card/ChatCard.tsx', 'threads/busyFlags.ts', 'folder threads is missing'],
    ['a test imports any layer', 'shared/bridge/types.test.ts', 'features/card/ChatCard.tsx', null],
    ['a test imports test helpers', 'features/card/ChatCard.test.tsx', 'testing/fakeBridge.ts', null],
    ['test helpers import any layer', 'testing/fakeBridge.ts', 'PageRoot.tsx', null],
    ['page code imports test helpers', 'features/card/ChatCard.tsx', 'testing/fakeBridge.ts', 'only tests import testing/'],
  ])('%s', (_case, from, to, breach) => {
    const found = fenceBreach(rank, from, to);
    if (breach === null) expect(found).toBeNull();
    else expect(found).toContain(breach);
  });

  it('finds every folder of the page in the layers file', () => {
    const rank = parseLayers(readFileSync(LAYERS_FILE, 'utf8'));
    const files = readdirSync(SRC_DIR, { recursive: true, encoding: 'utf8' })
      .map((file) => file.split(sep).join('/'))
      .filter((file) => /\.(ts|tsx|css)$/.test(file));
    const unlisted = files.map((file) => folderOf(rank, file)).filter((folder) => !rank.has(folder) && folder !== TEST_SUPPORT);
    expect(files.length).toBeGreaterThan(0);
    expect(unlisted).toEqual([]);
  });
});

describe('findCycle', () => {
  it.each([
    ['no imports', { a: [] }, null],
    ['a chain', { a: ['b'], b: ['c'], c: [] }, null],
    ['a diamond', { a: ['b', 'c'], b: ['d'], c: ['d'], d: [] }, null],
    ['a file importing itself', { a: ['a'] }, ['a', 'a']],
    ['two files importing each other', { a: ['b'], b: ['a'] }, ['a', 'b', 'a']],
    ['a circle behind a chain', { a: ['b'], b: ['c'], c: ['d'], d: ['b'] }, ['b', 'c', 'd', 'b']],
  ])('%s', (_case, edges, cycle) => {
    expect(findCycle(new Map(Object.entries(edges)))).toEqual(cycle);
  });

  it('finds no circle of imports among the page files', () => {
    const graph = importGraph();
    expect(graph.get('PageRoot.tsx')).toContain('app/useViewFocus.ts');
    expect(findCycle(graph)).toBeNull();
  });
});

describe('the lint rule', () => {
  const eslint = new ESLint({ cwd: join(SRC_DIR, '..') });
  const lint = async (file: string, code: string) =>
    (await eslint.lintText(code, { filePath: join(SRC_DIR, file) }))[0]?.messages.map((m) => m.message) ?? [];

  it('fails an import across the fence, static, re-exported or dynamic', async () => {
    for (const code of [
      "import { ChatCard } from '../../features/card/ChatCard';\nexport const c = ChatCard;\n",
      "export { ChatCard } from '../../features/card/ChatCard';\n",
      "export const load = () => import('../../features/card/ChatCard');\n",
    ]) {
      expect(await lint('shared/bridge/probe.ts', code)).toEqual([
        expect.stringContaining('shared/bridge is below features/card'),
      ]);
    }
  }, 30_000);

  it('passes an import down the layers', async () => {
    const code = "import { randomUuid } from '../../shared/browser/uuid';\nexport const id = randomUuid();\n";
    expect(await lint('features/card/probe.ts', code)).toEqual([]);
  }, 30_000);
});
