import { defineConfig } from 'vitest/config';
import react from '@vitejs/plugin-react';

export default defineConfig({
  plugins: [react()],
  test: {
    environment: 'jsdom',
    globals: true,
    setupFiles: ['./testing/test-setup.ts'],
    include: ['{app,core,connect,projects,browser,users,testing}/**/*.test.{ts,tsx}'],
    css: false,
    // Limits, not waits: the page tests type and click through jsdom, which takes several
    // times longer on a busy machine (a parallel build beside the suite); a test that hangs
    // still fails, just not because the machine is loaded.
    testTimeout: 60_000,
    hookTimeout: 60_000,
  },
});
