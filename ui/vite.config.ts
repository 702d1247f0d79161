import { defineConfig } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// The page's markup entry lives in assets/; the build output in dist/ is what the native
// build compiles into the executable.
export default defineConfig({
  root: `${here}assets`,
  // Files in assets/public are copied to the root of dist/ as they are.
  publicDir: `${here}assets/public`,
  base: '/',
  plugins: [react()],
  server: {
    host: '127.0.0.1',
    port: 1420,
    strictPort: true,
    fs: { allow: [here] },
  },
  build: {
    outDir: `${here}dist`,
    emptyOutDir: true,
    target: 'safari15',
    chunkSizeWarningLimit: 8000,
  },
});
