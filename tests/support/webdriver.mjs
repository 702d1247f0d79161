// A small W3C WebDriver client for WebKitWebDriver, plus the X server and driver processes
// it needs, for suites run by Node's built-in test runner (`node --test`). Node 20, no packages.
//
//   import { startXvfb, startDriver, Key, WebDriverError } from '../support/webdriver.mjs';
//
//   const xvfb = await startXvfb();                  // { display: ':N', stop() }
//   const driver = await startDriver({ display: xvfb.display, env: { XDG_DATA_HOME: dir } });
//                                                     // { url, port, log(), stop() }
//   const s = await driver.newSession({ binary: '/path/to/bin/quorvanta' });
//       // capabilities: webkitgtk:browserOptions { binary, args: ['--automation', ...args] }
//       // The application inherits the driver's environment (DISPLAY, XDG_*, and `env`).
//   await s.navigate(url);  await s.url();  await s.title();
//   const el = await s.find('button.primary');          // CSS; s.find('//p', 'xpath')
//   const all = await s.findAll('li');                  // [] when none
//   const el2 = await s.waitFor('text=Connect');        // polls find() until it appears (timeout ms)
//       // Selector forms for find/findAll/waitFor: CSS by default, 'xpath://...' or a leading
//       // '/' or '(' for XPath, 'text=Exact text' for an element whose own text is that text.
//   await el.click();  await el.sendKeys('abc', Key.ENTER);  await el.clear();
//       // A click waits while a layer that is still moving (a transition or an animation
//       // running) covers the element, and fails at once, naming the cover, when one that
//       // stands still does.
//   await el.text();  await el.attribute('class');  await el.property('value');
//   await el.displayed();  await el.enabled();  await el.find(sel);  await el.findAll(sel);
//   await s.execute('return document.title', ...args); // sync; elements pass as arguments
//   await s.executeAsync('arguments[arguments.length-1](42)');
//   await s.hover(el);  await s.pointer([{ type: 'pointerMove', x, y }, { type: 'pointerDown', button: 0 }, ...]);
//   await s.uncoveredPoint(el, { scan: true });   // { x, y } the pointer reaches the element at
//   await s.wheel({ x, y, deltaX: 600 });  // resolves once the page got it and scrolling rests
//   await s.keys(Key.CONTROL, 'p');        // one chord through the actions API, released after
//   await s.typeKeys('hello');             // plain key presses to the focused element
//   await s.alertText();  await s.acceptAlert();  await s.dismissAlert();   // null / throws
//   await s.windowRect();  await s.setWindowRect({ width, height });
//   await s.screenshot('/path/file.png'); // writes the PNG, returns the path
//   await s.waitUntil(async () => cond, { timeout, interval, message });
//   await s.close();                       // deletes the session; resolves once the application
//       // and its web processes are gone (newSession's `lingering` names programs it may
//       // leave running, such as a service it starts for later runs)
//   await driver.stop();  await xvfb.stop();
//
// Every HTTP call and every process start and stop is bounded in time; failures throw
// WebDriverError with the driver's `error` code (for example 'no such element').

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { writeFile, mkdir } from 'node:fs/promises';
import { readFileSync, readdirSync, readlinkSync, realpathSync } from 'node:fs';
import { dirname } from 'node:path';

const ELEMENT = 'element-6066-11e4-a52e-4f735466cecf';

export const Key = Object.freeze({
  NULL: '\uE000', BACKSPACE: '\uE003', TAB: '\uE004', ENTER: '\uE007', SHIFT: '\uE008',
  CONTROL: '\uE009', ALT: '\uE00A', ESCAPE: '\uE00C', SPACE: '\uE00D', PAGE_UP: '\uE00E',
  PAGE_DOWN: '\uE00F', END: '\uE010', HOME: '\uE011', LEFT: '\uE012', UP: '\uE013',
  RIGHT: '\uE014', DOWN: '\uE015', DELETE: '\uE017', META: '\uE03D',
});

