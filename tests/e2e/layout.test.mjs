// The window's layout, measured in the real window at its default 800 by 600 and at 1280 by
// 900: the page never scrolls sideways as a whole, wide tables scroll inside their own area
// with their sideways bar under the last row, selects are drawn by the page's style with
// their options in full, every dialog fits with its title and primary button in view, the
// keyboard stays inside modal panels, shortcut labels name Ctrl, and a collection listing
// that fails is shown as a failure. The users table keeps its actions in the window.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { execFile } from 'node:child_process';
import { promisify } from 'node:util';
import { fileURLToPath } from 'node:url';
import {
  setup, PRIMARY, Key, bodyText, waitForText, waitForNoText, clickText, connectFirst, clickVisible, clickRow, rowOf,
  selectOption,
} from './harness.mjs';
import { writeDocument, v } from '../support/seed.mjs';

const run = promisify(execFile);
const emulatorScript = fileURLToPath(new URL('../support/firebase-emulators.sh', import.meta.url));

const WIDE_COLUMNS = 20;
const WIDE_ROWS = 12;
const SIZES = [[800, 600], [1280, 900]];

/** A collection whose table is far wider than any window: twenty columns of long values. */
async function seedWide(host) {
  for (let row = 0; row < WIDE_ROWS; row += 1) {
    const fields = {};
    for (let c = 0; c < WIDE_COLUMNS; c += 1) {
      fields[`column_number_${String(c).padStart(2, '0')}`] = v.str(`row ${row} value of column ${c}`);
    }
    await writeDocument(host, PRIMARY, `wide/wide-${String(row).padStart(2, '0')}`, fields);
  }
}

