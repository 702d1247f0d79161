// A first-time user connects a project, sees its collections, adds and removes a second
// project, and finds the stored project again after quitting and starting the application.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { stat } from 'node:fs/promises';
import {
  setup, PRIMARY, SECOND, bodyText, waitForText, waitForNoText, clickText, pickFile, dropFile,
} from './harness.mjs';

describe('first connection and projects', () => {
  let h;
  let s;
  before(async () => {
    h = await setup('connect');
    s = await h.startApp();
  });
  after(async () => {
    if (s) await h.shot(s, 'last');
    await h?.teardown();
  });

  it('opens the window at 800 by 600 with the connect screen', async () => {
    const rect = await s.windowRect();
    assert.deepEqual([rect.width, rect.height], [800, 600]);
    await waitForText(s, 'Connect to Firebase', 60000);
    const text = await bodyText(s);
    for (const line of ['Click to upload', 'Service Account JSON file', 'To get your service account key:',
      'Go to Firebase Console', 'Open Project Settings', 'Navigate to Service Accounts tab',
      'Click "Generate New Private Key"']) {
      assert.ok(text.includes(line), `connect screen shows ${line}`);
    }
    await h.shot(s, 'connect-screen');
  });

  it('refuses a dropped file whose name does not end in .json with the alert only', async () => {
    await dropFile(s, h.accounts.notJson, 'text=Click to upload');
    const alert = await h.dialogs.next();
    assert.deepEqual([alert.title, alert.text, alert.buttons], ['Quorvanta', 'Please upload a JSON file', ['OK']]);
    await h.dialogs.press(alert, 'OK');
    await waitForText(s, 'Connect to Firebase');
    assert.equal(await h.accountsFile(), null);
  });

  it('connects the picked credential and lists its collections in the sidebar', async () => {
    await pickFile(s, h.accounts.primary);
    await waitForText(s, 'Select a collection to view its data', 60000);
    for (const c of ['products', 'suppliers', 'orders', 'kinds']) await waitForText(s, c);
    const text = await bodyText(s);
    assert.ok(text.includes('Projects'));
    assert.ok(text.includes(`ID: ${PRIMARY}`));
    assert.ok(text.includes('Auth Users'));
    await h.shot(s, 'dashboard');
  });

  it('keeps the credential in an owner-only accounts file', async () => {
    const accounts = await h.accountsFile();
    assert.deepEqual(Object.keys(accounts), [PRIMARY]);
    assert.equal(accounts[PRIMARY].project_id, PRIMARY);
    const mode = (await stat(await h.accountsFilePath())).mode & 0o777;
    assert.equal(mode, 0o600);
  });

  it('adds a second project from a file dropped on the add dialog', async () => {
    await (await s.find('button[title="Add Project"]')).click();
    await waitForText(s, 'Add Firebase Project');
    await dropFile(s, h.accounts.second, '[data-testid="add-drop-zone"]');
    await waitForNoText(s, 'Add Firebase Project', 30000);
    await waitForText(s, `ID: ${SECOND}`, 30000);
    const accounts = await h.accountsFile();
    assert.deepEqual(Object.keys(accounts).sort(), [PRIMARY, SECOND]);
  });

  it('refuses to add a project that is already registered', async () => {
    await (await s.find('button[title="Add Project"]')).click();
    await waitForText(s, 'Add Firebase Project');
    await pickFile(s, h.accounts.second);
    await waitForText(s, `Project '${SECOND}' already exists.`);
    await h.shot(s, 'add-project-exists');
    await clickText(s, 'Cancel');
    await waitForNoText(s, 'Add Firebase Project');
  });

  it('removes the second project after the confirmation', async () => {
    await openProjectActions(s, SECOND);
    await clickText(s, 'Remove Project');
    await waitForText(s, 'Are you sure you want to remove the project');
    assert.ok((await bodyText(s)).includes(`(${SECOND})? This action cannot be undone.`));
    await h.shot(s, 'remove-project');
    await clickText(s, 'Remove');
    await waitForNoText(s, `ID: ${SECOND}`, 30000);
    assert.deepEqual(Object.keys(await h.accountsFile()), [PRIMARY]);
  });

  it('resizes the sidebar by dragging its edge, within 200 to 600 pixels', async () => {
    const handle = await s.find('[data-testid="sidebar-resize-handle"]');
    const sidebarWidth = () => s.execute(
      'return Math.round(arguments[0].parentElement.getBoundingClientRect().width)', handle);
    assert.equal(await sidebarWidth(), 256);
    // The pointer actions may return before the page has handled their events: a drag has
    // ended once the page has seen its button go up, and every move before that then counts.
    const drag = async (moves) => {
      await s.execute(`window.__dragEnded = false;
        window.addEventListener('mouseup', () => { window.__dragEnded = true; }, { capture: true, once: true });`);
      const r = await handle.rect();
      const y = Math.round(r.y + r.height / 2);
      await s.pointer([
        { type: 'pointerMove', x: Math.round(r.x + r.width / 2), y, duration: 0 },
        { type: 'pointerDown', button: 0 },
        ...moves.map((x) => ({ type: 'pointerMove', x, y, duration: 100 })),
        { type: 'pointerUp', button: 0 },
      ]);
    };
    const settlesAt = async (width) => {
      let seen;
      await s.waitUntil(async () => {
        seen = { ended: await s.execute('return window.__dragEnded'), width: await sidebarWidth() };
        return seen.ended && seen.width === width;
      }, { message: `a sidebar ${width} px wide after the drag`, timeout: 5000 }).catch((e) => {
        e.message += `: ${JSON.stringify(seen)}`;
        throw e;
      });
    };
    await drag([400, 650]);
    await settlesAt(400);
    await drag([300]);
    await settlesAt(300);
  });

  it('shows the stored project again after quitting and starting the application', async () => {
    await h.quitApp();
    s = await h.startApp();
    await waitForText(s, `ID: ${PRIMARY}`, 60000);
    await waitForText(s, 'products');
    assert.ok(!(await bodyText(s)).includes(`ID: ${SECOND}`));
    await h.shot(s, 'restarted');
  });
});

// The actions button shows only under the pointer; hover the project's row, then click it.
async function openProjectActions(s, projectId) {
  const row = await s.waitFor(`//*[normalize-space(.)='ID: ${projectId}']/ancestor::*[.//button[@title='Project Actions']][1]`);
  const button = await row.find('button[title="Project Actions"]');
  const r = await row.rect();
  await s.pointer([{ type: 'pointerMove', x: Math.round(r.x + 20), y: Math.round(r.y + r.height / 2), duration: 50 }]);
  await button.click();
}
