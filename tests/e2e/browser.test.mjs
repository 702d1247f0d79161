// The road of a query, as a user walks it: open a collection, filter, order and limit it,
// count, edit a field and a timestamp (in a time zone away from UTC), duplicate under a
// generated id, delete after confirming, save beside a second writer (its change stays; the
// same field changed by both is refused), export CSV and JSON (a place that cannot be written
// says why), copy onto a taken id only after the question, jump with the palette, and find
// the saved query again after quitting and starting the application.
import { describe, it, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, rm, symlink } from 'node:fs/promises';
import {
  setup, PRIMARY, Key, bodyText, waitForText, waitForNoText, clickText, connectFirst,
  selectOption, replaceText, rowOf, clickRow, clickVisible, shownIds, TIME_ZONE,
} from './harness.mjs';
import { getDocument, getDocumentRest, listDocumentIds, updateFields, writeDocument, v, LONG_ID } from '../support/seed.mjs';

const STORAGE_KEY = `quorvanta_query_${PRIMARY}_products`;
const SAVED = '{"conditions":[{"field":"active","operator":"==","value":true}],"orderBy":{"field":"price","direction":"desc"},"limit":2}';

describe('the road of a query', () => {
  let h;
  let s;
  before(async () => {
    h = await setup('browser');
    s = await h.startApp();
    await connectFirst(s, h.accounts.primary);
  });
  after(async () => {
    if (s) await h.shot(s, 'last');
    await h?.teardown();
  });

  const doc = (id) => getDocument(h.firestore, PRIMARY, `products/${id}`);
  const doc2 = async (path) => (await getDocumentRest(h.firestore, PRIMARY, path))?.fields;

  it('opens a collection from the sidebar with its documents in a typed table', async () => {
    await clickText(s, 'products');
    await waitForText(s, 'Collection: products');
    await waitForText(s, '6 documents');
    const text = await bodyText(s);
    assert.ok(text.includes(`Project ID: ${PRIMARY}`));
    assert.ok(text.includes('No filters applied'));
    assert.deepEqual(await shownIds(s), ['prod-001', 'prod-002', 'prod-003', 'prod-004', 'prod-005', 'prod-006']);
    // Typed cells: structures as short labels.
    for (const label of ['[Array(2)]', '[Object]', '[GeoPoint]', '[Reference]']) assert.ok(text.includes(label), label);
    await h.shot(s, 'collection');
  });

  it('shows a cell\'s full value in a tooltip after the pointer rests on it', async () => {
    const label = await s.waitFor(`//tr[td[1][normalize-space(.)='prod-001']]//*[normalize-space(text())='[GeoPoint]']`);
    await s.hover(label);
    await waitForText(s, 'Lat: 52.52, Lon: 13.405', 5000);
    await h.shot(s, 'tooltip');
    await s.pointer([{ type: 'pointerMove', x: 5, y: 5, duration: 0 }]);
    await waitForNoText(s, 'Lat: 52.52, Lon: 13.405', 5000);

    // A click on the label opens its row's dialog over it: the tooltip does not stay on top.
    // Its hide timer would take it away soon after, so the page is asked whether a tooltip
    // stood there as the dialog came in, and whether one stands there once the dialog shows.
    await s.hover(label);
    await waitForText(s, 'Lat: 52.52, Lon: 13.405', 5000);
    await s.execute(`
      window.__tooltipOverDialog = null;
      const watch = new MutationObserver(() => {
        if (!document.querySelector('[aria-modal="true"]')) return;
        window.__tooltipOverDialog = !!document.querySelector('[role=tooltip]');
        watch.disconnect();
      });
      watch.observe(document.body, { childList: true, subtree: true });
    `);
    await label.click();
    await waitForText(s, 'Edit Document');
    assert.equal(await s.execute('return window.__tooltipOverDialog'), false, 'a tooltip as the dialog opened');
    assert.equal(await s.execute('return !!document.querySelector("[role=tooltip]")'), false, 'a tooltip over the dialog');
    await clickText(s, 'Cancel');
    await waitForNoText(s, 'Edit Document');
    await s.pointer([{ type: 'pointerMove', x: 5, y: 5, duration: 0 }]);
  });

  it('runs a query with a condition, an ordering and a limit, and saves it', async () => {
    // Command or Control with F adds a condition and puts the focus in its field box.
    await s.keys(Key.CONTROL, 'f');
    const box = await s.waitFor('input[placeholder="Search fields..."]');
    await s.waitUntil(() => s.execute('return document.activeElement === arguments[0]', box), { message: 'focus in the field box' });
    await s.typeKeys('activ');
    await s.waitFor('//li[@role="option"][starts-with(normalize-space(.), "active")]');
    await s.typeKeys(Key.ENTER);
    assert.equal(await box.property('value'), 'active');
    await selectOption(s, await s.waitFor('select[aria-label="Condition value"]'), 'true');
    await selectOption(s, await s.find('#order-by-field'), 'price');
    await selectOption(s, await s.waitFor('select[aria-label="Direction"]'), 'desc');
    await replaceText(s, await s.find('#query-limit'), '2');
    await s.keys(Key.CONTROL, Key.ENTER);
    await waitForText(s, '2 documents');
    assert.deepEqual(await shownIds(s), ['prod-002', 'prod-005']);
    assert.equal(await s.execute('return localStorage.getItem(arguments[0])', STORAGE_KEY), SAVED);
    await h.shot(s, 'query');
  });

  it('counts the documents that match the conditions', async () => {
    await (await s.find('button[title="Count Documents (Ctrl+Shift+Enter)"]')).click();
    await waitForText(s, 'Document Count');
    const text = await bodyText(s);
    assert.match(text, /Document Count 4 Documents match the current filters\./);
    await h.shot(s, 'count');
    await s.keys(Key.CONTROL, Key.ENTER);
    await waitForText(s, '2 documents');
  });

  it('edits a field in the document dialog and stores it in Firestore', async () => {
    await clickRow(s, 'prod-005');
    await waitForText(s, 'Edit Document');
    const save = await s.waitFor('//button[normalize-space(.)="Save"]');
    assert.equal(await save.enabled(), false);
    await replaceText(s, await s.find('input#stock'), '8');
    assert.equal(await save.enabled(), true);
    await save.click();
    await waitForNoText(s, 'Edit Document');
    await s.waitUntil(async () => (await doc('prod-005'))?.stock === 8, { message: 'stock 8 in the emulator' });
    assert.equal((await doc('prod-005')).name, 'Monitor Arm');
  });

  it('edits a timestamp in local time and stores the UTC instant', async () => {
    await clickRow(s, 'prod-005');
    await waitForText(s, 'Edit Document');
    // 2024-04-02T11:00:00Z is 07:00 in New York (daylight time, UTC-4).
    const date = await s.find('input[id="createdAt-date"]');
    const time = await s.find('input[id="createdAt-time"]');
    assert.equal(await date.property('value'), '2024-04-02');
    assert.match(await time.property('value'), /^07:00(:00)?$/);
    const text = await bodyText(s);
    // The label names the offset of today, not of the date shown.
    assert.ok(text.includes(`Time (Local ${offsetToday()})`), 'the time picker names the local offset');
    assert.ok(text.includes('UTC storage: 2024-04-02T11:00:00.000Z'));
    // The picker edits its hours, minutes and seconds as separate parts: step the hour up
    // with the arrow key, move to the minutes and type them.
    await s.execute('arguments[0].focus()', time);
    await s.typeKeys(Key.UP);
    await s.typeKeys(Key.TAB, '30');
    assert.equal(await time.property('value'), '08:30:00');
    await waitForText(s, 'UTC storage: 2024-04-02T12:30:00.000Z');
    await h.shot(s, 'edit-timestamp');
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    await s.waitUntil(async () => (await doc('prod-005'))?.createdAt?.timestamp?.startsWith('2024-04-02T12:30:00'),
      { message: 'the new instant in the emulator' });
  });

  it('duplicates a document under a generated id', async () => {
    const row = await rowOf(s, 'prod-002');
    await (await row.find('.//button[normalize-space(.)="Duplicate"]')).click();
    await waitForText(s, 'Duplicate Document');
    const id = await s.find('#document-id');
    assert.equal(await id.property('value'), '');
    await s.waitUntil(() => s.execute('return document.activeElement === arguments[0]', id), { message: 'focus in the id box' });
    await (await s.find('button[title="Generate Firebase document ID"]')).click();
    const newId = await s.waitUntil(async () => {
      const v = await id.property('value');
      return v.length === 20 ? v : null;
    }, { message: 'a generated id' });
    assert.match(newId, /^[A-Za-z0-9]{20}$/);
    await clickText(s, 'Create');
    await waitForNoText(s, 'Duplicate Document');
    // After a creation the table shows the collection without conditions, the builder keeps them.
    await waitForText(s, '7 documents');
    assert.equal(await (await s.find('input[placeholder="Search fields..."]')).property('value'), 'active');
    const copy = await getDocument(h.firestore, PRIMARY, `products/${newId}`);
    const original = await doc('prod-002');
    assert.deepEqual(copy, original);
    h.duplicateId = newId;
  });

  it('deletes a document only after the confirming second click', async () => {
    await clickRow(s, h.duplicateId);
    await waitForText(s, 'Edit Document');
    await clickText(s, 'Delete');
    await waitForText(s, 'Confirm Delete');
    assert.ok((await listDocumentIds(h.firestore, PRIMARY, 'products')).includes(h.duplicateId));
    await h.shot(s, 'confirm-delete');
    await clickText(s, 'Confirm Delete');
    await waitForNoText(s, 'Edit Document');
    await waitForText(s, '6 documents');
    assert.deepEqual(await listDocumentIds(h.firestore, PRIMARY, 'products'),
      ['prod-001', 'prod-002', 'prod-003', 'prod-004', 'prod-005', 'prod-006']);
  });

  it('a save writes only the user\'s change: another writer\'s change stays, the same field changed is refused', async () => {
    // Another writer changes the stock while the dialog is open; the user changes the name.
    await clickRow(s, 'prod-002');
    await waitForText(s, 'Edit Document');
    await updateFields(h.firestore, PRIMARY, 'products/prod-002', { stock: v.int(99) });
    await replaceText(s, await s.find('input#name'), 'Desk Lamp, renamed');
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    await s.waitUntil(async () => (await doc('prod-002'))?.name === 'Desk Lamp, renamed', { message: 'the new name in the emulator' });
    assert.equal((await doc('prod-002')).stock, 99, 'the other writer\'s stock stays');
    // The row shows the document as stored, the other writer's stock with the new name, and a
    // later edit of that stock starts from 99, so it is no conflict.
    await s.waitUntil(async () => (await cellText(s, 'prod-002', 'stock')) === '99', { message: 'the stored stock in the row' });
    assert.equal(await cellText(s, 'prod-002', 'name'), 'Desk Lamp, renamed');
    await clickRow(s, 'prod-002');
    await waitForText(s, 'Edit Document');
    assert.equal(await (await s.find('input#stock')).property('value'), '99');
    await replaceText(s, await s.find('input#stock'), '100');
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    await s.waitUntil(async () => (await doc('prod-002'))?.stock === 100, { message: 'the edited stock in the emulator' });

    // Both change the name: nothing is written, and the dialog stays open with the user's edit.
    await clickRow(s, 'prod-005');
    await waitForText(s, 'Edit Document');
    const before = await doc('prod-005');
    await updateFields(h.firestore, PRIMARY, 'products/prod-005', { name: v.str('Renamed elsewhere') });
    const name = await s.find('input#name');
    await replaceText(s, name, 'Renamed here');
    // Scrolled to the last field, the box above the form would be out of sight.
    const scrolled = await s.execute(`
      const body = document.querySelector('#document-id').closest('.overflow-y-auto');
      body.scrollTop = body.scrollHeight;
      return body.scrollTop;`);
    assert.ok(scrolled > 0, 'the dialog body scrolls');
    await clickText(s, 'Save');
    await waitForText(s, 'Error saving document:');
    await s.waitUntil(() => s.execute(`
      const alert = document.querySelector('[role=dialog] [role=alert]');
      const body = alert.closest('.overflow-y-auto').getBoundingClientRect();
      const box = alert.getBoundingClientRect();
      return box.top >= body.top && box.bottom <= body.bottom;`), { message: 'the error in view' });
    const text = await bodyText(s);
    assert.match(text, /Document products\/prod-005 was changed by someone else since it was opened \(field `name`\)/);
    assert.ok(text.includes('Edit Document'));
    assert.equal(await name.property('value'), 'Renamed here');
    await h.shot(s, 'edit-conflict');
    assert.deepEqual(await doc('prod-005'), { ...before, name: 'Renamed elsewhere' });
    // Behind the dialog the row was read again: it shows the other writer's name.
    assert.equal(await cellText(s, 'prod-005', 'name'), 'Renamed elsewhere');
    await (await s.find('button[aria-label="Close"]')).click();
    await waitForNoText(s, 'Edit Document');
    assert.equal(await cellText(s, 'prod-005', 'name'), 'Renamed elsewhere');
  });

  it('a refused edit goes on from the stored document: the stored value beside the user\'s, then a save over it', async () => {
    await clickRow(s, 'prod-002');
    await waitForText(s, 'Edit Document');
    const stock = await s.find('input#stock');
    await replaceText(s, stock, '5');
    await updateFields(h.firestore, PRIMARY, 'products/prod-002', { stock: v.int(99) });
    await clickText(s, 'Save');
    await waitForText(s, 'Changed by someone else; stored now: 99');
    let text = await bodyText(s);
    assert.match(text, /Document products\/prod-002 was changed by someone else since it was opened \(field `stock`\)/);
    assert.ok(text.includes('Save writes your changes over it.'), text);
    assert.equal(await stock.property('value'), '5');
    assert.equal((await doc('prod-002')).stock, 99);
    await h.shot(s, 'edit-refused-goes-on');

    // A change made after the user was shown 99 is refused again, naming it.
    await updateFields(h.firestore, PRIMARY, 'products/prod-002', { stock: v.int(98) });
    await clickText(s, 'Save');
    await waitForText(s, 'Changed by someone else; stored now: 98');
    assert.equal((await doc('prod-002')).stock, 98);
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    await s.waitUntil(async () => (await doc('prod-002'))?.stock === 5, { message: 'the user\'s stock in the emulator' });
    await s.waitUntil(async () => (await cellText(s, 'prod-002', 'stock')) === '5', { message: 'the saved stock in the row' });
  });

  it('a refused copy goes on from the source as stored, and Create then copies it', async () => {
    const source = 'products/prod-003';
    await (await (await rowOf(s, 'prod-003')).find('.//button[normalize-space(.)="Duplicate"]')).click();
    await waitForText(s, 'Duplicate Document');
    await replaceText(s, await s.find('#document-id'), 'copy-003');
    await updateFields(h.firestore, PRIMARY, source, { price: v.double(4.75) });
    await clickText(s, 'Create');
    await waitForText(s, 'Create makes the copy from it.');
    assert.match(await bodyText(s), /Document products\/prod-003, which this copy was made from, was changed by someone else since the copy was opened \(field `price`\)/);
    const price = await s.find('input#price');
    assert.equal(await price.property('value'), '4.75');
    assert.equal(await doc('copy-003'), null);

    await updateFields(h.firestore, PRIMARY, source, { price: v.double(5.5) });
    await clickText(s, 'Create');
    await s.waitUntil(async () => (await price.property('value')) === '5.5', { message: 'the price stored now in the form' });
    assert.equal(await doc('copy-003'), null);
    assert.equal(await (await s.find('#document-id')).property('value'), 'copy-003');
    await clickText(s, 'Create');
    await waitForNoText(s, 'Duplicate Document');
    await waitForText(s, '7 documents');
    assert.deepStrictEqual(await doc2('products/copy-003'), await doc2(source));

    // The later steps count the collection's documents as seeded.
    await deleteInDialog(s, 'copy-003', '6 documents');
  });

  it('a copy made after a refused save keeps the kinds of the fields that came with the refusal', async () => {
    const acme = 'suppliers/acme';
    await clickText(s, 'suppliers');
    await waitForText(s, '2 documents');
    await clickRow(s, 'acme');
    await waitForText(s, 'Edit Document');
    await updateFields(h.firestore, PRIMARY, acme, {
      name: v.str('Acme Elsewhere'), audited: v.ts('2023-11-14T22:13:20Z'), labels: v.arr(v.str('a')),
    });
    await replaceText(s, await s.find('input#name'), 'Acme Here');
    await clickText(s, 'Save');
    await waitForText(s, 'Error saving document:');
    // The table behind has the new fields as columns.
    await s.waitUntil(async () => (await cellText(s, 'acme', 'audited')) !== null, { message: 'an Audited column' });
    await (await s.find('button[aria-label="Close"]')).click();
    await waitForNoText(s, 'Edit Document');

    await (await (await rowOf(s, 'acme')).find('.//button[normalize-space(.)="Duplicate"]')).click();
    await waitForText(s, 'Duplicate Document');
    await replaceText(s, await s.find('#document-id'), 'acme-copy');
    // A list that does not parse is refused in the form.
    const labels = await s.find('textarea#labels');
    // The new fields come last in the form, below the body's fold.
    await s.execute('arguments[0].scrollIntoView({ block: "center" })', labels);
    await replaceText(s, labels, '["a", oops');
    await waitForText(s, 'Invalid JSON format');
    const create = await s.find('//button[normalize-space(.)="Create"]');
    assert.equal(await create.enabled(), false);
    await replaceText(s, labels, '["a", "b"]');
    await waitForNoText(s, 'Invalid JSON format');
    // 2023-11-14T22:13:20Z is 17:13:20 in New York; the picked day keeps that local time.
    const date = await s.find('input[id="audited-date"]');
    await s.execute('arguments[0].scrollIntoView({ block: "center" })', date);
    assert.equal(await date.property('value'), '2023-11-14');
    // The picker edits month, day and year as separate parts (in the C locale's order).
    await s.execute('arguments[0].focus()', date);
    await s.typeKeys('01', Key.TAB, '02', Key.TAB, '2024');
    try {
      await s.waitUntil(async () => (await date.property('value')) === '2024-01-02', { message: 'the picked date', timeout: 5000 });
    } catch (e) {
      e.message += `: ${await date.property('value')}`;
      throw e;
    }
    await clickText(s, 'Create');
    await waitForNoText(s, 'Duplicate Document');
    await waitForText(s, '3 documents');
    const copy = await doc2('suppliers/acme-copy');
    assert.match(copy.audited?.timestampValue ?? JSON.stringify(copy.audited), /^2024-01-02T22:13:20(\.0+)?Z$/);
    assert.deepStrictEqual(copy.labels, { arrayValue: { values: [{ stringValue: 'a' }, { stringValue: 'b' }] } });
    assert.deepStrictEqual(copy.name, { stringValue: 'Acme Elsewhere' });

    await deleteInDialog(s, 'acme-copy', '2 documents');
  });

  it('whole doubles beyond 2^53 keep their kind and value through an edit beside them, a list edit and a copy', async () => {
    // A JavaScript client stores large ids and nanosecond times as doubles; the page reads them
    // as numbers and writes them back as JavaScript prints them (2^60 as 1152921504606847000).
    const path = 'doubles/big';
    await writeDocument(h.firestore, PRIMARY, path, {
      name: v.str('big'), d60: v.double(2 ** 60), ns: v.double(1720096496789123072), arr: v.arr(v.double(2 ** 60), v.str('x')),
    });
    const seeded = (await getDocumentRest(h.firestore, PRIMARY, path)).fields;
    await (await s.find('button[aria-label="Refresh Projects"]')).click();
    await clickText(s, 'doubles');
    await waitForText(s, '1 document');

    await clickRow(s, 'big');
    await waitForText(s, 'Edit Document');
    await replaceText(s, await s.find('input#name'), 'big, renamed');
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    await s.waitUntil(async () => (await doc2(path))?.name?.stringValue === 'big, renamed', { message: 'the renamed document' });
    assert.deepStrictEqual({ ...(await doc2(path)), name: seeded.name }, seeded);

    // An element appended beside 2^60 in the JSON view: the rest of the list stays as stored.
    await clickRow(s, 'big');
    await waitForText(s, 'Edit Document');
    await replaceJsonViewText(s, `{"name":"big, renamed","d60":${2 ** 60},"ns":${1720096496789123072},"arr":[${2 ** 60},"x","y"]}`);
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    await s.waitUntil(async () => (await doc2(path))?.arr?.arrayValue.values.length === 3, { message: 'the appended element' });
    const edited = await doc2(path);
    assert.deepStrictEqual(edited.arr.arrayValue.values, [...seeded.arr.arrayValue.values, { stringValue: 'y' }]);
    assert.deepStrictEqual([edited.d60, edited.ns], [seeded.d60, seeded.ns]);

    await (await (await rowOf(s, 'big')).find('.//button[normalize-space(.)="Duplicate"]')).click();
    await waitForText(s, 'Duplicate Document');
    await replaceText(s, await s.find('#document-id'), 'big-copy');
    await clickText(s, 'Create');
    await waitForNoText(s, 'Duplicate Document');
    await waitForText(s, '2 documents');
    assert.deepStrictEqual(await doc2('doubles/big-copy'), await doc2(path));
  });

  it('a condition typed with the digits the table shows for the double 2^60 finds it, in Run and in Count', async () => {
    // `big` and `big-copy` hold the double 2^60, which the table shows as 1152921504606847000;
    // typed so, the condition is an integer above that double.
    await writeDocument(h.firestore, PRIMARY, 'doubles/small', { name: v.str('small'), d60: v.int(5) });
    await s.keys(Key.CONTROL, Key.ENTER);
    await waitForText(s, '3 documents');
    assert.equal(await cellText(s, 'big', 'd60'), '1152921504606847000');
    await s.keys(Key.CONTROL, 'f');
    await s.waitFor('input[placeholder="Search fields..."]');
    await s.typeKeys('d60');
    await s.waitFor('//li[@role="option"][starts-with(normalize-space(.), "d60")]');
    await s.typeKeys(Key.ENTER);
    await replaceText(s, await s.waitFor('input[aria-label="Condition value"]'), '1152921504606847000');
    await s.keys(Key.CONTROL, Key.ENTER);
    await waitForText(s, '2 documents');
    assert.deepEqual(await shownIds(s), ['big', 'big-copy']);
    await (await s.find('button[title="Count Documents (Ctrl+Shift+Enter)"]')).click();
    await waitForText(s, 'Document Count');
    assert.match(await bodyText(s), /Document Count 2 Documents match the current filters\./);
  });

  it('exports the loaded rows as CSV and as JSON files', async () => {
    await clickText(s, 'orders');
    await waitForText(s, '3 documents');
    const exportAs = async (format) => {
      await rm(h.exportPath, { force: true });
      await clickText(s, 'Export');
      await waitForText(s, 'Export Data');
      if (format === 'JSON') await (await s.find('//label[normalize-space(.)="JSON"]')).click();
      await h.shot(s, `export-${format}`);
      await (await s.find('//div[@role="dialog"]//button[normalize-space(.)="Export"]')).click();
      await waitForNoText(s, 'Export Data');
      return s.waitUntil(() => readFile(h.exportPath, 'utf8').catch(() => null), { message: `the ${format} file` });
    };
    const csv = await exportAs('CSV');
    const item = (id, quantity) => `{""product"":{""_path"":""products/${id}""},""quantity"":${quantity}}`;
    assert.equal(csv, [
      'Document ID,customer,status,total,placedAt,items',
      `order-1001,alice@example.com,shipped,49,2024-06-01T10:00:00.000Z,"[${item('prod-001', 2)}]"`,
      `order-1002,bob@example.com,pending,153.24,2024-06-03T15:20:00.000Z,"[${item('prod-002', 1)},${item('prod-003', 1)}]"`,
      'order-1003,carol@example.com,cancelled,0,2024-06-07T09:45:00.000Z,[]',
    ].join('\n'));
    const json = await exportAs('JSON');
    const ref = (id) => ({ _path: `products/${id}` });
    const ts = (seconds) => ({ _seconds: seconds, _nanoseconds: 0 });
    assert.equal(json, JSON.stringify([
      { documentId: 'order-1001', customer: 'alice@example.com', status: 'shipped', total: 49, placedAt: ts(1717236000),
        items: [{ product: ref('prod-001'), quantity: 2 }] },
      { documentId: 'order-1002', customer: 'bob@example.com', status: 'pending', total: 153.24, placedAt: ts(1717428000),
        items: [{ product: ref('prod-002'), quantity: 1 }, { product: ref('prod-003'), quantity: 1 }] },
      { documentId: 'order-1003', customer: 'carol@example.com', status: 'cancelled', total: 0, placedAt: ts(1717753500),
        items: [] },
    ], null, 2));
  });

  it('an export that cannot be written says why in the banner', async () => {
    // The name the save dialog gives leads to a new file under /proc, which no one may make.
    await rm(h.exportPath, { force: true });
    await symlink('/proc/quorvanta-export.json', h.exportPath);
    try {
      await clickText(s, 'orders');
      await waitForText(s, '3 documents');
      await clickText(s, 'Export');
      await waitForText(s, 'Export Data');
      await (await s.find('//label[normalize-space(.)="JSON"]')).click();
      await (await s.find('//div[@role="dialog"]//button[normalize-space(.)="Export"]')).click();
      await waitForText(s, `failed to open ${h.exportPath}: No such file or directory`);
      await h.shot(s, 'export-failed');
      assert.ok((await bodyText(s)).includes('3 documents'), 'the rows stay');
    } finally {
      await rm(h.exportPath, { force: true });
    }
  });

  it('a copy onto a taken id that is not loaded asks first, and replaces only after yes', async () => {
    await replaceText(s, await s.find('#query-limit'), '1');
    await s.keys(Key.CONTROL, Key.ENTER);
    await waitForText(s, '1 document');
    assert.deepEqual(await shownIds(s), ['order-1001']);
    const taken = await getDocumentRest(h.firestore, PRIMARY, 'orders/order-1003');
    const create = async () => {
      await (await (await rowOf(s, 'order-1001')).find('.//button[normalize-space(.)="Duplicate"]')).click();
      await waitForText(s, 'Duplicate Document');
      await replaceText(s, await s.find('#document-id'), 'order-1003');
      await clickText(s, 'Create');
      return h.dialogs.next();
    };
    const question = await create();
    assert.equal(question.text, 'A document with the ID "order-1003" already exists. Replace it with this copy?');
    await h.dialogs.press(question, 'Cancel');
    await s.waitUntil(async () => (await (await s.find('//button[normalize-space(.)="Create"]')).enabled()), { message: 'Create again' });
    assert.ok((await bodyText(s)).includes('Duplicate Document'));
    assert.deepEqual(await getDocumentRest(h.firestore, PRIMARY, 'orders/order-1003'), taken, 'a no writes nothing');
    await clickText(s, 'Create');
    await h.dialogs.press(await h.dialogs.next(), 'OK');
    await waitForNoText(s, 'Duplicate Document');
    await waitForText(s, '3 documents');
    const copy = await getDocumentRest(h.firestore, PRIMARY, 'orders/order-1003');
    assert.deepEqual(copy.fields, (await getDocumentRest(h.firestore, PRIMARY, 'orders/order-1001')).fields);
  });

  it('shows every value kind, an integer beyond 2^53 exactly, and a save changes only the edited field', async () => {
    await clickText(s, 'kinds');
    await waitForText(s, '1 document');
    const row = await (await rowOf(s, 'every-kind')).text();
    assert.ok(row.includes('9007199254740993'), 'the big integer is not rounded');
    for (const label of ['Hello, Firestore', '3.14159', '[Array(3)]', '[GeoPoint]', '[Reference]']) {
      assert.ok(row.includes(label), label);
    }
    const before = await getDocumentRest(h.firestore, PRIMARY, 'kinds/every-kind');
    assert.deepEqual(before.fields.aNegativeZero, { doubleValue: { number: '-0.0' } }, 'the seed holds -0.0');
    await clickRow(s, 'every-kind');
    await waitForText(s, 'Edit Document');
    await replaceText(s, await s.find('input#aString'), 'Hello again');
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    const after = await s.waitUntil(async () => {
      const d = await getDocumentRest(h.firestore, PRIMARY, 'kinds/every-kind');
      return d?.fields.aString?.stringValue === 'Hello again' ? d : null;
    }, { message: 'the saved text' });
    // Bytes, 49.0, NaN, Infinity, -0.0, the integers, the timestamp's microseconds and the
    // structures holding them: every field the user did not edit is stored exactly as before,
    // number texts included.
    const { aString: edited, ...untouched } = after.fields;
    const { aString: seeded, ...expected } = before.fields;
    assert.deepStrictEqual(untouched, expected);
    assert.notEqual(edited.stringValue, seeded.stringValue);
    assert.notEqual(after.updateTime, before.updateTime);
  });

  it('a copy made without edits stores every field of the every-kind document as the source holds it', async () => {
    await (await (await rowOf(s, 'every-kind')).find('.//button[normalize-space(.)="Duplicate"]')).click();
    await waitForText(s, 'Duplicate Document');
    await replaceText(s, await s.find('#document-id'), 'every-kind-copy');
    await clickText(s, 'Create');
    await waitForNoText(s, 'Duplicate Document');
    await waitForText(s, '2 documents');
    const source = await getDocumentRest(h.firestore, PRIMARY, 'kinds/every-kind');
    const copy = await getDocumentRest(h.firestore, PRIMARY, 'kinds/every-kind-copy');
    // Bytes, NaN, both infinities, 49.0, -0.0, a double beyond 2^53, the largest integer, the
    // microseconds, and maps shaped like timestamps, geopoints and references: number texts too.
    assert.deepStrictEqual(copy.fields, source.fields);
  });

  it('lists and maps keep their kinds through JSON view edits, a reference into "projects" saves and copies, and blank-edged and long ids reach their own documents', async () => {
    const awkward = (id) => `awkward/${id}`;
    const rest = async (id) => (await getDocumentRest(h.firestore, PRIMARY, awkward(id)))?.fields;
    await clickText(s, 'awkward');
    await waitForText(s, '5 documents');

    // One element removed from the front of a list, one put before another list, one member of
    // each map changed, and a reference to "projects/p1" added.
    await clickRow(s, 'lists-and-maps');
    await waitForText(s, 'Edit Document');
    await replaceJsonViewText(s, JSON.stringify({
      mixed: [null, 1, 49, 0],
      pair: ['new', 0, 'AAE='],
      place: { latitude: 1.5, longitude: 3.5 },
      moment: { _seconds: 6, _nanoseconds: 0 },
      pointer: { _path: 'suppliers/globex' },
      link: { _path: 'projects/p1' },
    }));
    await clickText(s, 'Save');
    await waitForNoText(s, 'Edit Document');
    const n = (text) => ({ doubleValue: { number: text } });
    const map = (fields) => ({ mapValue: { fields } });
    const expected = {
      mixed: { arrayValue: { values: [{ doubleValue: 'NaN' }, { integerValue: '1' }, n('49.0'), n('-0.0')] } },
      pair: { arrayValue: { values: [{ stringValue: 'new' }, n('-0.0'), { bytesValue: 'AAE=' }] } },
      place: map({ latitude: n('1.5'), longitude: n('3.5') }),
      moment: map({ _seconds: { integerValue: '6' }, _nanoseconds: { integerValue: '0' } }),
      pointer: map({ _path: { stringValue: 'suppliers/globex' } }),
      link: { referenceValue: `projects/${PRIMARY}/databases/(default)/documents/projects/p1` },
    };
    await s.waitUntil(async () => (await rest('lists-and-maps'))?.link, { message: 'the saved edit' });
    assert.deepStrictEqual(await rest('lists-and-maps'), expected);

    await (await (await rowOf(s, 'lists-and-maps')).find('.//button[normalize-space(.)="Duplicate"]')).click();
    await waitForText(s, 'Duplicate Document');
    await replaceText(s, await s.find('#document-id'), 'lists-copy');
    await clickText(s, 'Create');
    await waitForNoText(s, 'Duplicate Document');
    await waitForText(s, '6 documents');
    assert.deepStrictEqual(await rest('lists-copy'), expected);

    // " sp" beside "sp": the one opened is the one deleted.
    await clickVisible(s, await exactIdCell(s, ' sp'));
    await waitForText(s, 'Edit Document');
    assert.equal(await (await s.find('#document-id')).property('value'), ' sp');
    await clickText(s, 'Delete');
    await clickText(s, 'Confirm Delete');
    await waitForNoText(s, 'Edit Document');
    await waitForText(s, '5 documents');
    const ids = await listDocumentIds(h.firestore, PRIMARY, 'awkward');
    assert.ok(!ids.includes(' sp') && ids.includes('sp'), JSON.stringify(ids));
    assert.equal((await getDocument(h.firestore, PRIMARY, awkward('sp'))).name, 'no blank');

    // A save of " lead" and of a 1,500-byte id writes that document; the long one then goes.
    for (const id of [' lead', LONG_ID]) {
      await clickVisible(s, await exactIdCell(s, id));
      await waitForText(s, 'Edit Document');
      await replaceText(s, await s.find('input#name'), `renamed ${id.length}`);
      await clickText(s, 'Save');
      await waitForNoText(s, 'Edit Document');
      await s.waitUntil(async () => (await getDocument(h.firestore, PRIMARY, awkward(id)))?.name === `renamed ${id.length}`,
        { message: `the new name of a ${id.length}-character id` });
    }
    assert.deepEqual(await listDocumentIds(h.firestore, PRIMARY, 'awkward'),
      [' lead', 'lists-and-maps', 'lists-copy', 'sp', LONG_ID].sort());
    await clickVisible(s, await exactIdCell(s, LONG_ID));
    await waitForText(s, 'Edit Document');
    await clickText(s, 'Delete');
    await clickText(s, 'Confirm Delete');
    await waitForNoText(s, 'Edit Document');
    await waitForText(s, '4 documents');
    assert.deepEqual(await listDocumentIds(h.firestore, PRIMARY, 'awkward'), [' lead', 'lists-and-maps', 'lists-copy', 'sp']);
  });

  it('tells ids with a blank at either end apart from each other and from the id without', async () => {
    for (const id of [' sp', 'sp ']) await writeDocument(h.firestore, PRIMARY, `awkward/${id}`, { name: v.str(`"${id}"`) });
    await clickText(s, 'awkward');
    await waitForText(s, '6 documents');
    // Where the letters start in the cell, and how wide the id is drawn.
    const drawn = (cell) => s.execute(`
      const cell = arguments[0];
      const all = document.createRange();
      all.selectNodeContents(cell);
      const walker = document.createTreeWalker(cell, NodeFilter.SHOW_TEXT);
      let node;
      while ((node = walker.nextNode()) && !/\\S/.test(node.data));
      const first = document.createRange();
      const at = node.data.search(/\\S/);
      first.setStart(node, at);
      first.setEnd(node, at + 1);
      const box = all.getBoundingClientRect();
      return [Math.round(first.getBoundingClientRect().left - box.left), Math.round(box.width)];`, cell);
    const shapes = [];
    for (const id of ['sp', ' sp', 'sp ']) shapes.push(JSON.stringify(await drawn(await exactIdCell(s, id))));
    assert.equal(new Set(shapes).size, 3, shapes.join(' '));
    await h.shot(s, 'blank-edged-ids');
  });

  it('jumps to a collection with the keyboard-driven palette', async () => {
    await s.keys(Key.CONTROL, 'p');
    const search = await s.waitFor('input[placeholder^="Search collections"]');
    await s.waitUntil(() => s.execute('return document.activeElement === arguments[0]', search), { message: 'focus in the palette' });
    await h.shot(s, 'palette');
    // Escape closes it; the same keys open it again with an empty search.
    await s.typeKeys(Key.ESCAPE);
    await waitForNoText(s, 'Press Esc to close');
    await s.keys(Key.CONTROL, 'p');
    await waitForText(s, 'Press Esc to close');
    await s.typeKeys('s');
    // "s" matches every collection name holding an s, and every collection of a project
    // whose name holds one; ArrowDown moves to the second, Enter opens it.
    const entries = await s.waitUntil(async () => {
      const list = await s.execute('return [...document.querySelectorAll("#palette-list [role=option]")].map(e => e.innerText.split("\\n")[0].trim())');
      return list.length ? list : null;
    }, { message: 'palette entries' });
    await s.typeKeys(Key.DOWN);
    await s.typeKeys(Key.ENTER);
    await waitForText(s, `Collection: ${entries[1]}`);
    await waitForNoText(s, 'Press Esc to close');
  });

  it('a key with Ctrl or Shift that the palette takes does not reach the query builder', async () => {
    const choose = async (name, ...chord) => {
      await s.keys(Key.CONTROL, 'p');
      await s.waitFor('input[placeholder^="Search collections"]');
      await s.typeKeys(name);
      await s.waitUntil(async () => (await s.execute(
        'return [...document.querySelectorAll("#palette-list [role=option]")].map(e => e.innerText.split("\\n")[0].trim())',
      )).join() === name, { message: `only ${name} in the palette` });
      await s.keys(...chord);
      await waitForText(s, `Collection: ${name}`);
      await waitForNoText(s, 'Press Esc to close');
    };
    // Ctrl+Enter opens the collection; the builder's run would save the new collection's query.
    const key = `quorvanta_query_${PRIMARY}_kinds`;
    assert.equal(await s.execute('return localStorage.getItem(arguments[0])', key), null);
    await choose('kinds', Key.CONTROL, Key.ENTER);
    await waitForText(s, '2 documents');
    assert.equal(await s.execute('return localStorage.getItem(arguments[0])', key), null);
    // Ctrl+Shift+Enter opens it; the count that the same keys ask of the builder would replace
    // its rows. Its answer could come after the rows show, or be dropped as one for the
    // collection left, so the page's requests are checked: the keys' handlers have all run
    // once the keys are sent, and the rows show once the query they started was answered.
    await s.execute(`
      window.__sent = [];
      const send = window.fetch;
      window.fetch = (input, init) => { window.__sent.push(String(input?.url ?? input)); return send(input, init); };
    `);
    await choose('suppliers', Key.CONTROL, Key.SHIFT, Key.ENTER);
    await waitForText(s, '2 documents');
    const sent = await s.execute('return window.__sent.map((url) => new URL(url, location.href).pathname)');
    assert.ok(sent.includes('/query/suppliers'), sent.join(' '));
    assert.deepEqual(sent.filter((path) => path.startsWith('/count/')), []);
    assert.ok(!(await bodyText(s)).includes('Document Count'));
  });

  it('restores the saved query when the collection is opened after a restart', async () => {
    await h.quitApp();
    s = await h.startApp();
    await waitForText(s, 'products', 60000);
    await clickText(s, 'products');
    await waitForText(s, '2 documents');
    assert.deepEqual(await shownIds(s), ['prod-002', 'prod-005']);
    assert.equal(await (await s.find('input[placeholder="Search fields..."]')).property('value'), 'active');
    assert.equal(await (await s.find('#query-limit')).property('value'), '2');
    await h.shot(s, 'restored-query');
  });
});

