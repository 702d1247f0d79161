// The real window under Xvfb, driven through WebKitWebDriver: the window, the packaged
// page, every command and plugin command through the bridge, and the origin check.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdir, mkdtemp, readFile, rm, writeFile, stat } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join, dirname } from 'node:path';
import { startXvfb, startDriver, Key } from '../support/webdriver.mjs';
import { appDialogs } from '../support/app-dialogs.mjs';

const APP = process.env.QUORVANTA_APP;
// The sidecar that start_server starts may outlive a session, as it does the application.
const SIDECAR = APP ? join(dirname(APP), 'server') : '';
const IDENTIFIER = 'dev.quorvanta.desktop';
const PAGE = 'quorvanta://localhost/index.html';

let xvfb, driver, session, home, savePath, dialogs;

// Calls a command with the bridge's wire form from inside the page and reports
// { ok, status, value } so the test sees exactly what the page's `invoke` would.
const CALL = `
  const [name, body, headers, done] = arguments;
  fetch('quorvanta://localhost/ipc/' + encodeURIComponent(name), {
    method: 'POST',
    headers: Object.assign({ 'Content-Type': 'application/json' }, headers || {}, { 'Quorvanta-Bridge': '1' }),
    body: typeof body === 'string' ? body : JSON.stringify(body),
  }).then(async (r) => {
    const text = await r.text();
    let value; try { value = JSON.parse(text); } catch { value = text; }
    done({ ok: r.ok, status: r.status, value });
  }, (e) => done({ ok: false, status: 0, value: String(e) }));`;

const call = (name, body = {}, headers = null) => session.executeAsync(CALL, name, body, headers);

async function openApp() {
  session = await driver.newSession({ binary: APP, lingering: [SIDECAR] });
  await session.navigate(PAGE);
  await session.waitUntil(() => session.execute('return document.getElementById("root")?.childElementCount > 0'), {
    timeout: 30000,
    message: 'the page mounts on #root',
  });
}

before(async () => {
  assert.ok(APP, 'QUORVANTA_APP names the application binary');
  home = await mkdtemp(join(tmpdir(), 'quorvanta-window-'));
  savePath = join(home, 'export.csv');
  dialogs = appDialogs(join(home, 'dialogs'));
  await mkdir(dialogs.dir);
  xvfb = await startXvfb();
  driver = await startDriver({
    display: xvfb.display,
    env: {
      HOME: home,
      XDG_DATA_HOME: join(home, 'data'),
      XDG_CACHE_HOME: join(home, 'cache'),
      XDG_CONFIG_HOME: join(home, 'config'),
      QUORVANTA_AUTOMATION_SAVE_PATH: savePath,
      QUORVANTA_AUTOMATION_DIALOG_DIR: dialogs.dir,
    },
  });
  await openApp();
});

after(async () => {
  try { await call('stop_server'); } catch { /* the app may be gone */ }
  await session?.close().catch(() => {});
  await driver?.stop();
  await xvfb?.stop();
  if (home) await rm(home, { recursive: true, force: true });
});

test('the window is "Quorvanta" at 800 by 600 and shows the packaged page', async () => {
  const rect = await session.windowRect();
  assert.equal(rect.width, 800);
  assert.equal(rect.height, 600);
  assert.deepEqual(await call('plugin:window|title'), { ok: true, status: 200, value: 'Quorvanta' });
  assert.equal(await session.url(), PAGE);
  const page = await session.execute(`return {
    secure: window.isSecureContext,
    uuid: typeof crypto.randomUUID === 'function',
    rootFont: getComputedStyle(document.documentElement).fontSize,
    globalShell: Object.keys(window).filter((k) => k.startsWith('__')).length,
    script: document.querySelector('script[type=module]').getAttribute('src'),
  }`);
  assert.equal(page.secure, true);
  assert.equal(page.uuid, true);
  assert.equal(page.rootFont, '14px');
  assert.equal(page.globalShell, 0);
  // Unknown paths answer with the page entry; the script is served as a script.
  const served = await session.executeAsync(`const done = arguments[0];
    Promise.all([fetch('/no/such/page'), fetch(${JSON.stringify('')} + document.querySelector('script[type=module]').src)])
      .then(async ([missing, script]) => done({ missing: (await missing.text()).includes('id="root"'),
        type: script.headers.get('content-type') }));`);
  assert.deepEqual(served, { missing: true, type: 'text/javascript' });
});

