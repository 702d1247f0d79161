import { act, fireEvent, render, screen } from '@testing-library/react';
import { Dashboard, readSavedQuery } from './Dashboard';
import { SchemaProvider } from '../core/SchemaProvider';
import { serviceClient } from '../core/serviceClient';
import type { DocumentRecord, QueryResult } from '../core/types';
import type { DocumentDialogProps } from '../browser/DocumentDialog';
import type { DocumentTableProps } from '../browser/DocumentTable';
import type { QueryBuilderProps } from '../browser/QueryBuilder';
import type { CollectionPaletteProps } from '../projects/CollectionPalette';
import type { ProjectSidebarProps } from '../projects/ProjectSidebar';
import type { AuthUsersViewProps } from '../users/AuthUsersView';
import { deferred } from '../testing/deferred';

// The child screens are doubles that hand their properties to the test, so the contract
// between the dashboard and each screen is what gets checked.
const props: {
  sidebar?: ProjectSidebarProps;
  palette?: CollectionPaletteProps;
  builder?: QueryBuilderProps;
  table?: DocumentTableProps;
  dialog?: DocumentDialogProps;
  users?: AuthUsersViewProps;
} = {};

vi.mock('../projects/ProjectSidebar', () => ({
  ProjectSidebar: (p: ProjectSidebarProps) => ((props.sidebar = p), <nav>sidebar</nav>),
}));
vi.mock('../projects/CollectionPalette', () => ({
  CollectionPalette: (p: CollectionPaletteProps) => ((props.palette = p), p.isOpen ? <div>palette open</div> : null),
}));
vi.mock('../browser/QueryBuilder', () => ({
  QueryBuilder: (p: QueryBuilderProps) => ((props.builder = p), <div>query builder</div>),
}));
vi.mock('../browser/DocumentTable', () => ({
  DocumentTable: (p: DocumentTableProps) => (
    (props.table = p),
    (
      <ul aria-label="documents" aria-busy={p.isLoading}>
        {p.documents.map((d) => (
          <li key={d.documentId}>{d.documentId}</li>
        ))}
      </ul>
    )
  ),
}));
vi.mock('../browser/DocumentDialog', () => ({
  DocumentDialog: (p: DocumentDialogProps) => ((props.dialog = p), <div>duplicate dialog</div>),
}));
vi.mock('../users/AuthUsersView', () => ({
  AuthUsersView: (p: AuthUsersViewProps) => ((props.users = p), <div>users of {p.projectId}</div>),
}));
const exportDocuments = vi.fn();
vi.mock('../browser/exportWriter', () => ({ exportDocuments: (...args: unknown[]) => exportDocuments(...args) }));
const addServiceAccount = vi.fn();
vi.mock('../core/AuthProvider', () => ({ useAuth: () => ({ addServiceAccount }) }));

const doc = (documentId: string, data: Record<string, unknown> = {}): DocumentRecord => ({ documentId, data });
const rows = () => screen.queryAllByRole('listitem').map((li) => li.textContent);