export class WebDriverError extends Error {
  constructor(message, code, data) {
    super(message);
    this.name = 'WebDriverError';
    this.code = code;
    this.data = data;
  }
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * A loopback TCP port that nothing listens on at the moment of asking. Another program may
 * take it before ours binds it: check with `listenerPids` that ours is the one listening.
 */
export async function freePort() {
  const srv = createServer();
  srv.listen(0, '127.0.0.1');
  await once(srv, 'listening');
  const { port } = srv.address();
  srv.close();
  await once(srv, 'close');
  return port;
}

// The fields of /proc/<pid>/stat after the command name: state, ppid, process group, session...
function procStat(pid) {
  const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return text.slice(text.lastIndexOf(')') + 2).split(' ');
}

const allPids = () => readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map(Number);

/** Whether a process exists and has not ended (a zombie has ended). */
export function running(pid) {
  try { return procStat(pid)[0] !== 'Z'; } catch { return false; }
}

/** The processes that listen on a loopback TCP port in this network namespace. */
export function listenerPids(port) {
  const inodes = new Set();
  for (const table of ['/proc/net/tcp', '/proc/net/tcp6']) {
    let text = '';
    try { text = readFileSync(table, 'utf8'); } catch { continue; }
    for (const line of text.split('\n').slice(1)) {
      const f = line.trim().split(/\s+/);
      // Field 3 is the state (0A: listening), field 9 the socket's inode.
      if (f.length > 9 && f[3] === '0A' && parseInt(f[1].split(':')[1], 16) === port) inodes.add(f[9]);
    }
  }
  const pids = [];
  if (inodes.size === 0) return pids;
  for (const pid of allPids()) {
    try {
      for (const fd of readdirSync(`/proc/${pid}/fd`)) {
        const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
        if (m && inodes.has(m[1])) { pids.push(pid); break; }
      }
    } catch { /* gone, or not ours to read */ }
  }
  return pids;
}

/** The running descendants of a process, as { pid, name, exe }. */
export function descendants(root) {
  const children = new Map();
  for (const pid of allPids()) {
    try {
      const [state, ppid] = procStat(pid);
      if (state === 'Z') continue;
      if (!children.has(+ppid)) children.set(+ppid, []);
      children.get(+ppid).push(pid);
    } catch { /* gone meanwhile */ }
  }
  const found = [];
  const walk = (pid) => {
    for (const child of children.get(pid) ?? []) {
      let exe = null;
      let name = '?';
      try { exe = readlinkSync(`/proc/${child}/exe`); } catch { /* not ours to read */ }
      try { name = readFileSync(`/proc/${child}/comm`, 'utf8').trim(); } catch { /* gone */ }
      found.push({ pid: child, name, exe });
      walk(child);
    }
  };
  walk(root);
  return found;
}

/** Resolves once every process of `list` has ended; throws naming those left at `timeoutMs`. */
export async function waitGone(list, { timeoutMs = 30000, what = 'processes' } = {}) {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const left = list.filter((p) => running(p.pid));
    if (left.length === 0) return;
    if (Date.now() > deadline) {
      throw new WebDriverError(`${what} still running after ${timeoutMs} ms: ${left.map((p) => `${p.name} (${p.pid})`).join(', ')}`, 'timeout');
    }
    await sleep(50);
  }
}

// Ends a child: SIGTERM, then SIGKILL once `graceMs` has gone by; resolves when it has exited.
// One that is still there `killedMs` after the SIGKILL throws, named, rather than being left
// behind unnoticed.
async function stopChild(child, { graceMs = 3000, killedMs = 5000 } = {}) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  const signal = (name) => {
    try { process.kill(-child.pid, name); } catch { child.kill(name); }
  };
  const exitWithin = async (ms) => {
    let timer;
    const late = new Promise((resolve) => { timer = setTimeout(resolve, ms, false); });
    try { return await Promise.race([exited.then(() => true), late]); } finally { clearTimeout(timer); }
  };
  signal('SIGTERM');
  if (await exitWithin(graceMs)) return;
  signal('SIGKILL');
  if (await exitWithin(killedMs)) return;
  throw new WebDriverError(`${child.spawnfile} (${child.pid}) has not exited ${killedMs} ms after SIGKILL`, 'timeout');
}

function keepTail(stream, store, max = 64 * 1024) {
  stream?.setEncoding('utf8');
  stream?.on('data', (chunk) => {
    store.text += chunk;
    if (store.text.length > max) store.text = store.text.slice(-max);
  });
}

/**
 * Starts Xvfb on a display number it picks itself (-displayfd), so parallel suites never
 * collide. Resolves to { display, stop() }.
 */
