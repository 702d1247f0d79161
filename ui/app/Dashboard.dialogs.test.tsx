import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { Dashboard } from './Dashboard';
import { createFakeSidecar, type FakeAnswer, type FakeRequest, type FakeSidecar } from '../testing/fakeSidecar';
import { SchemaProvider } from '../core/SchemaProvider';
import { initializationObserver } from '../core/serviceClient';
import { deferred } from '../testing/deferred';

// The document dialogs' roads through the real dashboard, table, dialog, form and service
// client; only the sidecar's HTTP answers are faked.
vi.mock('../core/AuthProvider', () => ({
  useAuth: () => ({ isAuthenticated: true, isLoading: false, error: null, addServiceAccount: vi.fn() }),
}));
vi.mock('../core/CodeEditor', () => import('../testing/codeEditorDouble'));
vi.mock('../core/bridge', () => ({ invoke: vi.fn() }));

const TWO_ROWS = '{"documents":[{"documentId":"u1","data":{"name":"Ann","age":30}},{"documentId":"u2","data":{"name":"Bea","age":40}}]}';
const CHANGED = 'Document users/u1 was changed by someone else since it was opened (field `name`), so nothing was saved. Reload it and make the edit again.';

let sidecar: FakeSidecar;
let rows: string;

beforeEach(() => {
  localStorage.clear();
  rows = TWO_ROWS;
  sidecar = createFakeSidecar();
  vi.stubGlobal('fetch', sidecar.fetch);
  initializationObserver.notify(true);
  sidecar.on('GET /projects', { json: [{ id: 'p', name: 'Project P' }] });
  sidecar.on('GET /collections', { json: ['users'] });
  sidecar.on('POST /query/*', () => ({ text: rows }));
  sidecar.on('PUT /documents/*', { json: { success: true } });
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function openUsers(shown = '2 documents') {
  render(
    <SchemaProvider>
      <Dashboard />
    </SchemaProvider>,
  );
  fireEvent.click(await screen.findByRole('button', { name: 'users' }));
  await screen.findByText(shown);
}

const puts = () => sidecar.requests.filter((r) => r.method === 'PUT').map((r) => [r.target, JSON.parse(r.body!)]);
const queries = () => sidecar.requests.filter((r) => r.path.startsWith('/query/')).length;
const dialog = () => screen.queryByRole('dialog', { name: /Document$/ });
const inDialog = () => within(screen.getByRole('dialog', { name: /Document$/ }));
const rowAction = (id: string, action: 'Edit' | 'Duplicate') =>
  fireEvent.click(within(screen.getByText(id).closest('tr')!).getByRole('button', { name: action }));
const typeInto = (label: RegExp, value: string) => fireEvent.change(inDialog().getByLabelText(label), { target: { value } });
const press = (name: string) => fireEvent.click(inDialog().getByRole('button', { name }));

describe('an edit writes against the document as it was opened', () => {
  it('sends the edited and the opened data; the row shows the save', async () => {
    await openUsers();
    rowAction('u1', 'Edit');
    typeInto(/^name/, 'Ann B');
    press('Save');
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(puts()).toEqual([
      ['/documents/users/u1?project_id=p&mode=edit', { data: { name: 'Ann B', age: 30 }, loaded: { name: 'Ann', age: 30 } }],
    ]);
    expect(screen.getByText('Ann B')).toBeInTheDocument();
  });

  it('a refusal because someone else changed the field keeps the dialog open with the edits and the message', async () => {
    sidecar.on('PUT /documents/*', { status: 409, json: { error: CHANGED } });
    await openUsers();
    rowAction('u1', 'Edit');
    typeInto(/^name/, 'Ann B');
    press('Save');
    await waitFor(() => expect(inDialog().getByRole('alert')).toHaveTextContent(`Error saving document:${CHANGED}`));
    expect(inDialog().getByLabelText(/^name/)).toHaveValue('Ann B');
    expect(inDialog().getByRole('button', { name: 'Save' })).toBeEnabled();
    expect(screen.getByText('Ann')).toBeInTheDocument();
    expect(puts()).toHaveLength(1);
  });

  it('an emptied number box shows 0 once left and saves 0 with the other edit', async () => {
    await openUsers();
    rowAction('u1', 'Edit');
    const age = inDialog().getByLabelText(/^age/);
    fireEvent.change(age, { target: { value: '' } });
    fireEvent.blur(age);
    expect(age).toHaveDisplayValue('0');
    typeInto(/^name/, 'Ann B');
    press('Save');
    await waitFor(() => expect(puts()).toHaveLength(1));
    expect(puts()[0]![1]).toEqual({ data: { name: 'Ann B', age: 0 }, loaded: { name: 'Ann', age: 30 } });
  });
});

describe('the table shows what is stored', () => {
  it('after a save, the row is the document as the sidecar read it back, and the next opening starts from it', async () => {
    // Someone else set `age` and added `n` meanwhile; the save wrote only the name.
    sidecar.on('PUT /documents/*', {
      text:
        '{"success":true,"document":{"documentId":"u1","data":{"name":"Ann B","age":77,"n":"9223372036854775807"}},' +
        '"bigIntegers":[["document","data","n"]]}',
    });
    await openUsers();
    rowAction('u1', 'Edit');
    typeInto(/^name/, 'Ann B');
    press('Save');
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    const row = within(screen.getByText('u1').closest('tr')!);
    expect(row.getByText('77')).toBeInTheDocument();
    expect(row.getByText('9223372036854775807')).toBeInTheDocument();

    rowAction('u1', 'Edit');
    expect(inDialog().getByLabelText(/^age/)).toHaveValue(77);
    typeInto(/^name/, 'Ann C');
    press('Save');
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(sidecar.requests.at(-1)!.body).toBe(
      '{"data":{"name":"Ann C","age":77,"n":9223372036854775807},"loaded":{"name":"Ann B","age":77,"n":9223372036854775807}}',
    );
  });

});

// A date picked for the timestamp 1700000000 keeps its local time of day.
function picked2024_01_02() {
  const t = new Date(1700000000 * 1000);
  return { _seconds: new Date(2024, 0, 2, t.getHours(), t.getMinutes(), t.getSeconds()).getTime() / 1000, _nanoseconds: 0 };
}

describe('a refused save goes on from the document as stored', () => {
  const COPY_CHANGED =
    'Document users/u1, which this copy was made from, was changed by someone else since the copy was opened (field `age`), so nothing was saved. Reload it and make the copy again.';
  const refusal = (error: string, document: unknown): FakeAnswer => ({ status: 409, json: { error, document } });
  // The lines under the fields.
  const notes = () => [...screen.getByRole('dialog').querySelectorAll('p.text-amber-700')].map((p) => p.textContent);

  it.each([
    ['an edit', 'Edit', 'Save', CHANGED, 'The dialog has reloaded it: the form shows the document as stored, with your changes kept, and Save writes your changes over it.'],
    ['a copy', 'Duplicate', 'Create', COPY_CHANGED, 'The dialog has reloaded the source: the form shows it as stored, with your changes kept, and Create makes the copy from it.'],
  ])('%s: the stored values beside the user\'s own, then a save over them; a later change is refused again', async (_name, action, primary, error, advice) => {
    const answers = [
      refusal(error, { documentId: 'u1', data: { name: 'Ann X', age: 31 } }),
      refusal(error, { documentId: 'u1', data: { name: 'Ann Y', age: 32 } }),
      { json: { success: true } },
    ];
    sidecar.on('PUT /documents/*', () => answers.shift()!);
    await openUsers();
    rowAction('u1', action as 'Edit');
    if (action === 'Duplicate') typeInto(/^Document ID/, 'copy');
    typeInto(/^name/, 'Ann B');
    press(primary);
    await waitFor(() => expect(inDialog().getByRole('alert')).toHaveTextContent(`Error saving document:${error} ${advice}`));

    // The user's name stays, with the stored one beside it; the untouched age is the stored 31.
    expect(inDialog().getByLabelText(/^name/)).toHaveValue('Ann B');
    expect(inDialog().getByLabelText(/^age/)).toHaveValue(31);
    expect(notes()).toEqual([
      'Changed by someone else; stored now: Ann X',
      'Changed by someone else; the form shows it as stored now (it was 30)',
    ]);
    expect(within(screen.getByText('u1').closest('tr')!).getByText('Ann X')).toBeInTheDocument();

    // Someone changes it once more before the second save: refused again, against 31 now.
    press(primary);
    await waitFor(() => expect(notes()[0]).toBe('Changed by someone else; stored now: Ann Y'));
    expect(inDialog().getByLabelText(/^age/)).toHaveValue(32);
    press(primary);
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());

    const loaded = [{ name: 'Ann', age: 30 }, { name: 'Ann X', age: 31 }, { name: 'Ann Y', age: 32 }];
    const data = [{ name: 'Ann B', age: 30 }, { name: 'Ann B', age: 31 }, { name: 'Ann B', age: 32 }];
    expect(puts().map(([, body]) => body)).toEqual(
      loaded.map((opened, i) => (action === 'Edit' ? { data: data[i], loaded: opened } : { data: data[i], source: 'u1', loaded: opened })),
    );
  });

  it.each([
    ['an edit', 'Edit', 'Save', 'Save is off, so that the document is not created again. Close the dialog to go on.'],
    ['a copy', 'Duplicate', 'Create', 'Create is off: without its source the copy could not keep the stored kinds of its values.'],
  ])('%s of a document deleted meanwhile: the row goes, and the dialog will not create it again', async (_name, action, primary, advice) => {
    sidecar.on('PUT /documents/*', refusal(CHANGED, null));
    await openUsers();
    rowAction('u1', action as 'Edit');
    if (action === 'Duplicate') typeInto(/^Document ID/, 'copy');
    typeInto(/^name/, 'Ann B');
    press(primary);
    await waitFor(() => expect(inDialog().getByRole('alert')).toHaveTextContent(advice));

    expect(screen.getByText('1 document')).toBeInTheDocument();
    expect(inDialog().getByLabelText(/^name/)).toHaveValue('Ann B');
    typeInto(/^age/, '31');
    expect(inDialog().getByRole('button', { name: primary })).toBeDisabled();
    expect(puts()).toHaveLength(1);
    press('Cancel');
    expect(dialog()).not.toBeInTheDocument();
  });

  it('a date the user picked is still saved as a timestamp when the refusal brings that field as a text', async () => {
    rows = '{"documents":[{"documentId":"u1","data":{"name":"Ann","when":{"_seconds":1700000000,"_nanoseconds":0}}}]}';
    const answers = [refusal(CHANGED, { documentId: 'u1', data: { name: 'Ann', when: 'soon' } }), { json: { success: true } }];
    sidecar.on('PUT /documents/*', () => answers.shift()!);
    await openUsers('1 document');
    rowAction('u1', 'Edit');
    fireEvent.change(inDialog().getByLabelText('Date'), { target: { value: '2024-01-02' } });
    press('Save');
    // The field list and the table now call `when` a text; the open dialog does not.
    await waitFor(() => expect(notes()).toEqual(['Changed by someone else; stored now: soon']));
    expect(within(screen.getByText('u1').closest('tr')!).getByText('soon')).toBeInTheDocument();
    press('Save');
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(puts()[1]![1]).toEqual({ data: { name: 'Ann', when: picked2024_01_02() }, loaded: { name: 'Ann', when: 'soon' } });
  });
});

describe('a copy made after a refusal keeps the kinds of the fields that came with it', () => {
  const stored = { documentId: 'u1', data: { name: 'Ann X', age: 30, audited: { _seconds: 1700000000, _nanoseconds: 0 }, tags: ['a'] } };

  async function refuseThenDuplicate() {
    sidecar.on('PUT /documents/*', { status: 409, json: { error: CHANGED, document: stored } });
    await openUsers();
    rowAction('u1', 'Edit');
    typeInto(/^name/, 'Ann B');
    press('Save');
    await waitFor(() => expect(inDialog().getByRole('alert')).toBeInTheDocument());
    press('Cancel');
    // The refusal's fields are the collection's fields now, the query builder's too.
    expect(screen.getByRole('columnheader', { name: /^Audited/ })).toBeInTheDocument();
    expect(within(screen.getByLabelText('Order by')).getByRole('option', { name: 'audited' })).toBeInTheDocument();
    sidecar.on('PUT /documents/*', { json: { success: true } });
    rowAction('u1', 'Duplicate');
    typeInto(/^Document ID/, 'copy');
  }

  it('a date picked in the timestamp field is created as a timestamp', async () => {
    await refuseThenDuplicate();
    fireEvent.change(inDialog().getByLabelText('Date'), { target: { value: '2024-01-02' } });
    press('Create');
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(puts()[1]![1]).toEqual({
      data: { ...stored.data, audited: picked2024_01_02() },
      source: 'u1',
      loaded: stored.data,
    });
  });

  it('a list that does not parse is marked and not created', async () => {
    await refuseThenDuplicate();
    typeInto(/^tags/, '["a", oops');
    expect(inDialog().getByText('Invalid JSON format')).toBeInTheDocument();
    expect(inDialog().getByRole('button', { name: 'Create' })).toBeDisabled();
    expect(puts()).toHaveLength(1);
  });
});

describe('a copy is created only under a free id', () => {
  const copyOfU1 = { data: { name: 'Ann', age: 30 }, source: 'u1', loaded: { name: 'Ann', age: 30 } };

  // A taken id is found by the sidecar, whether the table holds its row or not.
  const takenUnlessReplacing = (request: FakeRequest): FakeAnswer => {
    if (request.query.endsWith('mode=replace')) return { json: { success: true } };
    const id = decodeURIComponent(request.path.split('/')[3]!);
    return { status: 409, json: { error: `A document with the ID "${id}" already exists.`, exists: true } };
  };

  it.each([
    ['a loaded row', 'u2', false],
    ['a document behind the limit', 'behind', false],
    ['a loaded row', 'u2', true],
    ['a document behind the limit', 'behind', true],
  ])('the id of %s (%s) is taken: the question, and only a yes replaces (yes: %s)', async (_name, id, yes) => {
    sidecar.on('PUT /documents/*', takenUnlessReplacing);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(yes);
    await openUsers();
    rowAction('u1', 'Duplicate');
    typeInto(/^Document ID/, id);
    const loads = queries();
    press('Create');
    await waitFor(() => expect(confirm).toHaveBeenCalledWith(`A document with the ID "${id}" already exists. Replace it with this copy?`));
    const create = [`/documents/users/${id}?project_id=p&mode=create`, copyOfU1];
    if (yes) {
      await waitFor(() => expect(dialog()).not.toBeInTheDocument());
      expect(puts()).toEqual([create, [`/documents/users/${id}?project_id=p&mode=replace`, copyOfU1]]);
      expect(queries()).toBe(loads + 1);
    } else {
      await waitFor(() => expect(inDialog().getByRole('button', { name: 'Create' })).toBeEnabled());
      expect(puts()).toEqual([create]);
      expect(inDialog().getByLabelText(/^Document ID/)).toHaveValue(id);
      expect(screen.queryByRole('alert')).not.toBeInTheDocument();
      expect(queries()).toBe(loads);
    }
  });

  it('a free id is created without a question', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    await openUsers();
    rowAction('u1', 'Duplicate');
    typeInto(/^Document ID/, 'fresh');
    press('Create');
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(puts()).toEqual([['/documents/users/fresh?project_id=p&mode=create', copyOfU1]]);
    expect(confirm).not.toHaveBeenCalled();
  });

  it('sends the values the user did not touch as they came, and the source as it was opened', async () => {
    // `when` and `tags` are a timestamp and a list in the first document, so the collection's
    // field list gives them those kinds; the second document holds texts there. A whole double
    // beyond 2^53 goes back as JavaScript prints it, the digits the sidecar knows it by.
    rows =
      '{"documents":[' +
      '{"documentId":"a","data":{"when":{"_seconds":1700000000,"_nanoseconds":123456000},"tags":[1],"name":"Ann"}},' +
      '{"documentId":"b","data":{"when":"2024-05-01T10:00","tags":"[1,2]","big":"9223372036854775807",' +
      '"price":49.0,"zero":-0.0,"empty":"","geo":{"latitude":1,"longitude":2},"nested":{"m":[{"x":1.5}],"n":null},' +
      '"d60":1152921504606846976,"arr":[1.152921504606847e18,"x"]}}],' +
      '"bigIntegers":[["documents",1,"data","big"]]}';
    let body: string | undefined;
    sidecar.on('PUT /documents/*', (request) => ((body = request.body), { json: { success: true } }));
    await openUsers('2 documents');
    rowAction('b', 'Duplicate');
    typeInto(/^Document ID/, 'copy');
    press('Create');
    await waitFor(() => expect(body).toBeDefined());
    const untouched =
      '{"when":"2024-05-01T10:00","tags":"[1,2]","big":9223372036854775807,"price":49,"zero":0,"empty":"",' +
      '"geo":{"latitude":1,"longitude":2},"nested":{"m":[{"x":1.5}],"n":null},' +
      '"d60":1152921504606847000,"arr":[1152921504606847000,"x"]}';
    expect(body).toBe(`{"data":${untouched},"source":"b","loaded":${untouched}}`);
  });
});