let query: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  localStorage.clear();
  for (const key of Object.keys(props)) delete props[key as keyof typeof props];
  vi.spyOn(serviceClient, 'getProjects').mockResolvedValue([]);
  query = vi.spyOn(serviceClient, 'queryCollection').mockResolvedValue({ documents: [] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

async function mount() {
  const view = render(
    <SchemaProvider>
      <Dashboard />
    </SchemaProvider>,
  );
  await act(async () => {});
  return view;
}

async function select(projectId: string, collectionId: string) {
  await act(() => props.sidebar!.onCollectionSelect({ projectId, collectionId }));
}

describe('readSavedQuery', () => {
  const key = 'quorvanta_query_proj_users';
  const defaults = { conditions: [], limit: 50 };
  it.each<[string, string | null, object, boolean]>([
    ['no entry', null, defaults, false],
    ['an empty entry', '', defaults, false],
    [
      'a full query',
      '{"conditions":[{"field":"age","operator":">=","value":18}],"orderBy":{"field":"age","direction":"desc"},"limit":10}',
      { conditions: [{ field: 'age', operator: '>=', value: 18 }], orderBy: { field: 'age', direction: 'desc' }, limit: 10 },
      false,
    ],
    ['limit 0', '{"conditions":[],"limit":0}', defaults, false],
    ['limit null and no conditions', '{"limit":null}', defaults, false],
    ['a limit kept as typed', '{"conditions":[],"limit":-3}', { conditions: [], limit: -3 }, false],
    ['a big integer value', '{"conditions":[{"field":"n","operator":"==","value":9007199254740993}]}', { conditions: [{ field: 'n', operator: '==', value: 9007199254740993n }], limit: 50 }, false],
    ['text that is not JSON', '{conditions', defaults, true],
    ['JSON null', 'null', defaults, true],
    ['a list', '[]', defaults, true],
    ['conditions that are not a list', '{"conditions":{"field":"a"}}', defaults, true],
    ['a condition with an unknown operator', '{"conditions":[{"field":"a","operator":"like","value":1}]}', defaults, true],
    ['a condition without a value', '{"conditions":[{"field":"a","operator":"=="}]}', defaults, true],
    ['a limit that is not a number', '{"conditions":[],"limit":"10"}', defaults, true],
    ['a malformed ordering', '{"conditions":[],"orderBy":"age"}', defaults, true],
  ])('%s', (_name, stored, expected, complains) => {
    if (stored !== null) localStorage.setItem(key, stored);
    expect(readSavedQuery('proj', 'users')).toStrictEqual(expected);
    if (complains) {
      expect(console.error).toHaveBeenCalledWith('Failed to parse saved query, using defaults:', expect.anything());
    } else {
      expect(console.error).not.toHaveBeenCalled();
    }
  });
});

describe('collection view', () => {
  it('opens a collection with its saved query and rebuilds its fields from the documents', async () => {
    localStorage.setItem('quorvanta_query_p_users', '{"conditions":[{"field":"a","operator":"==","value":"x"}],"limit":5}');
    query.mockResolvedValue({ documents: [doc('d1', { a: null }), doc('d2', { a: 'x', b: 1 })] });
    await mount();
    expect(screen.getByText('Select a collection to view its data')).toBeInTheDocument();
    await select('p', 'users');
    const saved = { conditions: [{ field: 'a', operator: '==', value: 'x' }], limit: 5 };
    expect(query).toHaveBeenCalledWith('p', 'users', saved);
    expect(props.builder).toMatchObject({ projectId: 'p', collectionId: 'users', initialQueryOptions: saved });
    expect(screen.getByText('Collection: users')).toBeInTheDocument();
    expect(screen.getByText('Project ID: p')).toBeInTheDocument();
    expect(rows()).toEqual(['d1', 'd2']);
    expect(props.table!.fields).toEqual([
      { name: 'a', type: 'string' },
      { name: 'b', type: 'number' },
    ]);
    expect(props.sidebar!.selectedCollection).toEqual({ projectId: 'p', collectionId: 'users' });
    expect(props.sidebar!.onAddProject).toBe(addServiceAccount);
  });

  it('a query widens the field list and its failure shows in the banner', async () => {
    query.mockResolvedValue({ documents: [doc('d1', { a: 1 })] });
    await mount();
    await select('p', 'c');
    query.mockResolvedValue({ documents: [doc('d2', { a: 'x', z: true })] });
    await act(() => props.builder!.onQueryChange({ conditions: [], limit: 10 }));
    expect(rows()).toEqual(['d2']);
    expect(props.table!.fields).toEqual([
      { name: 'a', type: 'string' },
      { name: 'z', type: 'boolean' },
    ]);
    query.mockRejectedValue(new Error('The query requires an index.'));
    await act(() => props.builder!.onQueryChange({ conditions: [], limit: 10 }));
    expect(screen.getByRole('alert')).toHaveTextContent('The query requires an index.');
    expect(rows()).toEqual([]);
    query.mockRejectedValue({});
    await act(() => props.builder!.onQueryChange({ conditions: [], limit: 10 }));
    expect(screen.getByRole('alert')).toHaveTextContent('An error occurred while querying the collection');
  });

  it.each([
    [new Error('Firebase not initialized or server not responding'), 'Firebase not initialized or server not responding'],
    ['a bare string', 'a bare string'],
    [null, 'Failed to load collection'],
  ])('a failed load shows %j', async (thrown, banner) => {
    query.mockRejectedValue(thrown);
    await mount();
    await select('p', 'c');
    expect(screen.getByRole('alert')).toHaveTextContent(banner);
    expect(props.table!.isLoading).toBe(false);
  });

  it('counts, shows 0, and Run brings the table back', async () => {
    const count = vi.spyOn(serviceClient, 'countCollection').mockResolvedValue({ count: 0 });
    query.mockResolvedValue({ documents: [doc('d1')] });
    await mount();
    await select('p', 'c');
    await act(() => props.builder!.onCountQuery!({ conditions: [] }));
    expect(count).toHaveBeenCalledWith('p', 'c', { conditions: [] });
    expect(screen.getByText('Document Count')).toBeInTheDocument();
    expect(screen.getByText('0')).toBeInTheDocument();
    expect(screen.queryByRole('list')).toBeNull();
    await act(() => props.builder!.onQueryChange({ conditions: [], limit: 50 }));
    expect(screen.queryByText('Document Count')).toBeNull();
    expect(rows()).toEqual(['d1']);
  });

  it('saves, deletes and duplicates through the handlers', async () => {
    const update = vi.spyOn(serviceClient, 'updateDocument').mockResolvedValue(undefined);
    const remove = vi.spyOn(serviceClient, 'deleteDocument').mockResolvedValue();
    query.mockResolvedValue({ documents: [doc('a', { x: 1 }), doc('b', { x: 2 })] });
    await mount();
    await select('p', 'c');

    const denied = new Error('Permission denied');
    update.mockRejectedValueOnce(denied);
    // The edit dialog keeps the user's edits only when the save rejects.
    await act(() => expect(props.table!.onUpdateDocument(doc('a', { x: 5 }), doc('a', { x: 1 }))).rejects.toBe(denied));
    expect(screen.getByRole('alert')).toHaveTextContent('Permission denied');
    expect(props.table!.documents).toEqual([doc('a', { x: 1 }), doc('b', { x: 2 })]);
    await act(() => props.table!.onUpdateDocument(doc('a', { x: 5, y: 'new' }), doc('a', { x: 1 })));
    expect(update).toHaveBeenLastCalledWith('p', 'c', doc('a', { x: 5, y: 'new' }), { mode: 'edit', loaded: { x: 1 } });
    expect(props.table!.documents).toEqual([doc('a', { x: 5, y: 'new' }), doc('b', { x: 2 })]);
    expect(screen.getByRole('alert')).toHaveTextContent('Permission denied');
    expect(props.table!.fields.map((f) => f.name)).toEqual(['x', 'y']);

    await act(() => props.table!.onDeleteDocument('b'));
    expect(remove).toHaveBeenCalledWith('p', 'c', 'b');
    expect(rows()).toEqual(['a']);
    expect(props.table!.fields.map((f) => f.name)).toEqual(['x', 'y']);

    act(() => props.table!.onDuplicateDocument!(doc('a', { x: 5 })));
    expect(props.dialog).toMatchObject({ document: doc('a', { x: 5 }), isOpen: true, isDuplicate: true });
    query.mockClear();
    query.mockResolvedValue({ documents: [doc('a'), doc('copy')] });
    await act(() => props.dialog!.onSave(doc('copy', { x: 5 }), doc('a', { x: 5 })));
    expect(update).toHaveBeenLastCalledWith('p', 'c', doc('copy', { x: 5 }), { mode: 'create', source: 'a', loaded: { x: 5 } });
    expect(query).toHaveBeenCalledWith('p', 'c', { conditions: [], limit: 50 });
    expect(screen.queryByText('duplicate dialog')).toBeNull();
    expect(rows()).toEqual(['a', 'copy']);
  });

  it('a save puts the document as stored into the rows and its fields into the field list', async () => {
    vi.spyOn(serviceClient, 'updateDocument').mockResolvedValue(doc('a', { x: 5, theirs: true }));
    query.mockResolvedValue({ documents: [doc('a', { x: 1 }), doc('b', { x: 2 })] });
    await mount();
    await select('p', 'c');
    await act(() => props.table!.onUpdateDocument(doc('a', { x: 5 }), doc('a', { x: 1 })));
    expect(props.table!.documents).toEqual([doc('a', { x: 5, theirs: true }), doc('b', { x: 2 })]);
    expect(props.builder!.fields).toEqual([
      { name: 'x', type: 'number' },
      { name: 'theirs', type: 'boolean' },
    ]);
  });

  it('a failed creation rejects, keeps the dialog and runs no query', async () => {
    const failure = {};
    vi.spyOn(serviceClient, 'updateDocument').mockRejectedValue(failure);
    await mount();
    await select('p', 'c');
    act(() => props.table!.onDuplicateDocument!(doc('a')));
    query.mockClear();
    await act(() => expect(props.dialog!.onSave(doc('b'), doc('a'))).rejects.toBe(failure));
    expect(query).not.toHaveBeenCalled();
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to create document');
    expect(screen.getByText('duplicate dialog')).toBeInTheDocument();
  });

  it('exports the loaded rows and shows a rendering failure', async () => {
    query.mockResolvedValue({ documents: [doc('a')] });
    await mount();
    const options = { format: 'csv' as const, selectedFields: ['Document ID'], limit: 1000 };
    await select('p', 'c');
    await act(() => props.builder!.onExport!(options));
    expect(exportDocuments).toHaveBeenCalledWith('c', [doc('a')], options);
    exportDocuments.mockRejectedValueOnce(new Error(''));
    await act(() => props.builder!.onExport!(options));
    expect(screen.getByRole('alert')).toHaveTextContent('Failed to export data');
  });
});

describe('answers for a view the user has left', () => {
  it('a late load of the former collection changes nothing', async () => {
    const first = deferred<QueryResult>();
    query.mockReturnValueOnce(first.promise).mockResolvedValueOnce({ documents: [doc('b1', { b: 1 })] });
    await mount();
    const opening = props.sidebar!.onCollectionSelect({ projectId: 'p', collectionId: 'a' });
    await select('p', 'b');
    await act(async () => {
      first.resolve({ documents: [doc('a1', { a: 1 })] });
      await opening;
    });
    expect(rows()).toEqual(['b1']);
    expect(props.table!.fields).toEqual([{ name: 'b', type: 'number' }]);
    expect(props.table!.isLoading).toBe(false);
  });

  // A save still tells its own dialog that it failed; nothing reaches the new view.
  it.each<[string, (late: Promise<never>) => void | Promise<void>, boolean]>([
    ['a failing query', (late) => (query.mockReturnValueOnce(late), props.builder!.onQueryChange({ conditions: [] })), false],
    ['a count', (late) => (vi.spyOn(serviceClient, 'countCollection').mockReturnValue(late), props.builder!.onCountQuery!({ conditions: [] })), false],
    ['a save', (late) => (vi.spyOn(serviceClient, 'updateDocument').mockReturnValue(late), props.table!.onUpdateDocument(doc('a1', { a: 2 }), doc('a1'))), true],
    [
      'a creation',
      (late) => {
        vi.spyOn(serviceClient, 'updateDocument').mockReturnValue(late);
        act(() => props.table!.onDuplicateDocument!(doc('a1')));
        return props.dialog!.onSave(doc('a2'), doc('a1'));
      },
      true,
    ],
    ['a deletion', (late) => (vi.spyOn(serviceClient, 'deleteDocument').mockReturnValue(late), props.table!.onDeleteDocument('a1')), false],
  ])('%s answering after a move to another project', async (_name, start, rejects) => {
    const answer = deferred<never>();
    query.mockImplementation(async (projectId: string) => ({ documents: [doc(`${projectId}1`)] }));
    await mount();
    await select('p', 'a');
    const pending = start(answer.promise);
    await select('q', 'a');
    query.mockClear();
    await act(async () => {
      const failure = new Error('late failure');
      answer.reject(failure);
      if (rejects) await expect(pending).rejects.toBe(failure);
      else await pending;
    });
    expect(query).not.toHaveBeenCalled();
    expect(screen.queryByText('duplicate dialog')).toBeNull();
    expect(rows()).toEqual(['q1']);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.queryByText('Document Count')).toBeNull();
  });

  it('a late save does not put the former collection\'s row into the new one', async () => {
    const saved = deferred<DocumentRecord | undefined>();
    query.mockImplementation(async (projectId: string) => ({ documents: [doc('same-id', { from: projectId })] }));
    vi.spyOn(serviceClient, 'updateDocument').mockReturnValue(saved.promise);
    await mount();
    await select('p', 'a');
    const pending = props.table!.onUpdateDocument(doc('same-id', { from: 'edited in p' }), doc('same-id', { from: 'p' }));
    await select('q', 'a');
    await act(async () => {
      saved.resolve(doc('same-id', { from: 'stored in p' }));
      await pending;
    });
    expect(props.table!.documents).toEqual([doc('same-id', { from: 'q' })]);
  });
});

describe('views and palette', () => {
  it('switches to the users view and back, and toggles the palette with Cmd/Ctrl+P', async () => {
    const projects = [{ id: 'p', name: 'P', collections: [] }];
    vi.mocked(serviceClient.getProjects).mockResolvedValue(projects);
    await mount();
    expect(serviceClient.getProjects).toHaveBeenCalledTimes(1);
    expect(props.palette!.projects).toEqual(projects);

    act(() => props.sidebar!.onAuthUsersSelect('p'));
    expect(screen.getByText('users of p')).toBeInTheDocument();
    expect(props.sidebar!.selectedCollection).toBeNull();

    fireEvent.keyDown(window, { key: 'p', ctrlKey: true });
    expect(screen.getByText('palette open')).toBeInTheDocument();
    fireEvent.keyDown(window, { key: 'p', metaKey: true });
    expect(screen.queryByText('palette open')).toBeNull();
    fireEvent.keyDown(window, { key: 'P', metaKey: true, shiftKey: true });
    fireEvent.keyDown(window, { key: 'p' });
    expect(screen.queryByText('palette open')).toBeNull();

    fireEvent.keyDown(window, { key: 'p', metaKey: true });
    await act(() => props.palette!.onCollectionSelect({ projectId: 'p', collectionId: 'c' }));
    act(() => props.palette!.onClose());
    expect(screen.queryByText('users of p')).toBeNull();
    expect(screen.queryByText('palette open')).toBeNull();
    expect(screen.getByText('Collection: c')).toBeInTheDocument();

    fireEvent.click(screen.getByTitle('Press Ctrl+P to search collections'));
    expect(screen.getByText('palette open')).toBeInTheDocument();
  });

  it('opens the palette from the empty state, and logs a failed project load', async () => {
    vi.mocked(serviceClient.getProjects).mockRejectedValue(new Error('down'));
    await mount();
    expect(console.error).toHaveBeenCalledWith('Failed to load projects for search:', expect.any(Error));
    fireEvent.click(screen.getByRole('button', { name: /Search Collections/ }));
    expect(screen.getByText('palette open')).toBeInTheDocument();
  });
});
