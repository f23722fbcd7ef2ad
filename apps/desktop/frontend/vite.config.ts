import { defineConfig } from 'vite';
import { svelte } from '@sveltejs/vite-plugin-svelte';

// One html, one module script, one style sheet: the program embeds exactly what lands in dist/.
// The card reader imports the core's word lists, so they are the only files outside the page it may read.
const WORD_LISTS = '../../../libs/zorv-core/data';

export default defineConfig({
  plugins: [svelte()],
  server: { fs: { allow: ['.', WORD_LISTS] } },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    cssCodeSplit: false,
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    rollupOptions: {
      output: {
        inlineDynamicImports: true,
        entryFileNames: 'assets/index-[hash].js',
        assetFileNames: 'assets/index-[hash][extname]',
      },
    },
  },
  test: {
    include: ['tests/unit/**/*.test.ts', 'tests/unit/**/*.test.mjs'],
    environment: 'node',
    // A timeout here catches a test that hangs, not a slow one: the tests of vaults of 250,000 items
    // take far longer than vitest's default 5 s when the suite shares two cores with a browser suite.
    testTimeout: 60_000,
    benchmark: { include: ['tests/bench/**/*.bench.ts'] },
  },
});
