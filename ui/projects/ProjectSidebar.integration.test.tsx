// The sidebar against the real sign-in context and service client, with the native bridge
// and the sidecar faked at their edges.
import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { AuthProvider, useAuth } from '../core/AuthProvider';
import { ProjectSidebar } from './ProjectSidebar';

if (!('ResizeObserver' in globalThis)) {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

// jsdom's Blob has no text().
if (!Blob.prototype.text) {
  Blob.prototype.text = function text(this: Blob) {
    return new Promise<string>((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.onerror = () => reject(reader.error);
      reader.readAsText(this);
    });
  };
}

const credential = (projectId: string) => ({
  type: 'service_account',
  project_id: projectId,
  private_key_id: 'kid',
  private_key: '-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n',
  client_email: `sa@${projectId}.iam.gserviceaccount.com`,
});

const sidecar = vi.hoisted(() => ({ registered: [] as string[], projectsFail: false, collections: null as unknown }));

vi.mock('../core/bridge', () => ({
  invoke: vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    switch (command) {
      case 'load_service_accounts':
        return { alpha: credential('alpha') };
      case 'remove_project':
        sidecar.registered = sidecar.registered.filter((id) => id !== args.projectId);
        return null;
      default:
        return null;
    }
  }),
}));

function json(body: unknown, status = 200) {
  return new Response(JSON.stringify(body), { status, headers: { 'Content-Type': 'application/json' } });
}

async function fakeSidecar(input: RequestInfo | URL, init?: RequestInit): Promise<Response> {
  const url = new URL(String(input));
  switch (url.pathname) {
    case '/health':
      return json({ initialized: sidecar.registered.length > 0 });
    case '/register-project': {
      const id = JSON.parse(String(init?.body)).project_id as string;
      if (!sidecar.registered.includes(id)) sidecar.registered.push(id);
      return json({ success: true });
    }
    case '/projects':
      if (sidecar.projectsFail) return json({ error: 'listing failed' }, 500);
      return json(sidecar.registered.map((id) => ({ id, name: `Project ${id.toUpperCase()}` })));
    case '/collections':
      if (sidecar.collections instanceof Response) return sidecar.collections.clone();
      return json(sidecar.collections ?? ['users']);
    default:
      return json({ error: 'not found' }, 404);
  }
}

function Harness() {
  const { isAuthenticated, addServiceAccount } = useAuth();
  if (!isAuthenticated) return <p>signed out</p>;
  return (
    <ProjectSidebar
      selectedCollection={null}
      onCollectionSelect={() => {}}
      onAuthUsersSelect={() => {}}
      onAddProject={addServiceAccount}
    />
  );
}

const keyFile = (projectId: string) =>
  new File([JSON.stringify(credential(projectId))], `${projectId}.json`, { type: 'application/json' });

beforeEach(() => {
  sidecar.registered = [];
  sidecar.projectsFail = false;
  sidecar.collections = null;
  vi.stubGlobal('fetch', vi.fn(fakeSidecar));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('keeps the dialog open on a duplicate, closes it on a new project, and re-adds a removed one', async () => {
  // The sidebar lists the projects again a second after an add. The clock is faked so the
  // test moves it past that second instead of waiting it out; it still runs on its own, since
  // the library's waits use setTimeout too. Only setTimeout: jsdom reads dropped files on
  // setImmediate.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'], shouldAdvanceTime: true });
  const ue = userEvent.setup({ advanceTimers: vi.advanceTimersByTime });
  const elapse = (ms: number) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));
  render(
    <AuthProvider>
      <Harness />
    </AuthProvider>,
  );
  expect(await screen.findByText('Project ALPHA')).toBeInTheDocument();

  const dropInDialog = async (file: File) => {
    await act(async () => {
      fireEvent.drop(screen.getByTestId('add-drop-zone'), { dataTransfer: { files: [file] } });
    });
  };

  await ue.click(screen.getByRole('button', { name: 'Add Project' }));
  await dropInDialog(keyFile('alpha'));
  const dialog = await screen.findByRole('dialog');
  expect(await within(dialog).findByRole('alert')).toHaveTextContent("Project 'alpha' already exists.");
  await elapse(1100);
  expect(screen.getByRole('dialog')).toBeInTheDocument();

  await dropInDialog(keyFile('beta'));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  await elapse(1000);
  expect(await screen.findByText('Project BETA')).toBeInTheDocument();

  // Remove alpha, then add it again in the same run.
  const row = screen.getByText('Project ALPHA').closest('li')!;
  await ue.click(within(row).getAllByRole('button', { name: 'Project Actions' })[0]);
  await ue.click(await screen.findByRole('menuitem', { name: 'Remove Project' }));
  await ue.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
  await waitFor(() => expect(screen.queryByText('Project ALPHA')).not.toBeInTheDocument());

  await ue.click(screen.getByRole('button', { name: 'Add Project' }));
  await dropInDialog(keyFile('alpha'));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  await elapse(1000);
  expect(await screen.findByText('Project ALPHA')).toBeInTheDocument();
});

