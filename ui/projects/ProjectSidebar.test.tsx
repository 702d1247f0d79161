import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { Mock } from 'vitest';
import type { CollectionSelection, Project } from '../core/types';
import { ProjectSidebar } from './ProjectSidebar';
import { deferred } from '../testing/deferred';

interface FakeAuth {
  isAuthenticated: boolean;
  isLoading: boolean;
  error: string | null;
}

const auth: FakeAuth = { isAuthenticated: true, isLoading: false, error: null };

const client = vi.hoisted(() => {
  const listeners = new Set<(ready: boolean) => void>();
  let state = false;
  return {
    listeners,
    setReady(value: boolean) {
      state = value;
      listeners.forEach((listener) => listener(value));
    },
    reset() {
      state = false;
      listeners.clear();
    },
    onInitializationChange(listener: (ready: boolean) => void) {
      listeners.add(listener);
      listener(state);
      return () => listeners.delete(listener);
    },
    getProjects: vi.fn(),
    removeProject: vi.fn(),
  };
});

vi.mock('../core/AuthProvider', () => ({ useAuth: () => auth }));
vi.mock('../core/serviceClient', () => ({
  serviceClient: {
    onInitializationChange: client.onInitializationChange,
    getProjects: (...args: unknown[]) => client.getProjects(...args),
    removeProject: (...args: unknown[]) => client.removeProject(...args),
  },
}));

// Headless UI's anchored menu watches its button with ResizeObserver, which jsdom lacks.
if (!('ResizeObserver' in globalThis)) {
  globalThis.ResizeObserver = class {
    observe() {}
    unobserve() {}
    disconnect() {}
  } as unknown as typeof ResizeObserver;
}

const col = (id: string) => ({ id, name: id, documentCount: 0 });
const alpha: Project = { id: 'alpha-id', name: 'Alpha', collections: [col('users'), col('orders')] };
const beta: Project = { id: 'beta-id', name: 'Beta', collections: [] };

const jsonFile = (name = 'key.json') => new File(['{}'], name, { type: 'application/json' });

interface Overrides {
  selectedCollection?: CollectionSelection | null;
  onAddProject?: Mock<(file: File) => Promise<void>>;
}

function renderSidebar(overrides: Overrides = {}) {
  const props = {
    selectedCollection: null,
    onCollectionSelect: vi.fn(),
    onAuthUsersSelect: vi.fn(),
    onAddProject: vi.fn<(file: File) => Promise<void>>().mockResolvedValue(undefined),
    ...overrides,
  };
  const view = render(<ProjectSidebar {...props} />);
  return { ...view, props, rerender: () => view.rerender(<ProjectSidebar {...props} />) };
}

async function renderLoaded(list: Project[] = [alpha, beta], overrides: Overrides = {}) {
  client.getProjects.mockResolvedValue(list);
  client.setReady(true);
  const result = renderSidebar(overrides);
  if (list.length) await screen.findByText(list[0].name);
  return result;
}

