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

const sidecar = vi.hoisted(() => ({ registered: [] as string[], projectsFail: false }));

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
      return json(['users']);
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
  vi.stubGlobal('fetch', vi.fn(fakeSidecar));
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('keeps the dialog open on a duplicate, closes it on a new project, and re-adds a removed one', async () => {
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

  await userEvent.click(screen.getByRole('button', { name: 'Add Project' }));
  await dropInDialog(keyFile('alpha'));
  const dialog = await screen.findByRole('dialog');
  expect(await within(dialog).findByRole('alert')).toHaveTextContent("Project 'alpha' already exists.");
  await new Promise((r) => setTimeout(r, 1100));
  expect(screen.getByRole('dialog')).toBeInTheDocument();

  await dropInDialog(keyFile('beta'));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(await screen.findByText('Project BETA', {}, { timeout: 2000 })).toBeInTheDocument();

  // Remove alpha, then add it again in the same run.
  const row = screen.getByText('Project ALPHA').closest('li')!;
  await userEvent.click(within(row).getAllByRole('button', { name: 'Project Actions' })[0]);
  await userEvent.click(await screen.findByRole('menuitem', { name: 'Remove Project' }));
  await userEvent.click(within(screen.getByRole('alertdialog')).getByRole('button', { name: 'Remove' }));
  await waitFor(() => expect(screen.queryByText('Project ALPHA')).not.toBeInTheDocument());

  await userEvent.click(screen.getByRole('button', { name: 'Add Project' }));
  await dropInDialog(keyFile('alpha'));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(await screen.findByText('Project ALPHA', {}, { timeout: 2000 })).toBeInTheDocument();
}, 10_000);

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