// The text of the cell of `field` (a one-word name) in the row of `documentId`, found by the
// column's heading.
function cellText(s, documentId, field) {
  return s.execute(`
    const [id, field] = arguments;
    // Headings capitalise the field's name.
    const names = [...document.querySelectorAll('thead th')].map(th => th.querySelector('span')?.textContent.trim().toLowerCase());
    const row = [...document.querySelectorAll('tbody tr')].find(r => r.cells[0]?.innerText.trim() === id);
    const at = names.indexOf(field.toLowerCase());
    return row && at >= 0 ? row.cells[at].innerText.trim() : null;
  `, documentId, field);
}

// Deletes the document of a row through its dialog, and waits until the table shows `shown`.
async function deleteInDialog(s, documentId, shown) {
  await clickRow(s, documentId);
  await waitForText(s, 'Edit Document');
  await clickText(s, 'Delete');
  await clickText(s, 'Confirm Delete');
  await waitForText(s, shown);
}

// The id cell that holds exactly `id`, blanks included (XPath's normalize-space would make
// " sp" and "sp" one).
function exactIdCell(s, id) {
  return s.waitUntil(() => s.execute(
    'return [...document.querySelectorAll("tbody tr")].map(r => r.cells[0]).find(c => c?.textContent === arguments[0]) || null', id),
  { message: `the row of a ${id.length}-character id` });
}