export async function startXvfb({ timeoutMs = 15000, screen = '1280x1024x24' } = {}) {
  const child = spawn('Xvfb', ['-displayfd', '3', '-screen', '0', screen, '-nolisten', 'tcp', '-noreset'], {
    stdio: ['ignore', 'ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const err = { text: '' };
  keepTail(child.stderr, err);
  const display = await new Promise((resolve, reject) => {
    let buf = '';
    const timer = setTimeout(() => reject(new Error(`Xvfb did not start within ${timeoutMs} ms: ${err.text}`)), timeoutMs);
    child.stdio[3].setEncoding('utf8');
    child.stdio[3].on('data', (d) => {
      buf += d;
      if (buf.includes('\n')) { clearTimeout(timer); resolve(`:${buf.trim()}`); }
    });
    child.on('error', (e) => { clearTimeout(timer); reject(e); });
    child.on('exit', (code, sig) => {
      clearTimeout(timer);
      reject(new Error(`Xvfb exited early (${code ?? sig}): ${err.text}`));
    });
  }).catch(async (e) => { await stopChild(child); throw e; });
  return { display, process: child, stop: () => stopChild(child) };
}

/**
 * Starts WebKitWebDriver on a free loopback port with `display` as DISPLAY and `env` added
 * to its environment (the browser binary inherits it). Resolves to a driver handle once
 * /status answers from the driver started here: should another program take the port first
 * (another suite's driver answers /status too), it starts again on another port.
 */
export async function startDriver({ display, env = {}, timeoutMs = 15000, executable = 'WebKitWebDriver' } = {}) {
  for (let attempt = 1; ; attempt += 1) {
    const started = await startDriverOnce({ display, env, timeoutMs, executable });
    if (started.driver) return started.driver;
    if (attempt === 5) throw new Error(`${executable} found no free port in five tries`);
  }
}

async function startDriverOnce({ display, env, timeoutMs, executable }) {
  const port = await freePort();
  const childEnv = { ...process.env, ...(display ? { DISPLAY: display } : {}), ...env };
  const child = spawn(executable, [`--port=${port}`, '--host=127.0.0.1'], {
    env: childEnv,
    stdio: ['ignore', 'pipe', 'pipe'],
    detached: true,
  });
  const out = { text: '' };
  keepTail(child.stdout, out);
  keepTail(child.stderr, out);
  const url = `http://127.0.0.1:${port}`;
  const exited = new Promise((resolve, reject) => {
    child.on('error', reject);
    child.on('exit', (code, sig) => resolve(`${executable} exited (${code ?? sig}): ${out.text}`));
  });
  exited.catch(() => {});
  const TAKEN = Symbol('taken');
  const ready = (async () => {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      const listeners = listenerPids(port);
      if (listeners.length > 0) {
        if (!listeners.includes(child.pid)) return TAKEN;
        try {
          const r = await fetch(`${url}/status`, { signal: AbortSignal.timeout(1000) });
          if (r.ok) return null;
        } catch { /* not answering yet */ }
      }
      await sleep(50);
    }
    throw new Error(`${executable} did not answer on ${url} within ${timeoutMs} ms: ${out.text}`);
  })();
  let outcome;
  try {
    outcome = await Promise.race([ready, exited.then((why) => ({ why }))]);
  } catch (e) {
    await stopChild(child);
    throw e;
  }
  if (outcome === TAKEN) {
    await stopChild(child);
    return {};
  }
  if (outcome?.why) {
    if (/Unable to listen|Address already in use/i.test(outcome.why)) return {};
    throw new Error(outcome.why);
  }
  const driver = {
    url,
    port,
    process: child,
    log: () => out.text,
    stop: () => stopChild(child),
    /**
     * Opens a session that launches `binary` with --automation and `args`. `lingering` lists
     * executables that the application starts and that may outlive it; closing the session
     * waits for every other process of the application to end.
     */
    async newSession({ binary, args = [], timeoutMs: sessionTimeout = 60000, capabilities = {}, lingering = [] } = {}) {
      const caps = {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
            ...capabilities,
          },
        },
      };
      const value = await request(url, 'POST', '/session', caps, sessionTimeout);
      const session = new Session(url, value.sessionId, value.capabilities);
      session.driverPid = child.pid;
      session.lingering = new Set(lingering.map((path) => { try { return realpathSync(path); } catch { return path; } }));
      return session;
    },
  };
  return { driver };
}

