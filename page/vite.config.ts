import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import react from '@vitejs/plugin-react';
import { createServer, type Plugin } from 'vite';
import { defineConfig } from 'vitest/config';
import { FONT_LICENSE_FILE } from './scripts/check-dist.mjs';

const require = createRequire(import.meta.url);

// The bundled fonts are under the SIL Open Font License, which must travel
// with every copy of the font files: ship the package's notice beside them.
function fontLicense(): Plugin {
  return {
    name: 'kelvara-font-license',
    apply: 'build',
    generateBundle() {
      const notice = readFileSync(require.resolve('@fontsource/atkinson-hyperlegible/LICENSE'), 'utf8');
      this.emitFile({ type: 'asset', fileName: FONT_LICENSE_FILE, source: notice });
    },
  };
}

// Where index.html's root takes the first view's markup.
const SHELL_MARK = '<!--app-shell-->';

// The window paints the first view from index.html alone: the page's first
// render, drawn at build time, goes into the root, and the page's code
// hydrates it once it has loaded (src/main.tsx).
function appShell(): Plugin {
  return {
    name: 'kelvara-app-shell',
    apply: 'build',
    transformIndexHtml: {
      order: 'pre',
      async handler(html) {
        if (!html.includes(SHELL_MARK)) throw new Error(`index.html: the root has no ${SHELL_MARK} mark`);
        const server = await createServer({
          configFile: false,
          root: __dirname,
          plugins: [react()],
          logLevel: 'error',
          appType: 'custom',
          server: { middlewareMode: true, hmr: false, ws: false },
          optimizeDeps: { noDiscovery: true, include: [] },
        });
        try {
          const { renderShell } = (await server.ssrLoadModule('/src/shell/renderShell.tsx')) as { renderShell(): string };
          return html.replace(SHELL_MARK, renderShell());
        } finally {
          await server.close();
        }
      },
    },
  };
}

export default defineConfig({
  // The window serves the page from its own scheme; relative URLs keep the
  // build independent of where the assets are mounted.
  base: './',
  plugins: [react(), fontLicense(), appShell()],
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The window's content-security policy allows only same-origin sources,
    // so data: URIs for small fonts or pictures would be refused.
    assetsInlineLimit: 0,
    // One entry chunk: the preload polyfill would only add code.
    modulePreload: { polyfill: false },
    sourcemap: false,
  },
  test: {
    environment: 'jsdom',
    include: ['src/**/*.test.{ts,tsx}', 'scripts/**/*.test.ts'],
    setupFiles: ['src/testing/lazyViews.setup.ts'],
  },
});
