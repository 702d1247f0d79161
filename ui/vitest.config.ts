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
    // Whole-dashboard tests take a few seconds on a machine busy with builds; the default 5 s
    // limit failed them there without any fault in the page.
    testTimeout: 20000,
  },
});
