import { defineConfig, runnerImport, type Plugin, type Rollup } from 'vite';
import react from '@vitejs/plugin-react';
import { fileURLToPath } from 'node:url';

const here = fileURLToPath(new URL('.', import.meta.url));

// Three things in index.html let the connect screen of a first start be drawn before React
// has loaded: the style sheet stands in the page itself (fetched apart, it came in only after
// the page's script had started loading, and nothing is drawn before it is in); the screen
// stands in the root as markup, hidden, rendered from the components themselves; and the
// page's script is only loaded ahead (the `page-entry` link), for the start-up script of
// index.html to run once it knows what the first screen is.
function firstStartScreen(): Plugin {
  let sheet = '';
  return {
    name: 'quorvanta-first-start-screen',
    apply: 'build',
    // Before the page's entry gets its link to the sheet, and before later chunks list the
    // sheet among what they load first (they would load it again, after the editor's own).
    generateBundle: {
      order: 'pre',
      handler(_, bundle) {
        const entry = Object.values(bundle).find(
          (chunk): chunk is Rollup.OutputChunk => chunk.type === 'chunk' && chunk.isEntry,
        );
        const sheets = [...(entry?.viteMetadata?.importedCss ?? [])];
        const asset = sheets.length === 1 ? bundle[sheets[0]] : undefined;
        if (!entry || asset?.type !== 'asset') throw new Error('the page entry has not exactly one style sheet');
        sheet = String(asset.source);
        if (/<\/style/i.test(sheet)) throw new Error('the style sheet cannot stand in a style element');
        entry.viteMetadata!.importedCss.clear();
        delete bundle[sheets[0]];
      },
    },
    transformIndexHtml: {
      order: 'post',
      handler: async (html) => {
        const styled = withEntryAhead(html).replace('</head>', () => `<style>${sheet}</style>\n  </head>`);
        return withScreenMarkup(styled);
      },
    },
  };
}

function withEntryAhead(html: string): string {
  const entry = /<script type="module" crossorigin src="([^"]+)"><\/script>/.exec(html);
  if (!entry) throw new Error('index.html has no entry script');
  return html.replace(entry[0], () => `<link rel="modulepreload" crossorigin href="${entry[1]}" id="page-entry">`);
}

async function withScreenMarkup(html: string): Promise<string> {
  const root = '<div id="root"></div>';
  if (!html.includes(root)) throw new Error('index.html has no empty root element');
  const { module } = await runnerImport<typeof import('./app/firstScreen')>(`${here}app/firstScreen.tsx`, {
    configFile: false,
    root: here,
    logLevel: 'error',
  });
  return html.replace(root, () => `<div id="root">${module.firstStartScreen()}</div>`);
}

// The page's markup entry lives in assets/; the build output in dist/ is what the native
// build compiles into the executable.
export default defineConfig({
  root: `${here}assets`,
  // Files in assets/public are copied to the root of dist/ as they are.
  publicDir: `${here}assets/public`,
  base: '/',
  plugins: [react(), firstStartScreen()],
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
