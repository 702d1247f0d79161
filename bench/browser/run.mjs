// Benchmark of the document table in WebKitGTK (the engine of the application's window):
// builds bench.tsx with the page's own toolchain, serves it on a loopback port and drives
// MiniBrowser through WebKitWebDriver under Xvfb. Usage: node bench/browser/run.mjs [rounds]
import { createServer } from 'node:http';
import { mkdtemp, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { dirname, extname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';
import { startDriver, startXvfb } from '../../tests/support/webdriver.mjs';

const here = dirname(fileURLToPath(import.meta.url));
const ui = resolve(here, '../../ui');
const rounds = Number(process.argv[2] ?? 5);
const sizes = (process.argv[3] ?? '1000,10000').split(',').map(Number);
const miniBrowser = process.env.MINIBROWSER ?? '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const { build } = await import(pathToFileURL(join(ui, 'node_modules/vite/dist/node/index.js')).href);
const react = (await import(pathToFileURL(join(ui, 'node_modules/@vitejs/plugin-react/dist/index.js')).href)).default;

const out = await mkdtemp(join(tmpdir(), 'quorvanta-bench-'));
await build({
  configFile: false,
  logLevel: 'warn',
  root: here,
  base: './',
  // Bare imports of the bench resolve as if made from the page, against ui/node_modules.
  plugins: [
    react(),
    {
      name: 'resolve-from-page',
      async resolveId(source, importer, options) {
        if (!importer || !importer.startsWith(here) || /^[./\0]/.test(source)) return null;
        return this.resolve(source, join(ui, 'app/main.tsx'), { ...options, skipSelf: true });
      },
    },
  ],
  build: { outDir: out, emptyOutDir: true, target: 'safari15' },
});

const types = { '.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css' };
const server = createServer(async (request, response) => {
  const path = new URL(request.url, 'http://x').pathname;
  try {
    const body = await readFile(join(out, path === '/' ? 'index.html' : path.slice(1)));
    response.writeHead(200, { 'Content-Type': types[extname(path)] ?? 'text/html' });
    response.end(body);
  } catch {
    response.writeHead(404).end();
  }
});
await new Promise((done) => server.listen(0, '127.0.0.1', done));
const url = `http://127.0.0.1:${server.address().port}/`;

const xvfb = await startXvfb({ screen: '1600x1000x24' });
const driver = await startDriver({ display: xvfb.display });
try {
  const session = await driver.newSession({ binary: miniBrowser, capabilities: { timeouts: { script: 1_800_000 } } });
  await session.navigate(url);
  await session.waitUntil(async () => (await session.title()) === 'ready', { timeout: 30000 });
  const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
  const round = (value) => Math.round(value);
  for (const count of sizes) {
    const runs = { application: [], floor: [] };
    for (let index = 0; index < rounds; index += 1) {
      for (const kind of ['application', 'floor']) {
        const result = await session.executeAsync(
          'const done = arguments[arguments.length - 1]; window.runOne(arguments[0], arguments[1]).then(done, (e) => done({ error: String(e) }));',
          kind,
          count,
        );
        if (result.error) throw new Error(result.error);
        runs[kind].push(result);
      }
    }
    const summary = (list) => ({
      firstRowsMs: round(median(list.map((r) => r.firstMs))),
      lastRowMs: round(median(list.map((r) => r.lastRowMs))),
      medianJumpMs: round(median(list.map((r) => r.medianJumpMs))),
      slowestJumpMs: round(median(list.map((r) => r.slowestJumpMs))),
      longestBlockMs: round(median(list.map((r) => r.longestBlockMs))),
      parseMs: round(median(list.map((r) => r.parseMs))),
      schemaMs: round(median(list.map((r) => r.schemaMs))),
    });
    const application = summary(runs.application);
    const floor = summary(runs.floor);
    console.log(
      JSON.stringify({
        documents: count,
        fields: runs.floor[0].fields,
        answerBytes: runs.floor[0].answerBytes,
        rounds,
        application,
        floor,
        ratioLastRow: Math.round((application.lastRowMs / floor.lastRowMs) * 100) / 100,
        ratioSlowestJump: Math.round((application.slowestJumpMs / floor.slowestJumpMs) * 100) / 100,
        ratioLongestBlock: Math.round((application.longestBlockMs / floor.longestBlockMs) * 100) / 100,
        ratioFirstRows: Math.round((application.firstRowsMs / floor.firstRowsMs) * 100) / 100,
        engine: runs.floor[0].userAgent,
      }),
    );
  }
  await session.close();
} finally {
  await driver.stop();
  await xvfb.stop();
  server.close();
  await rm(out, { recursive: true, force: true });
}
