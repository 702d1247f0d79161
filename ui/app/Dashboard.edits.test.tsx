import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { invoke } from '../core/bridge';
import { Dashboard } from './Dashboard';
import { createFakeSidecar, type FakeAnswer, type FakeSidecar } from '../testing/fakeSidecar';
import { SchemaProvider } from '../core/SchemaProvider';
import { initializationObserver } from '../core/serviceClient';
import { deferred } from '../testing/deferred';

// The real sidebar, palette, query builder, table and dialogs on the real service client; only
// the sidecar's HTTP answers and the native bridge are faked.
vi.mock('../core/AuthProvider', () => ({
  useAuth: () => ({ isAuthenticated: true, isLoading: false, error: null, addServiceAccount: vi.fn() }),
}));
vi.mock('../core/CodeEditor', () => import('../testing/codeEditorDouble'));
vi.mock('../core/bridge', () => ({ invoke: vi.fn() }));

// Answers as the sidecar writes them, so the page reads them exactly as it would.
const ANSWERS: Record<string, string> = {
  users: '{"documents":[{"documentId":"u1","data":{"name":"Ann"}}]}',
  billing: '{"documents":[{"documentId":"u1","data":{"plan":"gold"}}]}',
};

let sidecar: FakeSidecar;

beforeEach(() => {
  localStorage.clear();
  sidecar = createFakeSidecar();
  vi.stubGlobal('fetch', sidecar.fetch);
  initializationObserver.notify(true);
  sidecar.on('GET /projects', { json: [{ id: 'p', name: 'Project P' }] });
  sidecar.on('GET /collections', { json: ['users', 'billing'] });
  sidecar.on('POST /query/*', (request) => ({ text: ANSWERS[request.path.split('/')[2]] }));
  sidecar.on('PUT /documents/*', { json: { success: true } });
  sidecar.on('DELETE /documents/*', { json: { success: true } });
  vi.mocked(invoke).mockReset();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function openDashboard(firstCollection = 'users') {
  render(
    <SchemaProvider>
      <Dashboard />
    </SchemaProvider>,
  );
  await screen.findByRole('button', { name: firstCollection });
}

const viaSidebar = async (collection: string) => {
  fireEvent.click(within(screen.getByRole('list', { name: 'Projects' })).getByRole('button', { name: collection }));
};
const viaPalette = async (collection: string) => {
  fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
  fireEvent.click(await screen.findByRole('option', { name: new RegExp(`^${collection}`) }));
};

async function showCollection(collection: string, select = viaSidebar) {
  await select(collection);
  await screen.findByText(`Collection: ${collection}`);
  await screen.findByText('1 document');
}

const writes = () => sidecar.calls().filter((call) => !call.startsWith('GET') && !call.startsWith('POST /query'));

describe('a dialog acts on the collection it was opened for', () => {
  it.each([
    ['edit', 'the palette', 'Edit', viaPalette],
    ['edit', 'the sidebar', 'Edit', viaSidebar],
    ['duplicate', 'the palette', 'Duplicate', viaPalette],
    ['duplicate', 'the sidebar', 'Duplicate', viaSidebar],
  ])('the %s dialog closes when %s picks another collection', async (_kind, _how, action, select) => {
    await openDashboard();
    await showCollection('users');
    fireEvent.click(screen.getByRole('button', { name: action }));
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Changed' } });
    expect(screen.getByRole('dialog', { name: /Document$/ })).toBeInTheDocument();

    await showCollection('billing', select);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByText('gold')).toBeInTheDocument();
    expect(writes()).toEqual([]);
  });

  it('the export dialog closes when the palette picks another collection', async () => {
    await openDashboard();
    await showCollection('users');
    fireEvent.click(screen.getByRole('button', { name: /^Export/ }));
    expect(screen.getByRole('dialog', { name: 'Export Data' })).toBeInTheDocument();

    await showCollection('billing', viaPalette);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  // `billing` holds a row of the same id, u1, which a late refusal's stored document (or its
  // absence) must not replace or remove.
  it.each<[string, FakeAnswer]>([
    ['fails', { status: 500, json: { error: 'Write refused' } }],
    ['is refused with the stored document', { status: 409, json: { error: 'Changed', document: { documentId: 'u1', data: { name: 'Ann X' } } } }],
    ['is refused for a deleted document', { status: 409, json: { error: 'Deleted', document: null } }],
  ])('a save still running when the collection changes, which then %s, writes the old collection and leaves the new one alone', async (_name, late) => {
    const answer = deferred<FakeAnswer>();
    sidecar.on('PUT /documents/*', () => answer.promise);
    await openDashboard();
    await showCollection('users');
    fireEvent.click(screen.getByRole('button', { name: 'Edit' }));
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bob' } });
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(writes()).toEqual(['PUT /documents/users/u1?project_id=p&mode=edit']));

    await showCollection('billing', viaPalette);
    await act(async () => answer.resolve(late));
    expect(screen.getByText('1 document')).toBeInTheDocument();
    expect(screen.queryByText('Ann X')).not.toBeInTheDocument();
    expect(screen.queryByRole('columnheader', { name: /^Name/ })).not.toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByText('gold')).toBeInTheDocument();
    expect(writes()).toEqual(['PUT /documents/users/u1?project_id=p&mode=edit']);
  });
});

describe('Run and Count overlapping: the one started last decides', () => {
  async function exportCsv() {
    vi.mocked(invoke).mockImplementation(async (command: string) => (command === 'plugin:dialog|save' ? '/tmp/out.csv' : null));
    fireEvent.click(screen.getByRole('button', { name: /^Export/ }));
    fireEvent.click(within(screen.getByRole('dialog', { name: 'Export Data' })).getByRole('button', { name: 'Export' }));
    await act(async () => {});
    return vi.mocked(invoke).mock.calls.filter(([command]) => command === 'plugin:fs|write_text_file');
  }

  it.each([
    ['Run, then Count; the rows answer last', 'run', 'count'],
    ['Count, then Run; the count answers last', 'count', 'run'],
  ])('%s', async (_name, first, second) => {
    await openDashboard();
    await showCollection('users');
    const query = deferred<FakeAnswer>();
    const count = deferred<FakeAnswer>();
    sidecar.on('POST /query/*', () => query.promise);
    sidecar.on('POST /count/*', () => count.promise);
    const start = { run: { ctrlKey: true }, count: { ctrlKey: true, shiftKey: true } };
    fireEvent.keyDown(window, { key: 'Enter', ...start[first as 'run' | 'count'] });
    fireEvent.keyDown(window, { key: 'Enter', ...start[second as 'run' | 'count'] });

    const answers = {
      run: () => query.resolve({ text: '{"documents":[{"documentId":"u2","data":{"name":"Cy"}}]}' }),
      count: () => count.resolve({ text: '{"count":7}' }),
    };
    await act(async () => answers[second as 'run' | 'count']());
    await act(async () => answers[first as 'run' | 'count']());

    if (second === 'count') {
      expect(screen.getByText('Document Count')).toBeInTheDocument();
      expect(screen.getByText('7')).toBeInTheDocument();
      expect(await exportCsv()).toEqual([]);
    } else {
      expect(screen.queryByText('Document Count')).not.toBeInTheDocument();
      expect(screen.getByText('Cy')).toBeInTheDocument();
      const [[, content]] = await exportCsv();
      expect(new TextDecoder().decode(content as Uint8Array)).toBe('Document ID,name\nu2,Cy');
    }
  });
});

describe('Export while the count view shows', () => {
  it('writes nothing and says why in the banner; after a run it exports the rows', async () => {
    sidecar.on('POST /count/*', { text: '{"count":1}' });
    vi.mocked(invoke).mockImplementation(async (command: string) => (command === 'plugin:dialog|save' ? '/tmp/out.csv' : null));
    const exportCsv = async () => {
      fireEvent.click(screen.getByRole('button', { name: /^Export/ }));
      fireEvent.click(within(screen.getByRole('dialog', { name: 'Export Data' })).getByRole('button', { name: 'Export' }));
    };
    await openDashboard();
    await showCollection('users');
    fireEvent.click(screen.getByRole('button', { name: /^Count/ }));
    expect(await screen.findByText('Document Count')).toBeInTheDocument();

    await exportCsv();
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Nothing was exported: a count loads no documents. Run the query to load them, then export.',
    );
    expect(screen.getByText('Document Count')).toBeInTheDocument();
    expect(vi.mocked(invoke)).not.toHaveBeenCalled();

    fireEvent.keyDown(window, { key: 'Enter', ctrlKey: true });
    expect(await screen.findByText('Ann')).toBeInTheDocument();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await exportCsv();
    await waitFor(() =>
      expect(vi.mocked(invoke).mock.calls.filter(([command]) => command === 'plugin:fs|write_text_file')).toHaveLength(1),
    );
    const [[, content]] = vi.mocked(invoke).mock.calls.filter(([command]) => command === 'plugin:fs|write_text_file');
    expect(new TextDecoder().decode(content as Uint8Array)).toBe('Document ID,name\nu1,Ann');
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });
});

