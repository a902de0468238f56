import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  // The shell's development mode loads the page from this fixed address, so a busy port must fail
  // loudly instead of moving to the next free one.
  server: { port: 1420, strictPort: true },
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // The native build packs every file of dist/ into the executable; a stray inlined or split chunk
    // would change the bundle's shape, so keep one script and one stylesheet.
    assetsInlineLimit: 0,
  },
  test: {
    environment: 'jsdom',
    setupFiles: ['./src/test/setup.ts'],
    include: ['src/**/*.test.{ts,tsx}'],
    // Each test states its own native answers; none may leak into the next.
    mockReset: true,
    restoreMocks: true,
  },
});