// Replaces the whole text of the document dialog's JSON view: select all, clear, then the new
// text as an input method puts it in (the editor reads it from its input box as typed).
async function replaceJsonViewText(s, text) {
  await clickText(s, 'JSON View');
  const lines = await s.waitFor('.monaco-editor .view-lines', { timeout: 30000 });
  const area = await s.waitFor('.monaco-editor textarea');
  // The editor shows only the lines in view; the first of them tell the new text from the old.
  const shown = async () => (await lines.property('innerText')).replace(/\s+/g, '');
  // Keys reach the editor through its input box, which takes them once it is laid out and has
  // the focus; from then on a key it drops is a fault, so the keys go in once.
  await s.waitUntil(() => s.execute(`const area = arguments[0];
    if (document.activeElement !== area) area.focus();
    return area.getClientRects().length > 0 && document.activeElement === area && document.hasFocus();`, area),
  { message: "the editor's input box laid out and focused" });
  await s.keys(Key.CONTROL, 'a');
  await s.typeKeys(Key.BACKSPACE);
  // It syncs its input box after it has drawn the change, and text put in before that would be
  // read against the old contents.
  try {
    await s.waitUntil(async () => !(await shown()).includes('"'), { message: 'an emptied editor', timeout: 10000 });
  } catch (e) {
    e.message += `: ${JSON.stringify(await shown())}`;
    throw e;
  }
  await s.execute('arguments[0].focus(); document.execCommand("insertText", false, arguments[1])', area, text);
  const want = text.replace(/\s+/g, '').slice(0, 40);
  const save = await s.find('//button[normalize-space(.)="Save"]');
  try {
    await s.waitUntil(async () => (await shown()).startsWith(want) && !(await bodyText(s)).includes('Invalid JSON format') &&
      (await save.enabled()), { message: 'the new JSON in the editor, read as valid', timeout: 10000 });
  } catch (e) {
    e.message += `: ${JSON.stringify(await shown())}`;
    throw e;
  }
}

function offsetToday() {
  const name = new Date().toLocaleString('en-US', { timeZone: TIME_ZONE, timeZoneName: 'longOffset' });
  const m = /GMT([+-]\d\d:\d\d)?$/.exec(name);
  return m?.[1] ?? '+00:00';
}
