// Start-up benchmark: the application against its floor, a bare WebKitGTK window showing a
// one-line page from a custom scheme in the same rendering mode, in one run under one Xvfb,
// taking turns. Given a second floor (the same bare window showing the application's own
// packaged page), it also reports the shell's own share. For each start it takes the time
// from the process start to the connect screen being on the screen (seen by
// shell_paint_watch) and to the page's first log record on standard output, then, two
// seconds after the screen showed, the resident memory of the process with all its web
// processes. Reports medians, every round, the ratios and the machine's load while it ran.
//
//   node bench/shell/startup.mjs <quorvanta> <shell_floor> <shell_paint_watch> [<shell_floor_packaged>]
//   ROUNDS=15 by default. WebKit's own rendering variables (WEBKIT_DISABLE_DMABUF_RENDERER=0
//   and the like) pass to every program and win over their choice, which compares modes.
import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { mkdtemp, readFile, readdir, rm } from 'node:fs/promises';
import { cpus, loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startXvfb } from '../../tests/support/webdriver.mjs';

const [app, floor, watch, shellFloor] = process.argv.slice(2);
if (!app || !floor || !watch) {
  console.error('usage: startup.mjs <quorvanta> <shell_floor> <shell_paint_watch> [<shell_floor_packaged>]');
  process.exit(2);
}
const ROUNDS = Number(process.env.ROUNDS ?? 15);
const TARGET = 1.10;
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

// Resolves with the time `pattern` first shows in the child's standard output, measured
// from `started`; rejects when the child ends first or after 60 s.
function timeOf(child, pattern, started, what) {
  return new Promise((resolve, reject) => {
    let out = '';
    const timer = setTimeout(() => reject(new Error(`${what}: not within 60 s`)), 60000);
    child.stdout.setEncoding('utf8');
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (pattern.test(out)) { clearTimeout(timer); resolve({ ms: performance.now() - started, out }); }
    });
    child.once('exit', (code, signal) => { clearTimeout(timer); reject(new Error(`${what}: exited (${code ?? signal})`)); });
  });
}

async function stop(child) {
  if (child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  try { process.kill(-child.pid, 'SIGTERM'); } catch { /* gone */ }
  await Promise.race([exited, sleep(5000)]);
  try { process.kill(-child.pid, 'SIGKILL'); } catch { /* gone */ }
  await Promise.race([exited, sleep(5000)]);
}

async function measure(binary, display) {
  const home = await mkdtemp(join(tmpdir(), 'quorvanta-bench-'));
  const env = {
    ...process.env, DISPLAY: display, HOME: home,
    XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache'), XDG_CONFIG_HOME: join(home, 'config'),
  };
  // The watcher is up before the program starts, so its own start costs the program nothing.
  const watcher = spawn(watch, [], { env, stdio: ['ignore', 'pipe', 'inherit'], detached: true });
  const child = { pid: 0 };
  try {
    await timeOf(watcher, /^ready$/m, performance.now(), 'shell_paint_watch');
    const started = performance.now();
    const program = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'ignore'], detached: true });
    child.process = program;
    const [visible, record] = await Promise.all([
      timeOf(watcher, /^visible$/m, started, `${binary}: connect screen`),
      timeOf(program, RECORD, started, `${binary}: first log record`),
    ]);
    await sleep(2000);
    const memory = await memoryKiB(program.pid);
    const mode = /^render mode: (.*)$/m.exec(record.out)?.[1];
    return { visibleMs: visible.ms, recordMs: record.ms, mode, load: loadavg()[0], ...memory };
  } finally {
    if (child.process) await stop(child.process);
    await stop(watcher);
    await rm(home, { recursive: true, force: true });
  }
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};
const round = (x, digits = 0) => +x.toFixed(digits);