it('shows the fallback project, open with its collections, when the sidecar cannot list projects', async () => {
  sidecar.projectsFail = true;
  render(
    <AuthProvider>
      <Harness />
    </AuthProvider>,
  );
  expect(await screen.findByText('Firebase Project')).toBeInTheDocument();
  expect(screen.getByText('ID: primary')).toBeInTheDocument();
  expect(screen.getByRole('button', { name: /users/ })).toBeInTheDocument();
});

it.each([
  ['an error answer', json({ error: 'Firestore is unreachable: connection refused' }, 503), 'Firestore is unreachable: connection refused'],
  ['an answer that is not a list', new Response('<html>', { status: 200 }), 'Failed to list collections'],
])('shows a failed collection listing (%s) as that project\'s failure, with Retry', async (_name, answer, message) => {
  sidecar.collections = answer;
  render(
    <AuthProvider>
      <Harness />
    </AuthProvider>,
  );
  expect(await screen.findByText('Project ALPHA')).toBeInTheDocument();
  expect(screen.getByText(message)).toBeInTheDocument();
  expect(screen.queryByText('No collections found')).toBeNull();
  expect(console.log).toHaveBeenCalledWith('Collections for project alpha:', []);

  sidecar.collections = [];
  await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
  // A listing that really is empty still says so.
  expect(await screen.findByText('No collections found')).toBeInTheDocument();
  expect(screen.queryByText(message)).toBeNull();
});

it('keeps the keyboard inside the add and remove dialogs, which Escape does not close', async () => {
  const ue = userEvent.setup();
  render(
    <AuthProvider>
      <Harness />
    </AuthProvider>,
  );
  await screen.findByText('Project ALPHA');
  const add = screen.getByRole('button', { name: 'Add Project' });
  await ue.click(add);
  const dialog = screen.getByRole('dialog', { name: 'Add Firebase Project' });
  const stops = [within(dialog).getByTestId('add-drop-zone'), within(dialog).getByRole('button', { name: 'Cancel' })];
  const seen = [];
  for (let i = 0; i < 4; i++) {
    await ue.tab();
    seen.push(document.activeElement);
  }
  expect(seen).toEqual([...stops, ...stops]);
  await ue.tab({ shift: true });
  expect(document.activeElement).toBe(stops[0]);
  await ue.tab({ shift: true });
  expect(document.activeElement).toBe(stops[1]);
  await ue.keyboard('{Escape}');
  expect(screen.getByRole('dialog', { name: 'Add Firebase Project' })).toBeInTheDocument();
  await ue.click(stops[1]!);
  expect(document.activeElement).toBe(add);

  const row = screen.getByText('Project ALPHA').closest('li')!;
  await ue.click(within(row).getByRole('button', { name: 'Project Actions' }));
  await ue.click(await screen.findByRole('menuitem', { name: 'Remove Project' }));
  const confirm = screen.getByRole('alertdialog', { name: 'Remove Project' });
  expect(confirm).toContainElement(document.activeElement as HTMLElement);
  for (let i = 0; i < 5; i++) {
    await ue.tab();
    expect(confirm).toContainElement(document.activeElement as HTMLElement);
  }
  await ue.keyboard('{Escape}');
  expect(screen.getByRole('alertdialog', { name: 'Remove Project' })).toBeInTheDocument();
});