async function request(base, method, path, body, timeoutMs = 30000) {
  let res;
  try {
    res = await fetch(base + path, {
      method,
      headers: body === undefined ? {} : { 'content-type': 'application/json; charset=utf-8' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(timeoutMs),
    });
  } catch (e) {
    throw new WebDriverError(`${method} ${path}: ${e.message}`, e.name === 'TimeoutError' ? 'timeout' : 'transport');
  }
  const text = await res.text();
  let json;
  try { json = text ? JSON.parse(text) : {}; } catch {
    throw new WebDriverError(`${method} ${path}: HTTP ${res.status} ${text.slice(0, 200)}`, 'bad response');
  }
  const value = json.value;
  if (!res.ok || (value && typeof value === 'object' && typeof value.error === 'string')) {
    const code = value?.error ?? `http ${res.status}`;
    throw new WebDriverError(`${method} ${path}: ${code}: ${value?.message ?? text.slice(0, 200)}`, code, value?.data);
  }
  return value;
}

// 'xpath:…', '/…', './…', '(…' → XPath; 'text=…' → element whose own normalized text equals it; else CSS.
function locator(selector, using) {
  if (using) return { using: using === 'xpath' ? 'xpath' : using === 'css' ? 'css selector' : using, value: selector };
  if (selector.startsWith('xpath:')) return { using: 'xpath', value: selector.slice(6) };
  if (/^(\/|\(|\.\/)/.test(selector)) return { using: 'xpath', value: selector };
  if (selector.startsWith('text=')) {
    const t = selector.slice(5);
    const lit = t.includes("'") ? `concat('${t.split("'").join(`', "'", '`)}')` : `'${t}'`;
    return { using: 'xpath', value: `//*[normalize-space(.)=${lit} and not(*[normalize-space(.)=${lit}])]` };
  }
  return { using: 'css selector', value: selector };
}

// Turns elements inside script arguments into W3C element references, and back in results.
function wrapArg(a) {
  if (a instanceof Element) return { [ELEMENT]: a.id };
  if (Array.isArray(a)) return a.map(wrapArg);
  return a;
}

// Finds the point where the pointer reaches the element (`arguments[0]`): its in-view centre,
// as the driver's click takes it, or with `scan` the lowest point of its vertical centre line
// at or above its middle that nothing covers (an overlay scrollbar may cover the rest). While
// a cover is still moving (a transition or a finite animation runs on it or on one of its
// ancestors: a dialog fading out, a menu closing), it waits, up to `timeoutMs`; a cover that
// stands still for three looks in a row is the answer. Done with { x, y } or { cover } (or {}
// when the element shows nowhere in the window, which the driver's click reports itself).
const UNCOVERED_POINT = `
const [el, scan, timeoutMs, done] = arguments;
const target = /^(OPTION|OPTGROUP)$/.test(el.tagName) ? (el.closest('select, datalist') || el) : el;
const moving = (node) => {
  for (let n = node; n; n = n.parentElement) {
    if (n.getAnimations().some((a) => a.playState === 'running' && a.effect?.getComputedTiming().iterations !== Infinity)) return true;
  }
  return false;
};
const label = (e) => {
  let text = e.tagName.toLowerCase() + (e.id ? '#' + e.id : '');
  for (const a of ['role', 'aria-modal', 'aria-label', 'title', 'data-headlessui-state', 'data-closed', 'data-leave']) {
    if (e.hasAttribute(a)) text += '[' + a + '="' + e.getAttribute(a) + '"]';
  }
  const classes = typeof e.className === 'string' ? e.className.trim().split(/\\s+/).filter(Boolean) : [];
  if (classes.length) text += '.' + classes.slice(0, 8).join('.');
  return text;
};
const describe = (top) => {
  if (!top) return 'nothing: the point lies outside the window';
  let opacity = 1;
  for (let n = top; n; n = n.parentElement) opacity *= +getComputedStyle(n).opacity;
  const words = (top.innerText || '').replace(/\\s+/g, ' ').trim().slice(0, 60);
  let text = label(top) + ' (seen at opacity ' + Math.round(opacity * 100) / 100 + (words ? ', text "' + words + '"' : '') + ')';
  const layer = top.closest('[role=dialog], [role=menu], [role=listbox], [aria-modal], [data-headlessui-state], [id^="headlessui-"]');
  if (layer && layer !== top) text += ' inside ' + label(layer);
  return text;
};
const centre = () => {
  const r = target.getClientRects()[0];
  if (!r) return null;
  const left = Math.max(r.left, 0), right = Math.min(r.right, innerWidth);
  const top = Math.max(r.top, 0), bottom = Math.min(r.bottom, innerHeight);
  if (right <= left || bottom <= top) return null;
  return { x: Math.floor((left + right) / 2), y: Math.floor((top + bottom) / 2) };
};
if (scan) target.scrollIntoView({ block: 'center' });
else if (!centre()) target.scrollIntoView({ block: 'end', inline: 'nearest' });
const look = () => {
  const r = target.getBoundingClientRect();
  if (scan) {
    const x = Math.floor(r.left + Math.min(r.width / 2, 40));
    for (let y = Math.floor(r.top + r.height / 2); y > r.top; y -= 2) {
      if (target.contains(document.elementFromPoint(x, y))) return { point: { x, y } };
    }
    return { top: document.elementFromPoint(x, Math.floor(r.top + r.height / 2)) };
  }
  const c = centre();
  // Not shown, or out of reach of any scrolling: the driver's own answer says it best.
  if (!c) return { point: {} };
  const top = document.elementFromPoint(c.x, c.y);
  return target.contains(top) ? { point: c } : { top };
};
const deadline = performance.now() + timeoutMs;
let still = 0;
const next = (f) => {
  let ran = false;
  const once = () => { if (!ran) { ran = true; f(); } };
  requestAnimationFrame(once);
  setTimeout(once, 50);
};
const step = () => {
  const seen = look();
  if (seen.point) return done(seen.point);
  const isMoving = !!seen.top && moving(seen.top);
  still = isMoving ? 0 : still + 1;
  if (still >= 3) return done({ cover: describe(seen.top) });
  if (performance.now() > deadline) {
    return done({ cover: describe(seen.top) + (isMoving ? ', still moving after ' + timeoutMs + ' ms' : '') });
  }
  next(step);
};
step();
`;

// Waits for the page to take a wheel turn (armed by `ARM_WHEEL` before the turn is sent), then
// until scrolling has come to rest: no scroll position of the page or of any element that can
// scroll has changed for three frames in a row. Done with the number of scroll events seen.
const ARM_WHEEL = `
window.__wheelWatch = { wheels: 0, scrolls: 0 };
addEventListener('wheel', () => { window.__wheelWatch.wheels += 1; }, { capture: true, passive: true, once: true });
document.addEventListener('scroll', () => { window.__wheelWatch.scrolls += 1; }, { capture: true, passive: true });
`;
const WHEEL_AT_REST = `
const [timeoutMs, done] = arguments;
const watch = window.__wheelWatch;
const deadline = performance.now() + timeoutMs;
const scrollers = [document.scrollingElement, ...document.querySelectorAll('*')]
  .filter((e) => e && (e.scrollWidth > e.clientWidth || e.scrollHeight > e.clientHeight));
const positions = () => scrollers.map((e) => e.scrollLeft + ',' + e.scrollTop).join(' ') + ' ' + watch.scrolls;
let last = null, same = 0;
const step = () => {
  if (performance.now() > deadline) return done({ error: watch.wheels ? 'scrolling did not come to rest' : 'the page got no wheel event' });
  if (watch.wheels > 0) {
    const now = positions();
    same = now === last ? same + 1 : 0;
    last = now;
    if (same >= 3) return done({ scrolls: watch.scrolls });
  }
  requestAnimationFrame(step);
};
requestAnimationFrame(step);
`;

export class Session {
  constructor(base, id, capabilities) {
    this.base = base;
    this.id = id;
    this.capabilities = capabilities;
    this.defaultTimeout = 10000;
  }

  cmd(method, path, body, timeoutMs) {
    return request(this.base, method, `/session/${this.id}${path}`, body, timeoutMs);
  }

  unwrap(v) {
    if (v && typeof v === 'object') {
      if (typeof v[ELEMENT] === 'string') return new Element(this, v[ELEMENT]);
      if (Array.isArray(v)) return v.map((x) => this.unwrap(x));
    }
    return v;
  }

  navigate(url) { return this.cmd('POST', '/url', { url }, 60000); }
  url() { return this.cmd('GET', '/url'); }
  title() { return this.cmd('GET', '/title'); }
  refresh() { return this.cmd('POST', '/refresh', {}, 60000); }
  setTimeouts(t) { return this.cmd('POST', '/timeouts', t); }
  windowRect() { return this.cmd('GET', '/window/rect'); }
  setWindowRect(rect) { return this.cmd('POST', '/window/rect', rect); }
  pageSource() { return this.cmd('GET', '/source'); }

  async find(selector, using) {
    return new Element(this, (await this.cmd('POST', '/element', locator(selector, using)))[ELEMENT]);
  }

  async findAll(selector, using) {
    const list = await this.cmd('POST', '/elements', locator(selector, using));
    return list.map((v) => new Element(this, v[ELEMENT]));
  }

  /** Polls `find` until the element exists (and, with `visible`, is displayed). */
  async waitFor(selector, { timeout = this.defaultTimeout, visible = false, using } = {}) {
    let found = null;
    await this.waitUntil(async () => {
      const els = await this.findAll(selector, using);
      for (const el of els) {
        if (!visible || (await el.displayed())) { found = el; return true; }
      }
      return false;
    }, { timeout, message: `element ${selector}` });
    return found;
  }

  /** Polls `fn` until it returns a truthy value, which it resolves to. */
  async waitUntil(fn, { timeout = this.defaultTimeout, interval = 100, message = 'condition' } = {}) {
    const deadline = Date.now() + timeout;
    let last;
    for (;;) {
      try {
        const v = await fn();
        if (v) return v;
        last = undefined;
      } catch (e) {
        if (e instanceof WebDriverError && ['transport', 'invalid session id'].includes(e.code)) throw e;
        last = e;
      }
      if (Date.now() > deadline) {
        throw new WebDriverError(`timed out after ${timeout} ms waiting for ${message}${last ? `: ${last.message}` : ''}`, 'timeout');
      }
      await sleep(interval);
    }
  }

  async execute(script, ...args) {
    return this.unwrap(await this.cmd('POST', '/execute/sync', { script, args: args.map(wrapArg) }));
  }

  /** The script gets a callback as its last argument; the session's script timeout applies. */
  async executeAsync(script, ...args) {
    return this.unwrap(await this.cmd('POST', '/execute/async', { script, args: args.map(wrapArg) }, 120000));
  }

  /** Presses the keys down in order and releases them in reverse: one chord. */
  keys(...keys) {
    const actions = [
      ...keys.map((value) => ({ type: 'keyDown', value })),
      ...[...keys].reverse().map((value) => ({ type: 'keyUp', value })),
    ];
    return this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] })
      .finally(() => this.cmd('DELETE', '/actions').catch(() => {}));
  }

  /** Types each character of each text (or a Key) as its own press and release. */
  typeKeys(...texts) {
    const actions = [];
    for (const t of texts) for (const ch of t) actions.push({ type: 'keyDown', value: ch }, { type: 'keyUp', value: ch });
    return this.cmd('POST', '/actions', { actions: [{ type: 'key', id: 'keyboard', actions }] });
  }

  /**
   * Raw pointer actions (W3C), for hovers and drags: [{type:'pointerMove', x, y, origin}, ...];
   * an Element as `origin` measures x and y from its in-view centre.
   */
  pointer(actions) {
    const wrapped = actions.map((a) => (a.origin instanceof Element ? { ...a, origin: { [ELEMENT]: a.origin.id } } : a));
    return this.cmd('POST', '/actions', {
      actions: [{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' }, actions: wrapped }],
    }).finally(() => this.cmd('DELETE', '/actions').catch(() => {}));
  }

  /**
   * The point where the pointer reaches `el` (see UNCOVERED_POINT); throws 'element click
   * intercepted', naming what lies on top, when a cover that stands still hides it.
   */
  async uncoveredPoint(el, { scan = false, timeoutMs = 10000 } = {}) {
    const seen = await this.executeAsync(UNCOVERED_POINT, el, scan, timeoutMs);
    if (seen?.cover) throw new WebDriverError(`the element is covered by ${seen.cover}`, 'element click intercepted');
    return seen;
  }

  /**
   * Turns the wheel at a point of the window (viewport coordinates) and resolves once the
   * page has taken the turn and scrolling has come to rest, with { scrolls }: how many scroll
   * events it caused.
   */
  async wheel({ x, y, deltaX = 0, deltaY = 0, timeoutMs = 10000 }) {
    await this.execute(ARM_WHEEL);
    await this.cmd('POST', '/actions', {
      actions: [{ type: 'wheel', id: 'wheel', actions: [
        { type: 'scroll', x, y, deltaX, deltaY, duration: 0, origin: 'viewport' },
      ] }],
    }).finally(() => this.cmd('DELETE', '/actions').catch(() => {}));
    const rest = await this.executeAsync(WHEEL_AT_REST, timeoutMs);
    if (rest.error) throw new WebDriverError(`wheel at ${x},${y}: ${rest.error}`, 'timeout');
    return rest;
  }

  /** Moves the pointer onto the centre of an element (scrolled into view first). */
  async hover(el) {
    await this.execute('arguments[0].scrollIntoView({ block: "center", inline: "center" })', el);
    await this.pointer([{ type: 'pointerMove', origin: el, x: 0, y: 0, duration: 0 }]);
  }

  /** The open alert's or confirm's text, or null when none is open. */
  async alertText() {
    try { return await this.cmd('GET', '/alert/text'); } catch (e) {
      if (e.code === 'no such alert') return null;
      throw e;
    }
  }
  acceptAlert() { return this.cmd('POST', '/alert/accept', {}); }
  dismissAlert() { return this.cmd('POST', '/alert/dismiss', {}); }

  async screenshot(file) {
    const b64 = await this.cmd('GET', '/screenshot', undefined, 60000);
    await mkdir(dirname(file), { recursive: true });
    await writeFile(file, Buffer.from(b64, 'base64'));
    return file;
  }

  /**
   * Deletes the session, which ends the application, and resolves once it and its web
   * processes have gone: the next session's application must not meet their files (local
   * storage is written by the network process as it ends) or their windows.
   */
  async close() {
    const app = this.driverPid ? descendants(this.driverPid).filter((p) => !this.lingering?.has(p.exe)) : [];
    try { await this.cmd('DELETE', '', undefined, 20000); } catch { /* the app may be gone already */ }
    await waitGone(app, { what: 'the application\'s processes after the session ended' });
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  cmd(method, path, body) { return this.session.cmd(method, `/element/${this.id}${path}`, body); }
  /**
   * Clicks the element once no moving layer covers it; a cover that stands still, before or
   * during the click, fails it at once with what lies on top.
   */
  async click() {
    await this.session.uncoveredPoint(this);
    try {
      return await this.cmd('POST', '/click', {});
    } catch (e) {
      if (e.code === 'element click intercepted') {
        const onTop = await this.session.uncoveredPoint(this, { timeoutMs: 0 }).then(() => 'nothing now', (why) => why.message);
        e.message += ` (${onTop})`;
      }
      throw e;
    }
  }
  clear() { return this.cmd('POST', '/clear', {}); }
  sendKeys(...texts) { return this.cmd('POST', '/value', { text: texts.join('') }); }
  text() { return this.cmd('GET', '/text'); }
  attribute(name) { return this.cmd('GET', `/attribute/${encodeURIComponent(name)}`); }
  property(name) { return this.cmd('GET', `/property/${encodeURIComponent(name)}`); }
  css(name) { return this.cmd('GET', `/css/${encodeURIComponent(name)}`); }
  tagName() { return this.cmd('GET', '/name'); }
  rect() { return this.cmd('GET', '/rect'); }
  displayed() { return this.cmd('GET', '/displayed'); }
  enabled() { return this.cmd('GET', '/enabled'); }
  selected() { return this.cmd('GET', '/selected'); }
  async find(selector, using) {
    return new Element(this.session, (await this.cmd('POST', '/element', relative(locator(selector, using))))[ELEMENT]);
  }
  async findAll(selector, using) {
    const list = await this.cmd('POST', '/elements', relative(locator(selector, using)));
    return list.map((v) => new Element(this.session, v[ELEMENT]));
  }
}

// An XPath from an element starting with '//' would search the whole document.
function relative(loc) {
  return loc.using === 'xpath' && loc.value.startsWith('//') ? { ...loc, value: `.${loc.value}` } : loc;
}
