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

  const theirs = { documentId: 'u1', data: { name: 'Ann X', age: 31 } };
  it.each([
    ['an edit', 'shows the stored one', 'Edit', 'Save', theirs],
    ['an edit', 'goes when it is gone', 'Edit', 'Save', null],
    ['a copy', 'shows the stored one', 'Duplicate', 'Create', theirs],
    ['a copy', 'goes when it is gone', 'Duplicate', 'Create', null],
  ])('%s refused for a changed document: the row behind the dialog %s, and the dialog keeps its edits', async (_name, _row, action, primary, stored) => {
    sidecar.on('PUT /documents/*', { status: 409, json: { error: CHANGED, document: stored } });
    await openUsers();
    rowAction('u1', action as 'Edit');
    if (action === 'Duplicate') typeInto(/^Document ID/, 'copy');
    typeInto(/^name/, 'Ann B');
    press(primary);
    await waitFor(() => expect(inDialog().getByRole('alert')).toHaveTextContent(`Error saving document:${CHANGED}`));

    const behind = () => {
      if (stored) {
        expect(within(screen.getByText('u1').closest('tr')!).getByText('Ann X')).toBeInTheDocument();
        expect(screen.getByText('2 documents')).toBeInTheDocument();
      } else {
        expect(screen.getByText('1 document')).toBeInTheDocument();
        expect(screen.queryByText('u1')).not.toBeInTheDocument();
      }
      expect(screen.queryByText('Ann')).not.toBeInTheDocument();
    };
    behind();
    expect(inDialog().getByLabelText(/^Document ID/)).toHaveValue(action === 'Edit' ? 'u1' : 'copy');
    expect(inDialog().getByLabelText(/^name/)).toHaveValue('Ann B');

    // Saving again from the same dialog still compares with what it opened.
    press(primary);
    await waitFor(() => expect(puts()).toHaveLength(2));
    expect(puts()[1]![1]).toEqual(puts()[0]![1]);
    expect(puts()[1]![1]).toMatchObject({ data: { name: 'Ann B', age: 30 }, loaded: { name: 'Ann', age: 30 } });
    await waitFor(() => expect(inDialog().getByRole('button', { name: primary })).toBeEnabled());
    press('Cancel');
    expect(dialog()).not.toBeInTheDocument();
    behind();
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
