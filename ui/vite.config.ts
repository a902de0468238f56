import { defineConfig } from 'vitest/config';
import { classicEntryScript } from './vite/classicEntryScript';

// No framework plugin: esbuild turns JSX into calls of react/jsx-runtime (tsconfig's "react-jsx"),
// which package.json points at Preact's compatibility layer. React's Fast Refresh has no part to
// play under Preact, so the development server reloads the page on each change instead. The one
// plugin is the build's own: it loads the entry script as a classic script (see its file).
export default defineConfig({
  plugins: [classicEntryScript()],
  // The shell's development mode loads the page from this fixed address, so a busy port must fail
  // loudly instead of moving to the next free one.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The native build packs every file of dist/ into the executable and names every script in the
    // content security policy, so a split chunk is served like the entry script. The two splits are
    // deliberate: the progress chart, loaded when first drawn, and the assessment screen, loaded
    // when first opened, so launch parses only the rest. Every asset stays a file of its own, none
    // inlined.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}', 'vite/**/*.test.ts'],
    // Each test states its own native answers; none may leak into the next.
    mockReset: true,
    restoreMocks: true,
  },
});