describe('the layout of the window', () => {
  let h;
  let s;
  before(async () => {
    h = await setup('layout');
    await seedWide(h.firestore);
    s = await h.startApp();
    await connectFirst(s, h.accounts.primary);
  });
  after(async () => {
    if (s) await h.shot(s, 'last');
    await h?.teardown();
  });

  /** The page's scrolling element against the window, with what scrolled sideways. */
  const pageWidth = () => s.execute(`
    const el = document.scrollingElement;
    const sidebar = document.querySelector('[data-testid="project-sidebar"]');
    return { scrollWidth: el.scrollWidth, innerWidth, scrollLeft: el.scrollLeft,
             sidebarLeft: sidebar ? sidebar.getBoundingClientRect().left : null };
  `);
  const assertNoSidewaysPage = async (view) => {
    const m = await pageWidth();
    assert.ok(m.scrollWidth <= m.innerWidth, `${view}: the page is ${m.scrollWidth} px wide in a ${m.innerWidth} px window`);
    assert.equal(m.scrollLeft, 0, `${view}: the page is scrolled sideways`);
    if (m.sidebarLeft !== null) assert.equal(m.sidebarLeft, 0, `${view}: the sidebar has moved`);
  };

  /** Whether an element lies wholly inside the window. */
  const inWindow = (el) => s.execute(`
    const r = arguments[0].getBoundingClientRect();
    return r.width > 0 && r.height > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth;
  `, el);

  const modal = '//div[@aria-modal="true"]';
  const assertDialogFits = async (view, title, primary) => {
    await assertNoSidewaysPage(view);
    const heading = await s.waitFor(`${modal}//*[self::h2 or self::h3][normalize-space(.)="${title}"]`);
    assert.ok(await inWindow(heading), `${view}: the title "${title}" is out of view`);
    const button = await s.find(`${modal}//button[normalize-space(.)="${primary}"]`);
    assert.ok(await inWindow(button), `${view}: the button "${primary}" is out of view`);
  };

  /** Presses Tab and Shift+Tab round the open modal panel; counts every focus that landed outside it. */
  const assertTabStaysInside = async (view, presses = 14) => {
    await s.execute(`
      window.__focusOutside = [];
      window.__recordFocus ??= (event) => {
        if (!event.target.closest?.('[aria-modal="true"]')) window.__focusOutside.push(event.target.outerHTML.slice(0, 80));
      };
      document.addEventListener('focusin', window.__recordFocus, true);
    `);
    for (let i = 0; i < presses; i += 1) {
      if (i < presses / 2) await s.typeKeys(Key.TAB);
      else await s.keys(Key.SHIFT, Key.TAB);
    }
    const outside = await s.execute(`
      document.removeEventListener('focusin', window.__recordFocus, true);
      return [...window.__focusOutside, ...(document.activeElement.closest('[aria-modal="true"]') ? [] : ['at the end'])];
    `);
    assert.deepEqual(outside, [], `${view}: Tab left the dialog`);
  };

  /** Everything the page shows or offers as a tooltip. */
  const shownTexts = () => s.execute(`
    return document.body.innerText + '\\n' + [...document.querySelectorAll('[title]')].map((e) => e.title).join('\\n');
  `);

  /** Ctrl+P over an open dialog: the palette is what lies under its own search box, and has the keys. */
  const assertPaletteOnTop = async (view) => {
    await s.keys(Key.CONTROL, 'p');
    const search = await s.waitFor('input[placeholder^="Search collections"]');
    await s.waitUntil(() => s.execute('return document.activeElement === arguments[0]', search),
      { message: `${view}: focus in the palette's search box` });
    const onTop = await s.execute(`
      const r = arguments[0].getBoundingClientRect();
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return top === arguments[0] ? null : (top ? top.outerHTML.slice(0, 200) : 'nothing');
    `, search);
    assert.equal(onTop, null, `${view}: the palette is drawn under the dialog`);
    await s.typeKeys(Key.ESCAPE);
    await s.waitUntil(async () => (await s.findAll('input[placeholder^="Search collections"]')).length === 0,
      { message: 'the palette to close', timeout: 5000 });
  };

  /** Drags the sidebar's edge to `x` pixels from the window's left edge. */
  const dragSidebarTo = async (x) => {
    const handle = await s.find('[data-testid="sidebar-resize-handle"]');
    const r = await handle.rect();
    const y = Math.round(r.y + r.height / 2);
    await s.pointer([
      { type: 'pointerMove', x: Math.round(r.x + r.width / 2), y, duration: 0 },
      { type: 'pointerDown', button: 0 },
      { type: 'pointerMove', x, y, duration: 100 },
      { type: 'pointerUp', button: 0 },
    ]);
    await s.waitUntil(() => s.execute(
      'return Math.round(document.querySelector(\'[data-testid="project-sidebar"]\').getBoundingClientRect().width) === arguments[0]', x),
    { message: `a sidebar ${x} px wide`, timeout: 5000 });
  };

  /**
   * What of the collection view lies outside the main area's width, or cut inside its own box;
   * and whether the main area can be scrolled sideways at all.
   */
  const mainAreaReach = () => s.execute(`
    const main = document.querySelector('main');
    const box = main.getBoundingClientRect();
    const name = (e) => (e.getAttribute('aria-label') || e.placeholder || e.innerText || e.tagName).trim().slice(0, 40);
    const controls = [...main.querySelectorAll('h2, button, input, select, [role=option]')]
      .filter((e) => !e.closest('.table-scroller') && e.getClientRects().length > 0);
    const outside = controls.filter((e) => {
      const r = e.getBoundingClientRect();
      return r.left < box.left - 0.5 || r.right > box.left + main.clientWidth + 0.5;
    }).map(name);
    const cut = [...main.querySelectorAll('h2, button, [role=option]')]
      .filter((e) => !e.closest('.table-scroller') && e.scrollWidth > e.clientWidth + 1).map(name);
    return { outside, cut, sideways: main.scrollWidth > main.clientWidth };
  `);

  /** A sideways wheel turn over the middle of an element, as a touchpad or mouse gives it. */
  const wheelSideways = async (selector) => {
    const point = await s.execute(`
      const r = document.querySelector(arguments[0]).getBoundingClientRect();
      const left = Math.max(r.left, 0);
      const right = Math.min(r.right, innerWidth);
      return { x: Math.floor((left + right) / 2), y: Math.floor(r.top + Math.min(r.height / 2, 200)) };
    `, selector);
    // Resolves once the page has taken the turn and any scrolling it caused has come to rest.
    await s.wheel({ x: point.x, y: point.y, deltaX: 600 });
  };

  /**
   * Every shown select that the web view draws natively (its own combo, without the style's
   * chevron), and every option whose text does not fit between the select's paddings.
   */
  const selectFaults = () => s.execute(`
    const pen = document.createElement('canvas').getContext('2d');
    return [...document.querySelectorAll('select')].filter((select) => select.getClientRects().length > 0).flatMap((select) => {
      const style = getComputedStyle(select);
      const name = select.getAttribute('aria-label') || select.id || select.closest('label')?.innerText.trim() || 'select';
      const faults = style.appearance === 'none' ? [] : [name + ': drawn natively (' + style.appearance + ')'];
      pen.font = style.fontWeight + ' ' + style.fontSize + ' ' + style.fontFamily;
      const room = select.clientWidth - parseFloat(style.paddingLeft) - parseFloat(style.paddingRight);
      for (const option of select.options) {
        const needs = pen.measureText(option.text).width;
        if (needs > room + 0.5) faults.push(name + ': "' + option.text + '" needs ' + needs.toFixed(1) + ' of ' + room + ' px');
      }
      return faults;
    });
  `);

  for (const [width, height] of SIZES) {
    describe(`at ${width} by ${height}`, () => {
      before(async () => {
        await s.setWindowRect({ width, height });
        await s.waitUntil(async () => {
          const size = await s.execute('return [innerWidth, innerHeight]');
          return size[0] === width && size[1] === height;
        }, { message: `a ${width} by ${height} window` });
      });

      it('keeps a table of twenty columns inside its own sideways scrolling area', async () => {
        await clickText(s, 'wide');
        await waitForText(s, `${WIDE_ROWS} documents`, 30000);
        await assertNoSidewaysPage('collection view');
        const table = await s.execute(`
          const scroller = document.querySelector('table').parentElement;
          const rows = scroller.querySelectorAll('tbody tr[data-row]');
          const last = rows[rows.length - 1].cells[0];
          last.scrollIntoView({ block: 'nearest' });
          const box = scroller.getBoundingClientRect();
          const cell = last.getBoundingClientRect();
          const hit = document.elementFromPoint(cell.left + 5, cell.bottom - 2);
          return { scrollWidth: scroller.scrollWidth, clientWidth: scroller.clientWidth,
                   bar: scroller.offsetHeight - scroller.clientHeight - scroller.clientTop * 2,
                   rowBottom: cell.bottom, contentBottom: box.top + scroller.clientTop + scroller.clientHeight,
                   lastRowReachable: !!hit && last.parentElement.contains(hit) };
        `);
        assert.ok(table.scrollWidth > table.clientWidth, `the table is wider than its area: ${JSON.stringify(table)}`);
        assert.ok(table.bar > 0, `the sideways bar takes a strip of its own: ${JSON.stringify(table)}`);
        assert.ok(table.rowBottom <= table.contentBottom + 0.5, `the last row ends above the bar: ${JSON.stringify(table)}`);
        assert.ok(table.lastRowReachable, 'the lower edge of the last row can be pointed at');
        await h.shot(s, `wide-${width}`);
      });

      it('lets a sideways wheel move the table but never the sidebar or the page', async () => {
        await wheelSideways('[data-testid="project-sidebar"]');
        await assertNoSidewaysPage('after a sideways wheel over the sidebar');
        await wheelSideways('.table-scroller');
        const scrolled = await s.execute('return document.querySelector("table").parentElement.scrollLeft');
        assert.ok(scrolled > 0, 'the table scrolled sideways');
        await assertNoSidewaysPage('after a sideways wheel over the table');
        await s.execute('document.querySelector("table").parentElement.scrollLeft = 0');
      });

      it('fits the document dialogs and the export dialog, and keeps Tab inside them', async () => {
        await clickRow(s, 'wide-00');
        await waitForText(s, 'Edit Document');
        await assertDialogFits('edit dialog', 'Edit Document', 'Save');
        await assertTabStaysInside('edit dialog');
        await h.shot(s, `edit-${width}`);
        await clickText(s, 'Cancel', { within: '[aria-modal="true"]' });
        await waitForNoText(s, 'Edit Document');

        await (await (await rowOf(s, 'wide-01')).find('.//button[normalize-space(.)="Duplicate"]')).click();
        await waitForText(s, 'Duplicate Document');
        await assertDialogFits('duplicate dialog', 'Duplicate Document', 'Create');
        await clickText(s, 'Cancel', { within: '[aria-modal="true"]' });
        await waitForNoText(s, 'Duplicate Document');

        await clickText(s, 'Export');
        await waitForText(s, 'Export Data');
        await assertDialogFits('export dialog', 'Export Data', 'Export');
        await assertTabStaysInside('export dialog');
        await clickText(s, 'Use limit', { within: '[aria-modal="true"]' });
        await waitForText(s, 'Exporting all documents');
        // A colour emoji font draws the warning sign in colour; without one it is a grey box.
        const colouredPixels = await s.execute(`
          const line = [...document.querySelectorAll('[aria-modal="true"] p')].find((p) => p.innerText.includes('Warning'));
          const style = getComputedStyle(line);
          const canvas = document.createElement('canvas');
          canvas.width = canvas.height = 48;
          const g = canvas.getContext('2d');
          g.font = style.fontWeight + ' 32px ' + style.fontFamily;
          g.fillText(line.innerText.trim().slice(0, 2), 4, 40);
          const d = g.getImageData(0, 0, 48, 48).data;
          let coloured = 0;
          for (let i = 0; i < d.length; i += 4) if (d[i + 3] > 128 && Math.abs(d[i] - d[i + 2]) > 80) coloured += 1;
          return coloured;
        `);
        assert.ok(colouredPixels > 20, `the warning sign is drawn without colour (${colouredPixels} coloured pixels)`);
        await h.shot(s, `export-${width}`);
        await clickText(s, 'Cancel', { within: '[aria-modal="true"]' });
        await waitForNoText(s, 'Export Data');
      });

      it('closes the palette with Escape after a click inside its panel', async () => {
        await s.keys(Key.CONTROL, 'p');
        const search = await s.waitFor('input[placeholder^="Search collections"]');
        await s.waitUntil(() => s.execute('return document.activeElement === arguments[0]', search), { message: 'focus in the search box' });
        await assertNoSidewaysPage('palette');
        await assertTabStaysInside('palette', 4);
        // A search without matches leaves a line that is no control: a click on it takes the
        // focus off the search box but not out of the panel.
        await s.typeKeys('zzz');
        await clickVisible(s, await s.waitFor('//*[normalize-space(text())="No collections found"]'));
        assert.equal(await s.execute('return document.activeElement === arguments[0]', search), false, 'the click took the focus off the box');
        await s.typeKeys(Key.ESCAPE);
        await s.waitUntil(async () => (await s.findAll('input[placeholder^="Search collections"]')).length === 0,
          { message: 'the palette to close', timeout: 5000 });
      });

      it('names Ctrl in every shortcut label of the collection view', async () => {
        const texts = await shownTexts();
        assert.ok(!texts.includes('⌘'), 'no Command symbol is shown');
        for (const label of ['Press Ctrl+P to search collections', 'Run (Ctrl+Enter)', 'Refresh: Ctrl+R']) {
          assert.ok(texts.includes(label), label);
        }
      });

      it('draws the selects of the query builder in the page\'s style, each option in full', async () => {
        await clickText(s, 'wide');
        await waitForText(s, `${WIDE_ROWS} documents`, 30000);
        await clickText(s, 'Add (Ctrl+F)');
        await s.waitFor('//ul[@role="listbox"]/li');
        await s.typeKeys(Key.ESCAPE);
        await selectOption(s, await s.find('#order-by-field'), 'column_number_00');
        await s.waitFor('select[aria-label="Direction"]');
        try {
          await selectOption(s, await s.find('select[aria-label="Operator"]'), 'array-contains-any');
          await h.shot(s, `selects-${width}`);
          assert.deepEqual(await selectFaults(), [], 'the query builder\'s selects');
        } finally {
          for (const remove of await s.findAll('button[aria-label="Remove condition"], button[aria-label="Remove order by"]')) {
            await remove.click();
          }
        }
      });

      it('fits the users view and the edit-user dialog', async () => {
        await clickText(s, 'Auth Users');
        await waitForText(s, '5 users', 30000);
        await assertNoSidewaysPage('users view');
        await h.shot(s, `users-${width}`);
        // Each row's actions in the window and under the pointer where they are drawn; the
        // table area scrolls only sideways, its bar in a strip below the last row, its header
        // in view after a wheel turned down over it.
        const table = await (await s.find('.table-scroller')).rect();
        await s.wheel({ x: Math.round(table.x + table.width / 2), y: Math.round(table.y + table.height / 2), deltaY: 300 });
        const fit = await s.execute(`
          const scroller = document.querySelector('.table-scroller');
          const box = scroller.getBoundingClientRect();
          const unreachable = [...scroller.querySelectorAll('tbody button')].filter((button) => {
            const r = button.getBoundingClientRect();
            const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
            return !(r.left >= 0 && r.right <= innerWidth && r.top >= 0 && r.bottom <= innerHeight && button.contains(hit));
          }).map((button) => button.innerText + ' of ' + button.closest('tr').cells[0].title);
          const rows = scroller.querySelectorAll('tbody tr');
          const head = scroller.querySelector('thead th').getBoundingClientRect();
          return {
            unreachable,
            uprightScroll: scroller.scrollHeight - scroller.clientHeight,
            uprightBar: scroller.offsetWidth - scroller.clientWidth - scroller.clientLeft * 2,
            headerHidden: head.top < box.top + scroller.clientTop - 0.5,
            lastRowUnderBar: rows[rows.length - 1].getBoundingClientRect().bottom > box.top + scroller.clientTop + scroller.clientHeight + 0.5,
          };
        `);
        assert.deepEqual(fit, { unreachable: [], uprightScroll: 0, uprightBar: 0, headerHidden: false, lastRowUnderBar: false },
          'the users table fits');
        assert.deepEqual(await selectFaults(), [], 'the users view\'s selects');
        assert.ok(!(await shownTexts()).includes('⌘'), 'no Command symbol in the users view');
        const wrappedUids = await s.execute(`
          return [...document.querySelectorAll('tbody td[title]')].filter((td) => {
            const range = document.createRange();
            range.selectNodeContents(td);
            return range.getBoundingClientRect().height > 1.5 * parseFloat(getComputedStyle(td).lineHeight);
          }).map((td) => td.innerText);
        `);
        assert.deepEqual(wrappedUids, [], 'a UID wraps onto a second line');
        await wheelSideways('[data-testid="project-sidebar"]');
        await assertNoSidewaysPage('after a sideways wheel in the users view');
        await clickVisible(s, await s.waitFor(`//tr/td[@title='user-bob']`));
        await waitForText(s, 'User ID: user-bob');
        await assertDialogFits('edit-user dialog', 'Edit User', 'Save');
        await s.waitFor('.monaco-editor', { timeout: 30000 });
        await assertTabStaysInside('edit-user dialog');
        await h.shot(s, `edit-user-${width}`);
        await clickText(s, 'Cancel', { within: '[aria-modal="true"]' });
        await waitForNoText(s, 'User ID: user-bob');
      });

      it('fits the add and remove project dialogs', async () => {
        await (await s.find('button[aria-label="Add Project"]')).click();
        await waitForText(s, 'Add Firebase Project');
        await assertDialogFits('add dialog', 'Add Firebase Project', 'Cancel');
        await assertPaletteOnTop('add dialog');
        await clickText(s, 'Cancel', { within: '[aria-modal="true"]' });
        await waitForNoText(s, 'Add Firebase Project');

        // The actions button shows only under the pointer: hover the project's row first.
        const row = await s.waitFor(`//*[normalize-space(.)='ID: ${PRIMARY}']/ancestor::*[.//button[@title='Project Actions']][1]`);
        const r = await row.rect();
        await s.pointer([{ type: 'pointerMove', x: Math.round(r.x + 20), y: Math.round(r.y + r.height / 2), duration: 50 }]);
        const actions = await row.find('button[title="Project Actions"]');
        // Chosen while the menu still fades in, cancelled while it fades out: the menu must not
        // stay behind, invisible, over the entries below it.
        await actions.click();
        await clickText(s, 'Remove Project');
        await waitForText(s, 'This action cannot be undone.');
        await assertDialogFits('remove dialog', 'Remove Project', 'Remove');
        await clickText(s, 'Cancel', { within: '[aria-modal="true"]' });
        await waitForNoText(s, 'This action cannot be undone.');
        await s.waitUntil(() => s.execute('return document.activeElement === arguments[0]', actions),
          { message: 'the focus back on "Project Actions"', timeout: 5000 });
        const underAuthUsers = await s.execute(`
          const auth = [...document.querySelectorAll('aside button')].find((b) => b.innerText.trim() === 'Auth Users');
          const r = auth.getBoundingClientRect();
          const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
          return auth.contains(top) ? null : (top ? top.outerHTML.slice(0, 200) : 'nothing');
        `);
        assert.equal(underAuthUsers, null, 'something lies over "Auth Users"');

        await actions.click();
        await clickText(s, 'Remove Project');
        await waitForText(s, 'This action cannot be undone.');
        await assertPaletteOnTop('remove dialog');
        await clickText(s, 'Cancel', { within: '[aria-modal="true"]' });
        await waitForNoText(s, 'This action cannot be undone.');
      });

      if (width === 800) {
        it('keeps the header and the query builder in reach beside a wide sidebar', async () => {
          await clickText(s, 'wide');
          await waitForText(s, `${WIDE_ROWS} documents`, 30000);
          await clickText(s, 'Add (Ctrl+F)');
          await s.waitFor('//ul[@role="listbox"]/li');
          try {
            for (const sidebar of [420, 540, 600]) {
              await dragSidebarTo(sidebar);
              await assertNoSidewaysPage(`a sidebar of ${sidebar} px`);
              const reach = await mainAreaReach();
              await h.shot(s, `wide-sidebar-${sidebar}`);
              assert.deepEqual(reach, { outside: [], cut: [], sideways: false }, `a sidebar of ${sidebar} px`);
            }
          } finally {
            await s.typeKeys(Key.ESCAPE);
            for (const remove of await s.findAll('button[aria-label="Remove condition"]')) await remove.click();
            await dragSidebarTo(256);
          }
        });
      }
    });
  }

  it('shows a failed collection listing as the project\'s failure, not as an empty project', async () => {
    await run('bash', [emulatorScript, 'stop', join(h.tmp, 'emulators')], { timeout: 60000 });
    await (await s.find('button[aria-label="Refresh Projects"]')).click();
    await s.waitUntil(async () => (await s.findAll('//aside//button[normalize-space(.)="Retry"]')).length > 0,
      { message: 'Retry under the project', timeout: 60000 });
    const sidebar = await (await s.find('[data-testid="project-sidebar"]')).text();
    assert.ok(!sidebar.includes('No collections found'), sidebar);
    assert.ok(sidebar.includes('Auth Users'), 'the project itself is still listed');
    console.log('collection listing failure shown:', sidebar.replace(/\s+/g, ' '));
    await h.shot(s, 'collections-failed');
    assert.ok(!(await bodyText(s)).includes('No collections found'));
  });
});