test('the connect screen drawn before the page script takes no click, focus or drop', async () => {
  // The screen as the build put it into index.html, shown as the start-up script shows it,
  // alone in the window as it is until React replaces it.
  const zone = await session.executeAsync(`const done = arguments[0];
    fetch('/index.html').then((r) => r.text()).then((html) => {
      const copy = document.importNode(new DOMParser().parseFromString(html, 'text/html').getElementById('first-start'), true);
      copy.id = 'first-start-copy';
      copy.hidden = false;
      document.getElementById('root').hidden = true;
      document.body.append(copy);
      window.__copyTook = [];
      for (const type of ['pointerdown', 'click', 'focusin']) {
        document.addEventListener(type, (event) => copy.contains(event.target) && window.__copyTook.push(type), true);
      }
      const r = copy.querySelector('[role="button"]').getBoundingClientRect();
      const x = Math.round(r.left + r.width / 2), y = Math.round(r.top + r.height / 2);
      done({ x, y, text: copy.innerText.includes('Click to upload'), hit: copy.contains(document.elementFromPoint(x, y)) });
    });`);
  try {
    assert.equal(zone.text, true, 'the built page holds the connect screen');
    await session.pointer([
      { type: 'pointerMove', x: zone.x, y: zone.y, duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerUp', button: 0 },
    ]);
    for (let i = 0; i < 4; i += 1) await session.typeKeys(Key.TAB);
    await session.execute('document.querySelector("#first-start-copy [tabindex]").focus()');
    // A dropped file goes, as a click does, to what the pointer is over.
    const took = await session.execute('return window.__copyTook');
    assert.deepEqual({ underPointer: zone.hit, took }, { underPointer: false, took: [] }, 'the copy took input');
  } finally {
    await session.execute(`document.getElementById('first-start-copy')?.remove();
      document.getElementById('root').hidden = false;`);
  }
});

test('the folders of a real start are owner-only', async () => {
  // The order of a first start: the web view's folder at start-up, the log's when the
  // page logs, and only then the store's file.
  const data = join(home, 'data', IDENTIFIER);
  assert.deepEqual(await call('plugin:log|log', { level: 3, message: 'first record' }), { ok: true, status: 200, value: null });
  const account = { project_id: 'modes', private_key_id: 'k', private_key: 'key', client_email: 'e@x' };
  assert.deepEqual(await call('store_service_account', { serviceAccount: account }), { ok: true, status: 200, value: null });
  const modes = {};
  for (const path of [data, join(data, 'logs'), join(data, 'webview'), join(home, 'cache', IDENTIFIER)]) {
    modes[path] = (await stat(path)).mode & 0o777;
  }
  assert.deepEqual(Object.values(modes), [0o700, 0o700, 0o700, 0o700], JSON.stringify(modes));
  assert.equal((await stat(join(data, 'service_accounts.json'))).mode & 0o777, 0o600);
  assert.deepEqual(await call('clear_service_account'), { ok: true, status: 200, value: null });
});

test('the eight commands answer through the bridge', async () => {
  assert.deepEqual(await call('load_service_accounts'), { ok: true, status: 200, value: {} });
  assert.deepEqual(await call('clear_service_account'), { ok: true, status: 200, value: null });
  assert.deepEqual(await call('store_service_account', {}), {
    ok: false,
    status: 400,
    value: 'invalid args `serviceAccount` for command `store_service_account`: command store_service_account missing required key serviceAccount',
  });
  const add = await call('add_service_account', { serviceAccount: null });
  assert.equal(add.ok, false);
  assert.equal(typeof add.value, 'string');
  const remove = await call('remove_project', { projectId: 5 });
  assert.equal(remove.ok, false);
  assert.match(remove.value, /^invalid args `projectId` for command `remove_project`: invalid type: /);
  assert.deepEqual(await call('start_server'), { ok: true, status: 200, value: null });
  const init = await call('initialize_firebase', { serviceAccount: { project_id: 'x' } });
  assert.equal(init.ok, false);
  assert.equal(typeof init.value, 'string');
  assert.deepEqual(await call('stop_server', { ignored: true }), { ok: true, status: 200, value: null });
  for (const name of ['Stop_server', 'stop_server ', 'stop_serve']) {
    assert.deepEqual(await call(name), { ok: false, status: 400, value: `Command ${name} not found` });
  }
});

test('the three plugin commands work and the grants refuse the rest', async () => {
  assert.deepEqual(await call('plugin:log|log', { level: 4, message: 'window suite record' }), {
    ok: true, status: 200, value: null,
  });
  const logFile = join(home, 'data', IDENTIFIER, 'logs', 'Quorvanta.log');
  assert.match(await readFile(logFile, 'utf8'),
    /^\[\d{4}-\d\d-\d\d\]\[\d\d:\d\d:\d\d\]\[webview\]\[WARN\] window suite record$/m);
  assert.equal((await stat(logFile)).mode & 0o777, 0o600);

  const write = (path, text) => call('plugin:fs|write_text_file', text,
    { 'Content-Type': 'application/octet-stream', path: encodeURIComponent(path) });
  const refused = await write(join(home, 'data', IDENTIFIER, 'sneaky.txt'), 'x');
  assert.equal(refused.ok, false);
  assert.match(refused.value, /^forbidden path: /);

  const saved = await call('plugin:dialog|save', { options: { defaultPath: 'people_x.csv', filters: [{ name: 'CSV File', extensions: ['csv'] }] } });
  assert.deepEqual(saved, { ok: true, status: 200, value: savePath });
  for (const text of ['a,b\n1,2\n', 'é,ü\n']) {
    assert.deepEqual(await write(savePath, text), { ok: true, status: 200, value: null });
    assert.equal(await readFile(savePath, 'utf8'), text);
  }

  for (const name of ['plugin:shell|execute', 'plugin:shell|kill', 'plugin:fs|remove', 'plugin:window|close']) {
    const r = await call(name);
    assert.equal(r.status, 403, name);
    assert.equal(typeof r.value, 'string');
  }
  const fileUrl = await call('plugin:opener|open_url', { url: 'file:///etc/passwd' });
  assert.equal(fileUrl.ok, false);
});

test('a page of another origin cannot use the bridge or stay in the view', async () => {
  // A sandboxed frame has an opaque origin. A cors request from it carries "Origin: null";
  // a no-cors one carries no Origin at all and only plain headers.
  const framed = await session.executeAsync(`const done = arguments[0];
    const frame = document.createElement('iframe');
    frame.sandbox = 'allow-scripts';
    frame.srcdoc = '<script>' +
      'const body = JSON.stringify({ serviceAccount: { project_id: "framed", private_key_id: "k", private_key: "key", client_email: "e" } });' +
      'const send = (mode) => fetch("quorvanta://localhost/ipc/store_service_account", { method: "POST", mode, body })' +
      '  .then((r) => r.status, (e) => String(e));' +
      'Promise.all([send("cors"), send("no-cors")]).then((statuses) => parent.postMessage(statuses, "*"));' +
      '<\\/script>';
    window.addEventListener('message', (e) => { frame.remove(); done(e.data); }, { once: true });
    document.body.appendChild(frame);`);
  assert.notEqual(framed[0], 200, JSON.stringify(framed));
  // Whatever the frame saw, nothing may have been stored.
  const loaded = await call('load_service_accounts');
  assert.equal(loaded.ok, true);
  assert.equal(loaded.value.framed, undefined, JSON.stringify(loaded.value));
  const file = await readFile(join(home, 'data', IDENTIFIER, 'service_accounts.json'), 'utf8').catch(() => '');
  assert.doesNotMatch(file, /framed/);

  // The view never leaves our page for another origin or about:blank, and about:srcdoc,
  // which cannot be refused before it shows, is replaced by our page again.
  for (const [target, replaced] of [['https://example.invalid/', false], ['about:blank', false], ['about:srcdoc', true]]) {
    // The script answers once the navigation has started, so its policy question reaches the
    // shell ahead of the answer. A kept page is proven by a navigation started after it: a
    // hidden frame of ours, decided by the shell after it, loads only while the page stays (a
    // navigation let through unloads the page first, and the script never answers).
    const settled = await session.executeAsync(`const [url, kept, done] = arguments;
      window.__samePage = true;
      location.href = url;
      setTimeout(() => {
        if (!kept) return done(true);
        const frame = document.createElement('iframe');
        frame.style.display = 'none';
        frame.onload = () => { frame.remove(); done(true); };
        frame.src = 'quorvanta://localhost/icon.svg';
        document.body.appendChild(frame);
      }, 0);`, target, !replaced).catch((e) => e.message);
    assert.equal(settled, true, `our page kept after ${target}`);
    await session.waitUntil(async () => (await session.url()) === PAGE &&
      session.execute(`return document.getElementById("root")?.childElementCount > 0 &&
        (window.__samePage === true) === arguments[0]`, !replaced),
      { timeout: 15000, message: `our page ${replaced ? 'loaded again' : 'kept'} after ${target}` });
  }
});

test('a file name from the save dialog that is not UTF-8 is refused with a message', async () => {
  // Linux file names are bytes; node cannot put such a name in an environment, sh can.
  const wrapper = join(home, 'app-latin1-name.sh');
  await writeFile(wrapper, `#!/bin/sh
export QUORVANTA_AUTOMATION_SAVE_PATH="$(printf '%s/caf\\351.csv' "$HOME")"
exec ${JSON.stringify(APP)} "$@"
`, { mode: 0o755 });
  await session.close();
  session = await driver.newSession({ binary: wrapper, lingering: [SIDECAR] });
  try {
    await session.navigate(PAGE);
    const saved = await call('plugin:dialog|save', { options: { defaultPath: 'x.csv' } });
    assert.equal(saved.ok, false, JSON.stringify(saved));
    assert.equal(saved.value, `The file name ${home}/caf\uFFFD.csv is not valid UTF-8; choose a name without such characters`);
    // The shell is still there and answers.
    assert.deepEqual(await call('plugin:window|title'), { ok: true, status: 200, value: 'Quorvanta' });
  } finally {
    await session.close();
    await openApp();
  }
});

test('the page\'s alerts and confirms are the application\'s own dialogs, modal on its window', async () => {
  // alert() and confirm() hold the page's script until they are answered, so they run after
  // the driver's script has returned.
  await session.execute(`window.__answers = [];
    setTimeout(() => {
      alert('Please upload a JSON file');
      window.__answers.push(confirm('Replace it with this copy?'), confirm('Replace it with this copy?'));
    }, 0);`);
  const seen = ({ title, text, buttons, default: byDefault, modal, transientFor }) =>
    ({ title, text, buttons, default: byDefault, modal, transientFor });
  const own = { title: 'Quorvanta', modal: true, transientFor: 'main' };
  const alert = await dialogs.next();
  assert.deepEqual(seen(alert), { ...own, text: 'Please upload a JSON file', buttons: ['OK'], default: 'OK' });
  await dialogs.press(alert, 'OK');
  const confirm = await dialogs.next();
  // Every confirm the page asks replaces or deletes: Enter must not say yes.
  assert.deepEqual(seen(confirm), { ...own, text: 'Replace it with this copy?', buttons: ['Cancel', 'OK'], default: 'Cancel' });
  await dialogs.press(confirm, 'Cancel');
  await dialogs.press(await dialogs.next(), 'OK');
  await session.waitUntil(() => session.execute('return window.__answers.length === 2'), { message: 'both answers' });
  assert.deepEqual(await session.execute('return window.__answers'), [false, true]);
});

test('an alert or confirm of any length keeps its text and buttons on screen, and Enter never says yes', async () => {
  const window = await session.windowRect();
  const replace = (id) => ({ prefix: 'A document with the ID "', unit: id, times: 1, suffix: '" already exists. Replace it with this copy?' });
  const cases = [
    // The demo's id of 1,500 bytes, with no place to break a line.
    { what: 'a copy onto an id of 1,500 bytes', kind: 'confirm', ...replace('\u00e9'.repeat(750)) },
    { what: 'a copy onto an id of 200 characters', kind: 'confirm', ...replace('x'.repeat(200)) },
    { what: 'three hundred lines', kind: 'confirm', prefix: '', unit: 'A line of a long text with some words in it\n', times: 300, suffix: 'last' },
    // Three-byte characters, so that a cut inside one would show as U+FFFD in the report.
    { what: 'two megabytes', kind: 'alert', prefix: 'start ', unit: '\u20acy', times: 2 ** 20, suffix: ' end' },
  ];
  // What a box shows of a text: longer than 2,000 characters, its first 1,400 and last 500.
  const shownOf = (text) => {
    const chars = [...text];
    if (chars.length <= 2000) return text;
    const leftOut = (chars.length - 1900).toLocaleString('en-US');
    return `${chars.slice(0, 1400).join('')}\n\n\u2026 ${leftOut} characters left out \u2026\n\n${chars.slice(-500).join('')}`;
  };
  const inside = (inner, outer) => inner.width > 0 && inner.height > 0 && inner.x >= outer.x && inner.y >= outer.y &&
    inner.x + inner.width <= outer.x + outer.width && inner.y + inner.height <= outer.y + outer.height;
  for (const c of cases) {
    const text = c.prefix + c.unit.repeat(c.times) + c.suffix;
    await session.execute(`const [c] = arguments;
      window.__answer = 'waiting';
      setTimeout(() => { window.__answer = window[c.kind](c.prefix + c.unit.repeat(c.times) + c.suffix); }, 0);`, c);
    const shown = await dialogs.next();
    const { screen, box, text: textArea, textScrolls, buttons } = shown.geometry;
    assert.equal(shown.text, shownOf(text), c.what);
    assert.ok(inside(box, screen), `${c.what}: the box ${JSON.stringify(box)} lies on the screen ${JSON.stringify(screen)}`);
    assert.ok(box.width <= window.width, `${c.what}: the box is ${box.width} px wide, the window ${window.width}`);
    assert.ok(inside(textArea, box), `${c.what}: the text ${JSON.stringify(textArea)} lies in the box ${JSON.stringify(box)}`);
    assert.equal(buttons.length, shown.buttons.length);
    for (const button of buttons) {
      assert.ok(inside(button, box), `${c.what}: a button ${JSON.stringify(button)} lies in the box ${JSON.stringify(box)}`);
      assert.ok(button.y >= textArea.y + textArea.height, `${c.what}: a button lies below the text`);
    }
    // Only what is taller than the box can show is scrolled; the 1,500-byte id fits whole.
    assert.equal(textScrolls, c.times > 1, c.what);
    assert.equal(shown.default, c.kind === 'confirm' ? 'Cancel' : 'OK', c.what);
    await dialogs.pressKey(shown, 'Return');
    await session.waitUntil(() => session.execute('return window.__answer !== "waiting"'), { message: `${c.what} answered` });
    assert.equal(await session.execute('return window.__answer'), c.kind === 'confirm' ? false : null, c.what);
  }
});

test('local storage survives a restart', async () => {
  await session.execute('localStorage.setItem("quorvanta_probe", "kept")');
  await session.close();
  await openApp();
  assert.equal(await session.execute('return localStorage.getItem("quorvanta_probe")'), 'kept');
});
