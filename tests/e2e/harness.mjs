// What every end-to-end file needs: seeded Firestore and Auth emulators, demo credential
// files, an X server, WebKitWebDriver, and the real application (automation build) that
// starts the real sidecar itself. Each file gets folders of its own for XDG data, config and
// cache, so the application's accounts file and local storage never touch the user's.
//
//   const h = await setup('browser');     // emulators seeded, Xvfb + driver up
//   const s = await h.startApp();         // a session on a fresh application process
//   await connectFirst(s, h.accounts.primary);  // first connection through the connect screen
//   await h.shot(s, 'dashboard');         // tests/e2e/artifacts/browser-dashboard.png
//   await h.quitApp();                    // ends the application and waits until it has gone
//                                         // (its sidecar stays, as designed)
//   await h.teardown();

import { mkdtemp, mkdir, rm, readFile } from 'node:fs/promises';
import { existsSync, readlinkSync, realpathSync } from 'node:fs';
import { tmpdir, homedir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import { startXvfb, startDriver, waitGone } from '../support/webdriver.mjs';
import { appDialogs } from '../support/app-dialogs.mjs';
import { seedFirestore, seedAuth } from '../support/seed.mjs';
import { writeServiceAccount } from '../support/service-account.mjs';

const run = promisify(execFile);
const here = dirname(fileURLToPath(import.meta.url));
const root = resolve(here, '../..');

export const PRIMARY = 'demo-quorvanta';
export const SECOND = 'demo-quorvanta-two';
export const SIDECAR_PORT = 45565;
export const PAGE_URL = 'quorvanta://localhost/index.html';
// A time zone away from UTC, so that local date-time texts differ from the stored instants.
export const TIME_ZONE = 'America/New_York';

export const appBinary = () =>
  process.env.QUORVANTA_APP || join(root, 'build-e2e', 'bin', 'quorvanta');
export const artifactsDir = () => process.env.QUORVANTA_E2E_ARTIFACTS || join(here, 'artifacts');

// The sidecar outlives the application by design; end it when it is this build's own.
async function stopSidecar() {
  const server = join(dirname(appBinary()), 'server');
  let pids = [];
  try {
    const { stdout } = await run('lsof', ['-t', '-a', `-iTCP:${SIDECAR_PORT}`, '-sTCP:LISTEN'], { timeout: 10000 });
    pids = stdout.split(/\s+/).filter(Boolean).map(Number);
  } catch { /* nothing listens */ }
  let want;
  try { want = realpathSync(server); } catch { return; }
  const killed = [];
  for (const pid of pids) {
    let exe;
    try { exe = readlinkSync(`/proc/${pid}/exe`); } catch { continue; }
    if (exe === want) {
      try { process.kill(pid, 'SIGKILL'); } catch { /* gone */ }
      killed.push({ pid, name: 'server' });
    }
  }
  await waitGone(killed, { what: 'the sidecar after SIGKILL' });
}

export async function setup(name) {
  const tmp = await mkdtemp(join(tmpdir(), `quorvanta-e2e-${name}-`));
  const xdg = {
    XDG_DATA_HOME: join(tmp, 'data'),
    XDG_CONFIG_HOME: join(tmp, 'config'),
    XDG_CACHE_HOME: join(tmp, 'cache'),
    XDG_STATE_HOME: join(tmp, 'state'),
    XDG_RUNTIME_DIR: join(tmp, 'runtime'),
  };
  for (const d of Object.values(xdg)) await mkdir(d, { recursive: true, mode: 0o700 });
  await mkdir(join(tmp, 'exports'), { recursive: true });
  await mkdir(join(tmp, 'dialogs'), { recursive: true });
  const binary = appBinary();
  if (!existsSync(binary)) throw new Error(`the application ${binary} is missing (build with -DQUORVANTA_AUTOMATION=ON)`);

  const h = {
    name, tmp, xdg, binary, session: null, xvfb: null, driver: null, exportPath: join(tmp, 'exports', 'export-out'),
    // The application's alerts and confirms, answered as a user would press their buttons.
    dialogs: appDialogs(join(tmp, 'dialogs')),
  };
  const cleanups = [];
  h.teardown = async () => {
    await h.quitApp?.();
    await stopSidecar();
    // Every clean-up runs; one that failed (a process that would not end) then fails the suite.
    const failures = [];
    for (const c of cleanups.reverse()) { try { await c(); } catch (e) { failures.push(e); } }
    if (!process.env.QUORVANTA_E2E_KEEP) await rm(tmp, { recursive: true, force: true });
    if (failures.length > 0) throw new Error(`teardown: ${failures.map((e) => e.message).join('; ')}`);
  };

  try {
    // Emulators: the cache of firebase-tools stays the user's, not the temp folder.
    const emu = join(tmp, 'emulators');
    const cache = process.env.QUORVANTA_CACHE || join(process.env.XDG_CACHE_HOME || join(homedir(), '.cache'), 'quorvanta');
    const script = join(root, 'tests/support/firebase-emulators.sh');
    cleanups.push(() => run('bash', [script, 'stop', emu], { timeout: 30000 }));
    const { stdout } = await run('bash', [script, 'start', emu], {
      timeout: 300000, env: { ...process.env, QUORVANTA_CACHE: cache, EMULATOR_PROJECT: PRIMARY },
    });
    h.emulators = Object.fromEntries(stdout.trim().split('\n').map((l) => l.split('=')));
    h.firestore = h.emulators.FIRESTORE_EMULATOR_HOST;
    h.auth = h.emulators.FIREBASE_AUTH_EMULATOR_HOST;
    for (const p of [PRIMARY, SECOND]) {
      await seedFirestore({ host: h.firestore, project: p });
      await seedAuth({ host: h.auth, project: p });
    }
    h.accounts = {
      primary: join(tmp, 'files', `${PRIMARY}.json`),
      second: join(tmp, 'files', `${SECOND}.json`),
      notJson: join(tmp, 'files', 'credentials.JSON'),
    };
    await writeServiceAccount(h.accounts.primary, PRIMARY);
    await writeServiceAccount(h.accounts.second, SECOND);
    await writeServiceAccount(h.accounts.notJson, PRIMARY);

    h.xvfb = await startXvfb();
    cleanups.push(() => h.xvfb.stop());
    await stopSidecar();
    h.driver = await startDriver({
      display: h.xvfb.display,
      env: {
        ...xdg,
        FIRESTORE_EMULATOR_HOST: h.firestore,
        FIREBASE_AUTH_EMULATOR_HOST: h.auth,
        TZ: TIME_ZONE,
        // The test build answers the save dialog with this path instead of showing it.
        QUORVANTA_AUTOMATION_SAVE_PATH: join(tmp, 'exports', 'export-out'),
        // ... and reports its alerts and confirms there, to be answered through h.dialogs.
        QUORVANTA_AUTOMATION_DIALOG_DIR: join(tmp, 'dialogs'),
        LANG: 'C.UTF-8',
        NO_AT_BRIDGE: '1',
        GTK_A11Y: 'none',
      },
    });
    cleanups.push(() => h.driver.stop());
  } catch (e) {
    await h.teardown().catch((failure) => { e.message += `; then ${failure.message}`; });
    throw e;
  }

  /** Starts the application in a new session and waits until the page has mounted. */
  h.startApp = async () => {
    // The sidecar outlives the application by design; everything else of it must be gone
    // when a session ends.
    const s = await h.driver.newSession({ binary: h.binary, lingering: [join(dirname(h.binary), 'server')] });
    h.session = s;
    s.defaultTimeout = 20000;
    await s.setTimeouts({ script: 60000, pageLoad: 60000, implicit: 0 });
    const url = await s.url().catch(() => '');
    if (!url.startsWith('quorvanta://')) await s.navigate(PAGE_URL);
    await s.waitUntil(() => s.execute('return !!document.getElementById("root")?.firstElementChild'), {
      message: 'the page to mount',
    });
    return s;
  };

  h.quitApp = async () => {
    if (!h.session) return;
    const s = h.session;
    h.session = null;
    await s.close();
  };

  /** Screenshot into the artifacts folder; never fails a test. */
  h.shot = async (s, label) => {
    // Without GPU compositing the driver's screenshot waits for the view's next paint, which a
    // still page never makes: a near-invisible pixel that changes keeps paints coming meanwhile.
    await s.execute(`
      const dot = document.createElement('div');
      dot.id = '__screenshot_nudge';
      dot.style.cssText = 'position:fixed;left:0;top:0;width:1px;height:1px;pointer-events:none;z-index:2147483647';
      document.documentElement.appendChild(dot);
      let on = false;
      window.__screenshotNudge = setInterval(() => { on = !on; dot.style.opacity = on ? '0.02' : '0.01'; }, 30);
    `).catch(() => {});
    try {
      await s.screenshot(join(artifactsDir(), `${name}-${label}.png`));
    } catch (e) {
      console.error(`screenshot ${label}: ${e.message}`);
    } finally {
      await s.execute(`clearInterval(window.__screenshotNudge); document.getElementById('__screenshot_nudge')?.remove();`).catch(() => {});
    }
  };

  // The accounts file sits in a folder named after the application identifier.
  h.accountsFilePath = async () => {
    const found = await run('find', [xdg.XDG_DATA_HOME, '-name', 'service_accounts.json'], { timeout: 10000 });
    return found.stdout.trim().split('\n').filter(Boolean)[0] ?? null;
  };
  h.accountsFile = async () => {
    const file = await h.accountsFilePath();
    return file ? JSON.parse(await readFile(file, 'utf8')) : null;
  };

  return h;
}

// --- Page helpers ----------------------------------------------------------------------------

/** The page's visible text, whitespace collapsed. */
export const bodyText = (s) => s.execute('return document.body.innerText.replace(/\\s+/g, " ")');

/** Waits until the page's visible text contains `text`. */
export const waitForText = (s, text, timeout = 20000) =>
  s.waitUntil(async () => (await bodyText(s)).includes(text), { timeout, message: `text "${text}"` });

/** Waits until `text` is no longer on the page. */
export const waitForNoText = (s, text, timeout = 20000) =>
  s.waitUntil(async () => !(await bodyText(s)).includes(text), { timeout, message: `no text "${text}"` });

/**
 * Clicks the innermost visible element whose text is exactly `text` (or the button holding it).
 * The click waits while a layer that is still moving (a dialog fading out, a menu closing)
 * covers it; anything else on top fails it at once, naming what is there.
 */
export async function clickText(s, text, { within = 'body', timeout = 20000 } = {}) {
  const el = await findText(s, text, within, timeout);
  await el.click();
  return el;
}

async function findText(s, text, within, timeout) {
  return s.waitUntil(() => s.execute(`
    const want = arguments[0];
    const scope = document.querySelector(arguments[1]) || document.body;
    const all = [...scope.querySelectorAll('*')].filter(e => {
      const t = (e.innerText ?? '').replace(/\\s+/g, ' ').trim();
      if (t !== want) return false;
      const r = e.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    });
    const inner = all.filter(e => !all.some(o => o !== e && e.contains(o)));
    const el = inner[0];
    return el ? (el.closest('button, a, [role=menuitem], [role=option], [role=button], label') || el) : null;
  `, text, within), { timeout, message: `clickable "${text}"` });
}

/**
 * The first element for `selector` that a user can reach. The connect screen drawn before
 * React's is inert and replaced a moment later; the driver would hand a file to its input all
 * the same, and the file would be lost with it.
 */
const waitForReachable = (s, selector) => s.waitUntil(async () => {
  for (const el of await s.findAll(selector)) {
    if (await s.execute('return !arguments[0].closest("[inert]")', el)) return el;
  }
  return null;
}, { message: `element ${selector} outside an inert part of the page` });

/** Hands a file to the first file input on the page, as the picker would. */
export async function pickFile(s, path) {
  const input = await waitForReachable(s, 'input[type=file]');
  await input.sendKeys(path);
}

/**
 * Drops a file on the element `target` (a selector) the way the web view delivers a drop:
 * dragenter, dragover and drop events carrying a DataTransfer with the file.
 */
export async function dropFile(s, path, target) {
  const el = await waitForReachable(s, target);
  const content = await readFile(path, 'utf8');
  const name = path.split('/').pop();
  await s.execute(`
    const [el, content, name] = arguments;
    const dt = new DataTransfer();
    dt.items.add(new File([content], name, { type: 'application/json' }));
    // After the script has returned: a drop that opens an alert must not hold up the driver.
    setTimeout(() => {
      for (const type of ['dragenter', 'dragover', 'drop']) {
        el.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
      }
    }, 0);
  `, el, content, name);
}

/** Connects a first project through the connect screen, and waits for the dashboard. */
export async function connectFirst(s, file) {
  await waitForText(s, 'Connect to Firebase', 60000);
  await pickFile(s, file);
  await waitForText(s, 'Projects', 60000);
}

/** Chooses the option of a <select> whose text or value is `want`, by clicking it. */
export async function selectOption(s, select, want) {
  const option = await s.execute(`
    return [...arguments[0].options].find(o => o.value === arguments[1] || o.text.trim() === arguments[1]) || null;
  `, select, want);
  if (!option) throw new Error(`no option ${want}`);
  await option.click();
  const value = await select.property('value');
  if (value !== (await option.property('value'))) {
    // Some builds of the web view's driver do not pick options by click; choose it as the
    // keyboard would, which fires the same change event.
    await select.sendKeys(await option.text());
  }
}

/** Replaces an input's text as a user would: focus, select all, type. */
export async function replaceText(s, input, text) {
  await input.click();
  await s.execute('arguments[0].select?.()', input);
  await s.typeKeys(text);
}

/** The table row that shows `documentId` in its first cell. */
export const rowOf = (s, documentId) =>
  s.waitFor(`//tr[td[1][normalize-space(.)='${documentId}']]`);

/**
 * Clicks an element where the pointer can reach it: an overlay scrollbar or a layer may cover
 * part of it, so the click goes to the lowest uncovered point on the element's vertical
 * centre line, at or above its middle. Fails at once, naming the cover, when there is none.
 */
export async function clickVisible(s, el) {
  const point = await s.uncoveredPoint(el, { scan: true });
  await s.pointer([
    { type: 'pointerMove', x: point.x, y: point.y, duration: 0 },
    { type: 'pointerDown', button: 0 },
    { type: 'pointerUp', button: 0 },
  ]);
}

/** Clicks the row whose first cell shows `documentId`. */
export async function clickRow(s, documentId) {
  await clickVisible(s, await s.waitFor(`//tr/td[1][normalize-space(.)='${documentId}']`));
}

/** The shown rows' document ids, in order. */
export const shownIds = (s) =>
  s.execute('return [...document.querySelectorAll("tbody tr")].map(r => r.cells[0]?.innerText.trim()).filter(Boolean)');
export { Key } from '../support/webdriver.mjs';