const xvfb = await startXvfb();
try {
  const programs = { app, floor };
  if (shellFloor) programs['shell floor'] = shellFloor;
  const names = Object.keys(programs);
  for (const name of names) await measure(programs[name], xvfb.display);  // warms the file cache
  const results = Object.fromEntries(names.map((name) => [name, []]));
  const loadAtStart = loadavg();
  for (let i = 0; i < ROUNDS; i++) {
    // Each round starts with the next program in turn, so a drift in the machine's load
    // falls on all of them alike.
    const order = names.map((_, k) => names[(i + k) % names.length]);
    for (const name of order) results[name].push(await measure(programs[name], xvfb.display));
  }
  const loadAtEnd = loadavg();
  const summary = {};
  for (const [name, runs] of Object.entries(results)) {
    summary[name] = {
      visibleMs: Math.round(median(runs.map((r) => r.visibleMs))),
      firstRecordMs: Math.round(median(runs.map((r) => r.recordMs))),
      rssMiB: round(median(runs.map((r) => r.rss)) / 1024, 1),
      pssMiB: round(median(runs.map((r) => r.pss)) / 1024, 1),
      processes: median(runs.map((r) => r.processes)),
      allVisibleMs: runs.map((r) => Math.round(r.visibleMs)),
      allFirstRecordMs: runs.map((r) => Math.round(r.recordMs)),
      allRssMiB: runs.map((r) => round(r.rss / 1024)),
    };
  }
  const loads = Object.values(results).flat().map((r) => r.load);
  const webkitVariables = Object.keys(process.env).filter((k) => k.startsWith('WEBKIT_'));
  // One line per list, so every round's values stay readable.
  console.log(JSON.stringify(summary, null, 2).replace(/\[\s+([^\]]*?)\s+\]/g, (_, xs) => `[${xs.split(/,\s+/).join(', ')}]`));
  console.log(`rounds: ${ROUNDS} of each, taking turns; render mode (floor): ${results.floor[0].mode ?? 'unknown'}` +
              `; WEBKIT_* set: ${webkitVariables.length ? webkitVariables.map((k) => `${k}=${process.env[k]}`).join(' ') : 'none'}`);
  console.log(`load (1 min) over ${cpus().length} cores: ${loadAtStart[0].toFixed(1)} at start, ` +
              `median ${median(loads).toFixed(1)} (${Math.min(...loads).toFixed(1)}–${Math.max(...loads).toFixed(1)}) ` +
              `during, ${loadAtEnd[0].toFixed(1)} at end`);
  // Besides the ratio of the two medians, the median of each round's own ratio: the starts
  // of a round ran back to back, so a swing in the shared machine's load mostly cancels out
  // of it. The difference is the median of the rounds' own differences.
  const verdict = (x) => (x <= TARGET ? 'met' : 'NOT met');
  const compare = (over, what, key, targeted, unit) => {
    const a = results.app, b = results[over];
    const ofMedians = median(a.map((r) => r[key])) / median(b.map((r) => r[key]));
    const paired = median(a.map((r, i) => r[key] / b[i][key]));
    const scale = unit === 'MiB' ? 1 / 1024 : 1;
    const difference = median(a.map((r, i) => (r[key] - b[i][key]) * scale));
    const target = targeted ? `  (target ≤ ${TARGET}: ${verdict(ofMedians)}; paired: ${verdict(paired)})` : '';
    console.log(`ratio app/${over}, ${what}: ${ofMedians.toFixed(3)} of medians, ${paired.toFixed(3)} median of rounds, ` +
                `${difference >= 0 ? '+' : ''}${difference.toFixed(unit === 'MiB' ? 1 : 0)} ${unit} paired${target}`);
  };
  compare('floor', 'connect screen visible', 'visibleMs', true, 'ms');
  compare('floor', 'first log record', 'recordMs', false, 'ms');
  compare('floor', 'RSS with web processes', 'rss', false, 'MiB');
  if (shellFloor) {
    // The same page in both: what is left is the shell's own cost.
    compare('shell floor', 'connect screen visible', 'visibleMs', false, 'ms');
    compare('shell floor', 'first log record', 'recordMs', false, 'ms');
    compare('shell floor', 'RSS with web processes', 'rss', true, 'MiB');
  }
} finally {
  await xvfb.stop();
}
