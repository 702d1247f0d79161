import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Dashboard } from './Dashboard';
import { SchemaProvider } from '../core/SchemaProvider';
import { createFakeSidecar, type FakeRequest, type FakeSidecar } from '../testing/fakeSidecar';

// The real dashboard, sidebar, palette, query builder and table with the real service client;
// only the sidecar's HTTP answers are faked.
vi.mock('../core/AuthProvider', () => ({
  useAuth: () => ({ isAuthenticated: true, isLoading: false, error: null, addServiceAccount: vi.fn() }),
}));

if (!('ResizeObserver' in globalThis)) {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

const SINCE_2020 = 1577836800;
const suppliers = [
  { documentId: 'old', data: { name: 'Acme', since: { _seconds: SINCE_2020 - 86400 * 400, _nanoseconds: 0 } } },
  { documentId: 'new', data: { name: 'Bolt', since: { _seconds: SINCE_2020 + 86400 * 30, _nanoseconds: 0 } } },
];

interface Condition {
  field: string;
  operator: string;
  value: unknown;
}

/** Firestore's rule: a timestamp field never matches a condition on a text. */
function matches(data: Record<string, unknown>, { field, operator, value }: Condition): boolean {
  const stored = data[field] as { _seconds: number } | undefined;
  if (!stored || value === null || typeof value !== 'object' || !('_seconds' in value)) return false;
  const wanted = (value as { _seconds: number })._seconds;
  return operator === '>=' ? stored._seconds >= wanted : operator === '<' ? stored._seconds < wanted : false;
}

let sidecar: FakeSidecar;
const bodies = (path: string) => sidecar.requests.filter((r) => r.path === path).map((r) => JSON.parse(r.body!));

beforeEach(() => {
  localStorage.clear();
  sidecar = createFakeSidecar();
  vi.stubGlobal('fetch', sidecar.fetch);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'log').mockImplementation(() => {});
  sidecar.on('GET /projects', { json: [{ id: 'shop', name: 'Shop' }] });
  sidecar.on('GET /collections', { json: ['suppliers', 'products', 'makers'] });
  sidecar.on('POST /query/*', (request: FakeRequest) => {
    const { conditions } = JSON.parse(request.body!) as { conditions: Condition[] };
    const all = request.path === '/query/suppliers' ? suppliers : [{ documentId: 'x1', data: { title: 'X' } }];
    return { json: { documents: all.filter((d) => conditions.every((c) => matches(d.data, c))) } };
  });
  sidecar.on('POST /count/*', { json: { count: 2 } });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

async function openDashboard() {
  render(
    <SchemaProvider>
      <Dashboard />
    </SchemaProvider>,
  );
  // The first opening in a file takes several times longer than the next ones, and on a
  // loaded machine longer than any short bound: only the test's own limit (testTimeout in
  // vitest.config.ts) bounds this wait.
  return screen.findByRole('button', { name: 'suppliers' }, { timeout: 60_000 });
}

const sidebar = () => within(screen.getByTestId('project-sidebar'));

it('Enter on a palette entry opens that collection\'s table, and presses nothing behind the palette', async () => {
  const ue = userEvent.setup();
  await ue.click(await openDashboard());
  await screen.findByText('2 documents');
  await ue.click(screen.getByRole('button', { name: /^Count/ }));
  expect(await screen.findByText('Document Count')).toBeInTheDocument();

  // The focus is on Count when the palette opens, and goes back there when it closes.
  await ue.keyboard('{Control>}p{/Control}');
  const palette = await screen.findByRole('dialog', { name: 'Search collections' });
  await ue.type(within(palette).getByRole('combobox'), 'mak');
  await ue.keyboard('{Enter}');

  expect(screen.queryByRole('dialog', { name: 'Search collections' })).toBeNull();
  expect(screen.getByRole('heading', { name: 'Collection: makers' })).toBeInTheDocument();
  expect(await screen.findByText('1 document')).toBeInTheDocument();
  expect(screen.queryByText('Document Count')).toBeNull();
  expect(sidecar.calls().filter((call) => call.startsWith('POST /count/'))).toHaveLength(1);
  expect(document.activeElement).toBe(screen.getByRole('button', { name: /^Count/ }));

  // The next press of Enter on that button presses it as usual.
  await ue.keyboard('{Enter}');
  expect(await screen.findByText('Document Count')).toBeInTheDocument();
  expect(sidecar.calls().filter((call) => call.startsWith('POST /count/'))).toHaveLength(2);
});

it('a saved timestamp filter finds the same documents when its collection is opened again', async () => {
  const ue = userEvent.setup();
  await ue.click(await openDashboard());
  await screen.findByText('2 documents');

  await ue.click(screen.getByRole('button', { name: /^Add \(/ }));
  await ue.type(screen.getByPlaceholderText('Search fields...'), 'since{Enter}');
  fireEvent.change(screen.getByLabelText('Operator'), { target: { value: '>=' } });
  fireEvent.change(screen.getByLabelText('Condition value'), { target: { value: '2020-01-01T00:00' } });
  await ue.keyboard('{Control>}{Enter}{/Control}');
  expect(await screen.findByText('1 document')).toBeInTheDocument();
  const run = bodies('/query/suppliers').at(-1);
  expect(run.conditions[0].value).toEqual(expect.objectContaining({ _seconds: expect.any(Number) }));

  await ue.click(sidebar().getByRole('button', { name: 'products' }));
  await screen.findByRole('heading', { name: 'Collection: products' });
  await ue.click(sidebar().getByRole('button', { name: 'suppliers' }));
  await screen.findByRole('heading', { name: 'Collection: suppliers' });
  expect(await screen.findByText('1 document')).toBeInTheDocument();
  expect(bodies('/query/suppliers').at(-1)).toEqual(run);
  expect(screen.getByLabelText('Condition value')).toHaveValue('2020-01-01T00:00');

  // Run again, unchanged: the same request and the same document.
  await ue.keyboard('{Control>}{Enter}{/Control}');
  await waitFor(() => expect(bodies('/query/suppliers')).toHaveLength(4));
  expect(bodies('/query/suppliers').at(-1)).toEqual(run);
  await act(async () => {});
  expect(screen.getByText('1 document')).toBeInTheDocument();
  expect(within(screen.getByRole('table')).getByText('new')).toBeInTheDocument();
});

it('a timestamp filter corrected after reopening is sent as a timestamp, and stays one across reopenings', async () => {
  const ue = userEvent.setup();
  const reopen = async () => {
    await ue.click(sidebar().getByRole('button', { name: 'products' }));
    await screen.findByRole('heading', { name: 'Collection: products' });
    await ue.click(sidebar().getByRole('button', { name: 'suppliers' }));
    await screen.findByRole('heading', { name: 'Collection: suppliers' });
    await waitFor(() => expect(screen.queryByText('Loading documents...')).toBeNull());
  };
  await ue.click(await openDashboard());
  await screen.findByText('2 documents');
  await ue.click(screen.getByRole('button', { name: /^Add \(/ }));
  await ue.type(screen.getByPlaceholderText('Search fields...'), 'since{Enter}');
  fireEvent.change(screen.getByLabelText('Operator'), { target: { value: '>=' } });
  fireEvent.change(screen.getByLabelText('Condition value'), { target: { value: '2031-01-01T00:00' } });
  await ue.keyboard('{Control>}{Enter}{/Control}');
  expect(await screen.findByText('No documents found')).toBeInTheDocument();

  // Opened again, the collection answers nothing, so its field list no longer knows `since`.
  await reopen();
  expect(screen.getByText('No documents found')).toBeInTheDocument();
  expect(screen.getByLabelText('Condition value')).toHaveValue('2031-01-01T00:00');
  await ue.click(screen.getByRole('button', { name: 'Export' }));
  const exportDialog = await screen.findByRole('dialog', { name: 'Export Data' });
  expect(within(exportDialog).getByRole('listitem')).toHaveTextContent(/^since >= 2031-01-01T00:00$/);
  await ue.click(within(exportDialog).getByRole('button', { name: 'Cancel' }));

  fireEvent.change(screen.getByLabelText('Condition value'), { target: { value: '2020-01-01T00:00' } });
  expect(screen.getByLabelText('Condition value')).toHaveAttribute('type', 'datetime-local');
  await ue.keyboard('{Control>}{Enter}{/Control}');
  expect(await screen.findByText('1 document')).toBeInTheDocument();
  const run = bodies('/query/suppliers').at(-1);
  expect(run.conditions[0].value).toEqual(expect.objectContaining({ _seconds: expect.any(Number) }));
  expect(JSON.parse(localStorage.getItem('quorvanta_query_shop_suppliers')!)).toEqual(run);

  await reopen();
  expect(screen.getByText('1 document')).toBeInTheDocument();
  expect(bodies('/query/suppliers').at(-1)).toEqual(run);
  expect(screen.getByLabelText('Condition value')).toHaveValue('2020-01-01T00:00');
});