describe('a save sends back what the user did not touch as it came', () => {
  // `when` and `tags` are a timestamp and a list in the first document, so the collection's
  // field list gives them those kinds; the second document holds texts there.
  const answer =
    '{"documents":[' +
    '{"documentId":"a","data":{"when":{"_seconds":1700000000,"_nanoseconds":123456000},"tags":[1],"name":"Ann"}},' +
    '{"documentId":"b","data":{"when":"2024-05-01T10:00","tags":"[1,2]","big":"9223372036854775807",' +
    '"price":49.0,"empty":"","nested":{"m":[{"x":1.5}],"n":null},"name":"Bob"}}],' +
    '"bigIntegers":[["documents",1,"data","big"]]}';

  it.each([
    [
      'in the form view',
      () => fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bobby' } }),
    ],
    [
      'in the JSON view',
      () => {
        fireEvent.click(screen.getByRole('button', { name: 'JSON View' }));
        const editor = screen.getByRole('textbox', { name: 'Code editor' });
        fireEvent.change(editor, { target: { value: (editor as HTMLTextAreaElement).value.replace('"Bob"', '"Bobby"') } });
      },
    ],
  ])('one field edited %s', async (_name, edit) => {
    let body: string | undefined;
    sidecar.on('PUT /documents/*', (request) => ((body = request.body), { json: { success: true } }));
    ANSWERS.mixed = answer;
    sidecar.on('GET /collections', { json: ['mixed'] });
    await openDashboard('mixed');
    await viaSidebar('mixed');
    await screen.findByText('2 documents');
    fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[1]);
    edit();
    fireEvent.click(screen.getByRole('button', { name: 'Save' }));
    await waitFor(() => expect(body).toBeDefined());
    const rest = '"when":"2024-05-01T10:00","tags":"[1,2]","big":9223372036854775807,"price":49,"empty":"","nested":{"m":[{"x":1.5}],"n":null}';
    expect(body).toBe(`{"data":{${rest},"name":"Bobby"},"loaded":{${rest},"name":"Bob"}}`);
  });
});

describe('a save of the export that fails says why in the banner', () => {
  // What the shell answers: the save dialog's refusal of a name, or the write's failure.
  it.each([
    [
      'the write is refused',
      'failed to open /proc/users.json: No such file or directory',
      async (command: string) => {
        if (command === 'plugin:dialog|save') return '/proc/users.json';
        throw 'failed to open /proc/users.json: No such file or directory';
      },
    ],
    [
      'the dialog refuses the name',
      'The file name /tmp/caf\uFFFD.json is not valid UTF-8; choose a name without such characters',
      async () => {
        throw 'The file name /tmp/caf\uFFFD.json is not valid UTF-8; choose a name without such characters';
      },
    ],
  ])('%s', async (_name, message, shell) => {
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(() => {});
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
    vi.mocked(invoke).mockImplementation(shell);
    await openDashboard();
    await showCollection('users');
    fireEvent.click(screen.getByRole('button', { name: /^Export/ }));
    const dialog = screen.getByRole('dialog', { name: 'Export Data' });
    fireEvent.click(within(dialog).getByLabelText('JSON'));
    fireEvent.click(within(dialog).getByRole('button', { name: 'Export' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(message);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(screen.getByText('Ann')).toBeInTheDocument();
  });
});
