// The Authentication users of a project: list, search by e-mail address and UID, edit the
// claims and the disabled flag in the real code editor, keep another admin's change made
// while the dialog is open, delete after the confirm box, and refresh with the keyboard.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import {
  setup, PRIMARY, Key, bodyText, waitForText, waitForNoText, clickText, connectFirst,
  selectOption, replaceText, clickVisible,
} from './harness.mjs';
import { lookupUser, listUserIds } from '../support/seed.mjs';

const ALL = ['user-alice', 'user-bob', 'user-carol', 'user-dave', 'user-erin'];

describe('Authentication users', () => {
  let h;
  let s;
  before(async () => {
    h = await setup('users');
    s = await h.startApp();
    await connectFirst(s, h.accounts.primary);
  });
  after(async () => {
    if (s) await h.shot(s, 'last');
    await h?.teardown();
  });

  const rowOfUser = (uid) => s.waitFor(`//tr[td[@title='${uid}']]`);
  // Another admin's write, straight to the Auth emulator.
  const updateAtEmulator = async (body) => {
    const r = await fetch(`http://${h.auth}/identitytoolkit.googleapis.com/v1/projects/${PRIMARY}/accounts:update`, {
      method: 'POST',
      headers: { authorization: 'Bearer owner', 'content-type': 'application/json' },
      body: JSON.stringify(body),
    });
    assert.equal(r.status, 200, await r.text());
  };

  /**
   * Whether an element can be seen as it stands: inside the window and on top at its middle,
   * so neither a scrolled-away area nor a layer hides it.
   */
  const seen = (el) => s.execute(`
    const el = arguments[0];
    const r = el.getBoundingClientRect();
    if (r.width === 0 || r.height === 0 || r.top < 0 || r.bottom > innerHeight) return false;
    return el.contains(document.elementFromPoint(r.left + Math.min(r.width / 2, 20), r.top + r.height / 2));
  `, el);

  /** Scrolls the dialog's scrolling area to its top (edge 'top') or its end, as a wheel would. */
  const scrollDialog = (edge) => s.execute(`
    const area = [...document.querySelectorAll('[aria-modal="true"] *')]
      .find((e) => getComputedStyle(e).overflowY === 'auto' && e.scrollHeight > e.clientHeight);
    if (!area) return false;
    area.scrollTop = arguments[0] === 'top' ? 0 : area.scrollHeight;
    return true;
  `, edge);

  const search = async (kind, text) => {
    await selectOption(s, await s.find('select[aria-label="Search by"]'), kind);
    await replaceText(s, await s.find('input[aria-label="Search"]'), text);
    await s.typeKeys(Key.ENTER);
  };

  it('lists the project\'s users with their badges', async () => {
    await clickText(s, 'Auth Users');
    await waitForText(s, '5 users', 30000);
    const text = await bodyText(s);
    for (const email of ['alice@example.com', 'bob@example.com', 'carol@example.com']) assert.ok(text.includes(email));
    assert.ok((await (await rowOfUser('user-carol')).text()).includes('Disabled'));
    assert.ok((await (await rowOfUser('user-alice')).text()).includes('Verified'));
    assert.ok((await (await rowOfUser('user-bob')).text()).includes('user-bob...'));
    await h.shot(s, 'users');
  });

  it('finds a user by e-mail address and by UID, and says when nobody matches', async () => {
    await search('email', '  bob@example.com ');
    await waitForText(s, '1 user');
    assert.match(await bodyText(s), /Search mode: Showing results for email " ?bob@example\.com ?"/);
    await search('email', 'nobody@example.com');
    await waitForText(s, 'No user found with this email');
    await search('uid', 'user-carol');
    await waitForText(s, 'carol@example.com');
    await h.shot(s, 'users-search');
    await clickText(s, 'Back to all users');
    await waitForText(s, '5 users');
  });

  it('edits the custom claims and the disabled flag and stores them', async () => {
    await clickVisible(s, await s.waitFor(`//tr/td[@title='user-bob']`));
    await waitForText(s, 'User ID: user-bob');
    const editor = await s.waitFor('.monaco-editor .view-lines', { timeout: 30000 });
    await waitForText(s, '"role": "editor"', 30000);
    const save = await s.find('//button[normalize-space(.)="Save"]');
    // A bare word is refused, and undo brings the last valid text back.
    await clickVisible(s, editor);
    await s.keys(Key.CONTROL, 'a');
    await s.typeKeys('oops');
    await waitForText(s, 'Invalid JSON format');
    assert.equal(await save.enabled(), false);
    // Why Save is disabled stays in view wherever the fields are scrolled, here in the
    // window's own 800 by 600.
    assert.deepEqual(await s.execute('return [innerWidth, innerHeight]'), [800, 600]);
    const reason = await s.find('//p[normalize-space(.)="Invalid JSON format"]');
    for (const edge of ['top', 'end']) {
      const scrolled = await scrollDialog(edge);
      await s.waitUntil(() => seen(reason), { timeout: 5000, message: `"Invalid JSON format" in view (fields scrolled to the ${edge}: ${scrolled})` });
      assert.equal(await seen(save), true, `Save in view with the fields scrolled to the ${edge}`);
      await h.shot(s, `edit-user-invalid-claims-${edge}`);
    }
    await s.keys(Key.CONTROL, 'z');
    await waitForNoText(s, 'Invalid JSON format');
    await waitForText(s, '"role": "editor"', 5000).catch(async (e) => {
      console.log('editor after undo:', await (await s.find('.monaco-editor .view-lines')).text());
      throw e;
    });
    assert.equal(await save.enabled(), true);
    await s.keys(Key.CONTROL, 'a');
    // The editor closes brackets and quotes as they are typed; what it added beyond the
    // typed text is removed the way a user would, by selecting to the line end and deleting.
    await s.typeKeys('{"role":"owner"}');
    await s.keys(Key.SHIFT, Key.END);
    await s.typeKeys(Key.DELETE);
    await waitForText(s, '"owner"');
    await waitForNoText(s, 'Invalid JSON format');
    await clickText(s, 'Account Disabled');
    await h.shot(s, 'edit-user');
    await save.click();
    await waitForNoText(s, 'Edit User');
    const user = await s.waitUntil(async () => {
      const u = await lookupUser(h.auth, PRIMARY, 'user-bob');
      return u?.disabled ? u : null;
    }, { message: 'bob disabled in the emulator' });
    assert.deepEqual(JSON.parse(user.customAttributes), { role: 'owner' });
    assert.equal(user.displayName, 'Bob Editor');
  });

  it('saves a new display name without undoing another admin\'s disable made while the dialog was open', async () => {
    await clickVisible(s, await s.waitFor(`//tr/td[@title='user-dave']`));
    await waitForText(s, 'User ID: user-dave');
    const disabled = await s.find('//label[normalize-space(.)="Account Disabled"]//input');
    assert.equal(await disabled.selected(), false);
    await updateAtEmulator({ localId: 'user-dave', disableUser: true });
    await replaceText(s, await s.find('//label[normalize-space(.)="Display Name"]//input'), 'Dave Renamed');
    await clickText(s, 'Save', { within: '[aria-modal="true"]' });
    await waitForNoText(s, 'User ID: user-dave');
    const user = await lookupUser(h.auth, PRIMARY, 'user-dave');
    assert.equal(user.displayName, 'Dave Renamed');
    assert.equal(user.disabled, true, 'the other admin\'s disable stands');
    assert.equal(user.phoneNumber, '+15555550100');
    assert.equal(user.email, 'dave@example.com');
    // The list shows the user as stored after the save.
    await s.waitUntil(async () => (await (await rowOfUser('user-dave')).text()).includes('Disabled'),
      { message: 'Dave shown disabled' });
    assert.ok((await (await rowOfUser('user-dave')).text()).includes('Dave Renamed'));
  });

  it('deletes a user only after the confirm box is accepted', async () => {
    const del = async () => (await (await rowOfUser('user-erin')).find('.//button[normalize-space(.)="Delete"]')).click();
    await del();
    const question = await h.dialogs.next();
    assert.deepEqual([question.title, question.text, question.buttons],
      ['Quorvanta', 'Are you sure you want to delete this user? This action cannot be undone.', ['Cancel', 'OK']]);
    await h.dialogs.press(question, 'Cancel');
    // A delete that Cancel let through would go out before anything the page does later: once
    // a reload started after it shows a change made since, the emulator is looked at.
    await updateAtEmulator({ localId: 'user-erin', displayName: 'Erin Kept' });
    await s.keys(Key.CONTROL, 'r');
    await s.waitUntil(async () => (await (await rowOfUser('user-erin')).text()).includes('Erin Kept'),
      { message: 'the reloaded list showing Erin\'s new name' });
    assert.deepEqual(await listUserIds(h.auth, PRIMARY), ALL);
    await del();
    await h.dialogs.press(await h.dialogs.next(), 'OK');
    await waitForText(s, '4 users');
    assert.deepEqual(await listUserIds(h.auth, PRIMARY), ALL.filter((u) => u !== 'user-erin'));
  });

  it('reloads the list with Control+R without reloading the page', async () => {
    await s.execute('window.__stillHere = true');
    await fetch(`http://${h.auth}/identitytoolkit.googleapis.com/v1/projects/${PRIMARY}/accounts`, {
      method: 'POST',
      headers: { authorization: 'Bearer owner', 'content-type': 'application/json' },
      body: JSON.stringify({ localId: 'user-frank', email: 'frank@example.com', password: 'frank-pass-1' }),
    });
    await s.keys(Key.CONTROL, 'r');
    await waitForText(s, 'frank@example.com');
    await waitForText(s, '5 users');
    assert.equal(await s.execute('return window.__stillHere === true'), true);
  });

  it('pages through the users twenty at a time', async () => {
    for (let i = 0; i < 16; i += 1) {
      const n = String(i).padStart(2, '0');
      await fetch(`http://${h.auth}/identitytoolkit.googleapis.com/v1/projects/${PRIMARY}/accounts`, {
        method: 'POST',
        headers: { authorization: 'Bearer owner', 'content-type': 'application/json' },
        body: JSON.stringify({ localId: `user-extra-${n}`, email: `extra${n}@example.com`, password: `extra-pass-${n}` }),
      });
    }
    await s.keys(Key.CONTROL, 'r');
    await waitForText(s, '20 users');
    const next = await s.find('//button[normalize-space(.)="Next"]');
    const previous = await s.find('//button[normalize-space(.)="Previous"]');
    assert.equal(await previous.enabled(), false);
    await clickVisible(s, next);
    await s.waitUntil(async () => /(^| )1 user( |$)/.test(await bodyText(s)), { message: 'the second page' });
    assert.equal(await next.enabled(), false);
    await clickVisible(s, previous);
    await waitForText(s, '20 users');
  });
});
