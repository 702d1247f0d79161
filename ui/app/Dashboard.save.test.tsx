import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { Dashboard } from './Dashboard';
import { SchemaProvider } from '../core/SchemaProvider';
import { serviceClient } from '../core/serviceClient';
import type { ProjectSidebarProps } from '../projects/ProjectSidebar';

// The real table and dialog: a failed write must keep the dialog and the user's edits, with
// the failure in the dialog and in the banner, and must not escape as an unhandled rejection
// (vitest fails the run on one).
let sidebar: ProjectSidebarProps | undefined;
vi.mock('../projects/ProjectSidebar', () => ({
  ProjectSidebar: (p: ProjectSidebarProps) => ((sidebar = p), <nav>sidebar</nav>),
}));
vi.mock('../core/AuthProvider', () => ({ useAuth: () => ({ addServiceAccount: vi.fn() }) }));

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(serviceClient, 'getProjects').mockResolvedValue([]);
  vi.spyOn(serviceClient, 'queryCollection').mockResolvedValue({ documents: [{ documentId: 'd1', data: { name: 'Ann' } }] });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

async function openCollection() {
  render(
    <SchemaProvider>
      <Dashboard />
    </SchemaProvider>,
  );
  await act(async () => {});
  await act(() => sidebar!.onCollectionSelect({ projectId: 'p', collectionId: 'c' }));
}

it.each([
  ['a save', 'Edit', 'Edit Document', 'Save', 'd1', { mode: 'edit', loaded: { name: 'Ann' } }],
  ['a creation', 'Duplicate', 'Duplicate Document', 'Create', 'd2', { mode: 'create', source: 'd1', loaded: { name: 'Ann' } }],
])('%s that fails keeps the dialog open with the edits and shows the failure twice', async (_name, open, title, primary, id, write) => {
  const update = vi.spyOn(serviceClient, 'updateDocument').mockRejectedValue(new Error('Permission denied'));
  await openCollection();
  fireEvent.click(screen.getByRole('button', { name: open }));
  fireEvent.change(screen.getByLabelText(/^Document ID/), { target: { value: id } });
  fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bob' } });
  fireEvent.click(screen.getByRole('button', { name: primary }));
  await waitFor(() => expect(screen.getByText('Error saving document:')).toBeInTheDocument());

  expect(update).toHaveBeenCalledWith('p', 'c', { documentId: id, data: { name: 'Bob' } }, write);
  expect(screen.getByText(title)).toBeInTheDocument();
  expect(screen.getByLabelText(/^Document ID/)).toHaveValue(id);
  expect(screen.getByLabelText(/^name/)).toHaveValue('Bob');
  expect(screen.getByRole('button', { name: primary })).toBeEnabled();
  const alerts = screen.getAllByRole('alert').map((alert) => alert.textContent);
  expect(alerts).toEqual(expect.arrayContaining(['Permission denied', 'Error saving document:Permission denied']));
});