beforeEach(() => {
  auth.isAuthenticated = true;
  auth.isLoading = false;
  auth.error = null;
  client.reset();
  client.getProjects.mockReset();
  client.removeProject.mockReset();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(window, 'alert').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('ProjectSidebar loading', () => {
  it('waits for readiness, then shows every project open', async () => {
    client.getProjects.mockResolvedValue([alpha, beta]);
    renderSidebar();
    expect(screen.getByTestId('projects-placeholder')).toBeInTheDocument();
    expect(client.getProjects).not.toHaveBeenCalled();

    act(() => client.setReady(true));
    expect(await screen.findByText('Alpha')).toBeInTheDocument();
    expect(client.getProjects).toHaveBeenCalledTimes(1);
    expect(screen.getByText('ID: alpha-id')).toHaveAttribute('title', 'alpha-id');
    expect(screen.getByRole('button', { name: /users/ })).toBeInTheDocument();
    expect(screen.getByText('No collections found')).toBeInTheDocument();
    expect(screen.getAllByRole('button', { name: 'Auth Users' })).toHaveLength(2);
  });

  it('does not load while signed out', async () => {
    auth.isAuthenticated = false;
    client.getProjects.mockResolvedValue([alpha]);
    client.setReady(true);
    renderSidebar();
    await userEvent.click(screen.getByRole('button', { name: 'Refresh Projects' }));
    expect(client.getProjects).not.toHaveBeenCalled();
    expect(console.log).toHaveBeenCalledWith('Not loading projects - auth or firebase not ready');
  });

  it('empties the list when readiness drops and loads again when it returns', async () => {
    await renderLoaded();
    act(() => client.setReady(false));
    expect(screen.queryByText('Alpha')).not.toBeInTheDocument();
    expect(screen.getByText('No projects found.')).toBeInTheDocument();

    await userEvent.click(screen.getByRole('button', { name: 'Refresh' }));
    expect(client.getProjects).toHaveBeenCalledTimes(1);

    act(() => client.setReady(true));
    expect(await screen.findByText('Alpha')).toBeInTheDocument();
    expect(client.getProjects).toHaveBeenCalledTimes(2);
  });

  it('shows a failed load with Retry, using the fallback text for a failure without message', async () => {
    client.getProjects.mockRejectedValueOnce(new Error('Firebase not initialized or server not responding'));
    client.setReady(true);
    renderSidebar();
    expect(await screen.findByText('Firebase not initialized or server not responding')).toBeInTheDocument();

    client.getProjects.mockRejectedValueOnce({});
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(
      await screen.findByText('Failed to load projects. Please ensure Firebase is properly initialized.'),
    ).toBeInTheDocument();

    client.getProjects.mockResolvedValueOnce([alpha]);
    await userEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByText('Alpha')).toBeInTheDocument();
  });

  it('keeps the shown projects during a reload and opens all of them again', async () => {
    await renderLoaded();
    await userEvent.click(screen.getByRole('button', { name: /Alpha/ }));
    expect(screen.queryByRole('button', { name: /orders/ })).not.toBeInTheDocument();

    const pending = deferred<Project[]>();
    client.getProjects.mockReturnValueOnce(pending.promise);
    await userEvent.click(screen.getByRole('button', { name: 'Refresh Projects' }));
    expect(screen.getByText('Alpha')).toBeInTheDocument();
    expect(screen.queryByTestId('projects-placeholder')).not.toBeInTheDocument();
    await act(async () => pending.resolve([alpha, beta]));
    expect(screen.getByRole('button', { name: /orders/ })).toBeInTheDocument();
  });
});

describe('ProjectSidebar tree', () => {
  it('selects collections and users, highlighting only the selected collection', async () => {
    const { props } = await renderLoaded([alpha], {
      selectedCollection: { projectId: 'alpha-id', collectionId: 'orders' },
    });
    const orders = screen.getByRole('button', { name: /orders/ });
    expect(orders).toHaveAttribute('aria-current', 'true');
    expect(orders).toHaveClass('bg-blue-50');
    expect(screen.getByRole('button', { name: /users/ })).not.toHaveAttribute('aria-current');
    expect(screen.getByRole('button', { name: 'Auth Users' })).not.toHaveClass('bg-blue-50');

    await userEvent.click(screen.getByRole('button', { name: /users/ }));
    expect(props.onCollectionSelect).toHaveBeenCalledWith({ projectId: 'alpha-id', collectionId: 'users' });
    await userEvent.click(screen.getByRole('button', { name: 'Auth Users' }));
    expect(props.onAuthUsersSelect).toHaveBeenCalledWith('alpha-id');
  });

  it('does not highlight a same-named collection of another project', async () => {
    const twin: Project = { id: 'twin-id', name: 'Twin', collections: [col('users')] };
    await renderLoaded([alpha, twin], { selectedCollection: { projectId: 'twin-id', collectionId: 'users' } });
    const usersButtons = screen.getAllByRole('button', { name: /users/ });
    expect(usersButtons.map((b) => b.getAttribute('aria-current'))).toEqual([null, 'true']);
  });
});

describe('ProjectSidebar resizing', () => {
  it('follows the pointer inside 200..600 and keeps the last width outside', async () => {
    await renderLoaded();
    const sidebar = screen.getByTestId('project-sidebar');
    const handle = screen.getByTestId('sidebar-resize-handle');
    expect(sidebar).toHaveStyle({ width: '256px' });

    expect(fireEvent.mouseDown(handle)).toBe(false); // no text selection starts
    const moves: Array<[number, string]> = [
      [400, '400px'],
      [600, '600px'],
      [650, '600px'],
      [150, '600px'],
      [200, '200px'],
      [300, '300px'],
    ];
    for (const [x, width] of moves) {
      fireEvent.mouseMove(document, { clientX: x });
      expect(sidebar).toHaveStyle({ width });
    }
    fireEvent.mouseUp(document);
    fireEvent.mouseMove(document, { clientX: 500 });
    expect(sidebar).toHaveStyle({ width: '300px' });
  });
});

describe('ProjectSidebar adding a project', () => {
  async function openAddDialog() {
    await userEvent.click(screen.getByRole('button', { name: 'Add Project' }));
    return screen.getByRole('dialog', { name: 'Add Firebase Project' });
  }
  const dropOn = (files: File[]) =>
    fireEvent.drop(screen.getByTestId('add-drop-zone'), { dataTransfer: { files } });

  it('rejects a capital extension with the alert and stays open', async () => {
    const { props } = await renderLoaded();
    await openAddDialog();
    dropOn([jsonFile('key.JSON')]);
    expect(window.alert).toHaveBeenCalledWith('Please upload a JSON file');
    expect(props.onAddProject).not.toHaveBeenCalled();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('closes after a successful add and reloads 1000 ms later', async () => {
    const { props } = await renderLoaded([alpha]);
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Add Project' }));
    const file = jsonFile();
    client.getProjects.mockResolvedValue([alpha, beta]);
    await act(async () => {
      dropOn([file, jsonFile('other.json')]);
    });
    expect(props.onAddProject).toHaveBeenCalledTimes(1);
    expect(props.onAddProject).toHaveBeenCalledWith(file);
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
    expect(client.getProjects).toHaveBeenCalledTimes(1);

    await act(async () => vi.advanceTimersByTime(999));
    expect(client.getProjects).toHaveBeenCalledTimes(1);
    await act(async () => vi.advanceTimersByTime(1));
    expect(client.getProjects).toHaveBeenCalledTimes(2);
    expect(screen.getByText('Beta')).toBeInTheDocument();
  });

  it('stays open with the error when the addition fails, judging by that addition', async () => {
    // The context clears `error` when the add starts and sets it when it fails; the
    // sidebar must not decide from the cleared value it saw before the add finished.
    let rerender!: () => void;
    const onAddProject = vi.fn(async (_file: File) => {
      auth.isLoading = true;
      auth.error = null;
      rerender();
      await Promise.resolve();
      auth.isLoading = false;
      auth.error = "Project 'alpha-id' already exists.";
      rerender();
    });
    const view = await renderLoaded([alpha], { onAddProject });
    rerender = view.rerender;
    vi.useFakeTimers();
    fireEvent.click(screen.getByRole('button', { name: 'Add Project' }));
    await act(async () => {
      dropOn([jsonFile()]);
    });
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('alert')).toHaveTextContent("Project 'alpha-id' already exists.");
    await act(async () => vi.advanceTimersByTime(2000));
    expect(client.getProjects).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('stays open when the add call itself rejects', async () => {
    const failure = new Error('boom');
    await renderLoaded([alpha], { onAddProject: vi.fn<(file: File) => Promise<void>>().mockRejectedValue(failure) });
    await openAddDialog();
    await act(async () => {
      dropOn([jsonFile()]);
    });
    expect(console.error).toHaveBeenCalledWith('Failed to add project:', failure);
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('takes no file and cannot be cancelled while the sign-in context is busy', async () => {
    const view = await renderLoaded();
    await openAddDialog();
    auth.isLoading = true;
    view.rerender();
    const zone = screen.getByTestId('add-drop-zone');
    expect(screen.getByText('Processing...')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    fireEvent.dragOver(zone);
    expect(zone).not.toHaveClass('border-blue-500');
    const click = vi.spyOn(screen.getByTestId('add-file-input') as HTMLInputElement, 'click');
    await userEvent.click(zone);
    expect(click).not.toHaveBeenCalled();
    dropOn([jsonFile()]);
    expect(view.props.onAddProject).not.toHaveBeenCalled();
  });

  it('picks a file, ignores Escape and backdrop clicks, and closes on Cancel', async () => {
    const { props } = await renderLoaded();
    const dialog = await openAddDialog();
    const click = vi.spyOn(screen.getByTestId('add-file-input') as HTMLInputElement, 'click');
    await userEvent.click(screen.getByTestId('add-drop-zone'));
    expect(click).toHaveBeenCalledTimes(1);

    await userEvent.keyboard('{Escape}');
    await userEvent.click(dialog.parentElement!);
    expect(screen.getByRole('dialog')).toBeInTheDocument();

    auth.error = 'stale';
    props.onAddProject.mockImplementation(async () => {
      auth.error = null;
    });
    const file = jsonFile();
    await userEvent.upload(screen.getByTestId('add-file-input'), file);
    expect(props.onAddProject).toHaveBeenCalledWith(file);
    await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());

    await openAddDialog();
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  });

  it('keeps the web view from opening a file dropped beside the zone while open', async () => {
    await renderLoaded();
    expect(fireEvent.drop(document.body)).toBe(true);
    await openAddDialog();
    expect(fireEvent.dragOver(document.body)).toBe(false);
    expect(fireEvent.drop(document.body)).toBe(false);
    await userEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(fireEvent.drop(document.body)).toBe(true);
  });
});

describe('ProjectSidebar removing a project', () => {
  async function openRemoveFor(name: string) {
    const row = screen.getByText(name).closest('li')!;
    await userEvent.click(within(row).getAllByRole('button', { name: 'Project Actions' })[0]);
    await userEvent.click(await screen.findByRole('menuitem', { name: 'Remove Project' }));
    return screen.getByRole('alertdialog', { name: 'Remove Project' });
  }

  it('removes through the service client and reloads', async () => {
    await renderLoaded();
    const dialog = await openRemoveFor('Beta');
    expect(dialog).toHaveTextContent(
      'Are you sure you want to remove the project Beta (beta-id)? This action cannot be undone.',
    );
    const removal = deferred();
    client.removeProject.mockReturnValue(removal.promise);
    client.getProjects.mockResolvedValue([alpha]);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Remove' }));
    expect(within(dialog).getByRole('button', { name: 'Removing...' })).toBeDisabled();
    expect(within(dialog).getByRole('button', { name: 'Cancel' })).toBeDisabled();

    await act(async () => removal.resolve());
    expect(client.removeProject).toHaveBeenCalledWith('beta-id');
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    await waitFor(() => expect(screen.queryByText('Beta')).not.toBeInTheDocument());
    expect(client.getProjects).toHaveBeenCalledTimes(2);
  });

  it.each([
    [new Error('Project not found'), 'Project not found'],
    ['Failed to remove project from server: 500', 'Failed to remove project from server: 500'],
    [{}, 'Failed to remove project. Please try again.'],
  ])('shows a failure (%j), may retry, and Cancel clears it', async (failure, text) => {
    await renderLoaded();
    let dialog = await openRemoveFor('Alpha');
    client.removeProject.mockRejectedValue(failure);
    await userEvent.click(within(dialog).getByRole('button', { name: 'Remove' }));
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(text);
    expect(within(dialog).getByRole('button', { name: 'Remove' })).toBeEnabled();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Remove' }));
    expect(client.removeProject).toHaveBeenCalledTimes(2);

    await userEvent.keyboard('{Escape}');
    expect(screen.getByRole('alertdialog')).toBeInTheDocument();
    await userEvent.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('alertdialog')).not.toBeInTheDocument();
    // The menu item that opened it is gone: the focus goes back to the project's menu button.
    const alphaRow = screen.getByText('Alpha').closest('li')!;
    expect(document.activeElement).toBe(within(alphaRow).getAllByRole('button', { name: 'Project Actions' })[0]);

    dialog = await openRemoveFor('Alpha');
    expect(within(dialog).queryByRole('alert')).not.toBeInTheDocument();
  });
});
