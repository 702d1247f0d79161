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
//   await el.text();  await el.attribute('class');  await el.property('value');
//   await el.displayed();  await el.enabled();  await el.find(sel);  await el.findAll(sel);
//   await s.execute('return document.title', ...args); // sync; elements pass as arguments
//   await s.executeAsync('arguments[arguments.length-1](42)');
//   await s.hover(el);  await s.pointer([{ type: 'pointerMove', x, y }, { type: 'pointerDown', button: 0 }, ...]);
//   await s.keys(Key.CONTROL, 'p');        // one chord through the actions API, released after
//   await s.typeKeys('hello');             // plain key presses to the focused element
//   await s.alertText();  await s.acceptAlert();  await s.dismissAlert();   // null / throws
//   await s.windowRect();  await s.setWindowRect({ width, height });
//   await s.screenshot('/path/file.png'); // writes the PNG, returns the path
//   await s.waitUntil(async () => cond, { timeout, interval, message });
//   await s.close();                       // deletes the session; the driver ends the app
//   await driver.stop();  await xvfb.stop();
//
// Every HTTP call and every process start and stop is bounded in time; failures throw
// WebDriverError with the driver's `error` code (for example 'no such element').

import { spawn } from 'node:child_process';
import { once } from 'node:events';
import { createServer } from 'node:net';
import { writeFile, mkdir } from 'node:fs/promises';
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

/** A loopback TCP port that nothing listens on at the moment of asking. */
export async function freePort() {
  const srv = createServer();
  srv.listen(0, '127.0.0.1');
  await once(srv, 'listening');
  const { port } = srv.address();
  srv.close();
  await once(srv, 'close');
  return port;
}

// Ends a child: SIGTERM, then SIGKILL once `graceMs` has gone by; resolves when it has exited.
async function stopChild(child, graceMs = 3000) {
  if (!child || child.exitCode !== null || child.signalCode !== null) return;
  const exited = once(child, 'exit');
  try { process.kill(-child.pid, 'SIGTERM'); } catch { child.kill('SIGTERM'); }
  const timer = setTimeout(() => {
    try { process.kill(-child.pid, 'SIGKILL'); } catch { child.kill('SIGKILL'); }
  }, graceMs);
  await Promise.race([exited, sleep(graceMs + 2000)]);
  clearTimeout(timer);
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
 * /status answers.
 */
export async function startDriver({ display, env = {}, timeoutMs = 15000, executable = 'WebKitWebDriver' } = {}) {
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
  const spawnError = new Promise((_, reject) => {
    child.on('error', reject);
    child.on('exit', (code, sig) => reject(new Error(`${executable} exited (${code ?? sig}): ${out.text}`)));
  });
  spawnError.catch(() => {});
  const ready = (async () => {
    const deadline = Date.now() + timeoutMs;
    while (Date.now() < deadline) {
      try {
        const r = await fetch(`${url}/status`, { signal: AbortSignal.timeout(1000) });
        if (r.ok) return;
      } catch { /* not listening yet */ }
      await sleep(100);
    }
    throw new Error(`${executable} did not answer on ${url} within ${timeoutMs} ms: ${out.text}`);
  })();
  try {
    await Promise.race([ready, spawnError]);
  } catch (e) {
    await stopChild(child);
    throw e;
  }
  const driver = {
    url,
    port,
    process: child,
    log: () => out.text,
    stop: () => stopChild(child),
    /** Opens a session that launches `binary` with --automation and `args`. */
    async newSession({ binary, args = [], timeoutMs: sessionTimeout = 60000, capabilities = {} } = {}) {
      const caps = {
        capabilities: {
          alwaysMatch: {
            'webkitgtk:browserOptions': { binary, args: ['--automation', ...args] },
            ...capabilities,
          },
        },
      };
      const value = await request(url, 'POST', '/session', caps, sessionTimeout);
      return new Session(url, value.sessionId, value.capabilities);
    },
  };
  return driver;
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

  async close() {
    try { await this.cmd('DELETE', '', undefined, 20000); } catch { /* the app may be gone already */ }
  }
}

export class Element {
  constructor(session, id) {
    this.session = session;
    this.id = id;
  }
  cmd(method, path, body) { return this.session.cmd(method, `/element/${this.id}${path}`, body); }
  click() { return this.cmd('POST', '/click', {}); }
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