describe('an answer for a dialog the user has closed touches no other dialog', () => {
  it.each([
    ['a save', 'Edit', 'Save', 'Edit Document'],
    ['a creation', 'Duplicate', 'Create', 'Duplicate Document'],
  ])('%s answering after ✕ and another opening leaves the new dialog and its edits', async (_name, action, primary, title) => {
    const answer = deferred<FakeAnswer>();
    sidecar.on('PUT /documents/*', () => answer.promise);
    await openUsers();
    rowAction('u1', action as 'Edit');
    if (action === 'Duplicate') typeInto(/^Document ID/, 'first-copy');
    typeInto(/^name/, 'from the first');
    press(primary);
    await waitFor(() => expect(puts()).toHaveLength(1));
    press('Close');
    expect(dialog()).not.toBeInTheDocument();

    rowAction('u2', action as 'Edit');
    if (action === 'Duplicate') typeInto(/^Document ID/, 'second-copy');
    typeInto(/^name/, 'typing in the second');
    await act(async () => answer.resolve({ json: { success: true } }));
    await screen.findByText('2 documents');

    expect(screen.getByRole('dialog', { name: title })).toBeInTheDocument();
    expect(inDialog().getByLabelText(/^name/)).toHaveValue('typing in the second');
    if (action === 'Duplicate') expect(inDialog().getByLabelText(/^Document ID/)).toHaveValue('second-copy');
    else expect(inDialog().getByLabelText(/^Document ID/)).toHaveValue('u2');
  });

  it('a late creation\'s reload keeps an open edit dialog with its edits, on the record it opened', async () => {
    const created = deferred<FakeAnswer>();
    sidecar.on('PUT /documents/*', (request) => (request.query.includes('mode=create') ? created.promise : { json: { success: true } }));
    await openUsers();
    rowAction('u1', 'Duplicate');
    typeInto(/^Document ID/, 'copy');
    press('Create');
    await waitFor(() => expect(puts()).toHaveLength(1));
    press('Close');

    rowAction('u2', 'Edit');
    typeInto(/^age/, '41');
    // Meanwhile someone renamed u2; the reload after the creation shows it.
    rows = rows.replace('"Bea"', '"Bea NEW"').replace(']}', ',{"documentId":"copy","data":{"name":"Ann","age":30}}]}');
    await act(async () => created.resolve({ json: { success: true } }));
    await screen.findByText('3 documents');

    expect(screen.getByText('Bea NEW')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: 'Edit Document' })).toBeInTheDocument();
    expect(inDialog().getByLabelText(/^age/)).toHaveValue(41);
    expect(inDialog().getByLabelText(/^name/)).toHaveValue('Bea');
    // Saving writes only the user's own change against what the dialog opened.
    press('Save');
    await waitFor(() => expect(dialog()).not.toBeInTheDocument());
    expect(puts()[1]).toEqual([
      '/documents/users/u2?project_id=p&mode=edit',
      { data: { name: 'Bea', age: 41 }, loaded: { name: 'Bea', age: 40 } },
    ]);
  });
});
