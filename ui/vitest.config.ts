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
  },
});
