// Start-up benchmark: time from process start to the page's first log record on standard
// output, for the application and for the floor (a bare WebKitGTK window showing the same
// packaged page), alternating in one run under one Xvfb; then the memory of each process
// with its web processes once the page has logged.
//
//   node bench/shell/startup.mjs <quorvanta> <shell_floor>      (ROUNDS=7 by default)
import { spawn } from 'node:child_process';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startXvfb } from '../../tests/support/webdriver.mjs';

const [app, floor] = process.argv.slice(2);
if (!app || !floor) {
  console.error('usage: startup.mjs <quorvanta> <shell_floor>');
  process.exit(2);
}
const ROUNDS = Number(process.env.ROUNDS ?? 7);
const RECORD = /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview[^\]]*\]\[[A-Z]+\] /m;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function descendants(root) {
  const parents = new Map();
  for (const name of await readdir('/proc')) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = await readFile(`/proc/${name}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      parents.set(Number(name), ppid);
    } catch { /* gone */ }
  }
  const tree = [root];
  for (let i = 0; i < tree.length; i++) {
    for (const [pid, ppid] of parents) if (ppid === tree[i]) tree.push(pid);
  }
  return tree;
}

async function memoryKiB(root) {
  let rss = 0, pss = 0;
  const pids = await descendants(root);
  for (const pid of pids) {
    try {
      const text = await readFile(`/proc/${pid}/smaps_rollup`, 'utf8');
      rss += Number(/^Rss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
      pss += Number(/^Pss:\s+(\d+)/m.exec(text)?.[1] ?? 0);
    } catch { /* gone */ }
  }
  return { rss, pss, processes: pids.length };
}

async function measure(binary, display) {
  const home = await mkdtemp(join(tmpdir(), 'quorvanta-bench-'));
  const env = {
    ...process.env, DISPLAY: display, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config'),
  };
  const started = performance.now();
  const child = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
  let out = '';
  const ms = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`${binary}: no log record within 60 s`)), 60000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (RECORD.test(out)) { clearTimeout(timer); resolve(performance.now() - started); }
    });
    child.on('exit', (code) => { clearTimeout(timer); reject(new Error(`${binary} exited (${code})`)); });
  });
  await sleep(2000);
  const memory = await memoryKiB(child.pid);
  const exited = new Promise((r) => child.once('exit', r));
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
  await Promise.race([exited, sleep(5000)]);
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
  await rm(home, { recursive: true, force: true });
  return { ms, ...memory };
}

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const xvfb = await startXvfb();
try {
  await measure(floor, xvfb.display);  // warms the file cache for both
  const results = { app: [], floor: [] };
  for (let i = 0; i < ROUNDS; i++) {
    results.app.push(await measure(app, xvfb.display));
    results.floor.push(await measure(floor, xvfb.display));
  }
  const summary = {};
  for (const [name, runs] of Object.entries(results)) {
    summary[name] = {
      firstRecordMs: Math.round(median(runs.map((r) => r.ms))),
      rssMiB: +(median(runs.map((r) => r.rss)) / 1024).toFixed(1),
      pssMiB: +(median(runs.map((r) => r.pss)) / 1024).toFixed(1),
      processes: median(runs.map((r) => r.processes)),
      allMs: runs.map((r) => Math.round(r.ms)),
    };
  }
  console.log(JSON.stringify(summary, null, 2));
  console.log(`ratio app/floor (median time to first log record): ${(summary.app.firstRecordMs / summary.floor.firstRecordMs).toFixed(2)}`);
} finally {
  await xvfb.stop();
}
