import { fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { AuthUser } from '../core/types';
import { AuthUsersView } from './AuthUsersView';

const client = vi.hoisted(() => ({
  getAuthUsers: vi.fn(),
  getUserByUid: vi.fn(),
  getUserByEmail: vi.fn(),
  deleteAuthUser: vi.fn(),
  updateAuthUser: vi.fn(),
}));
vi.mock('../core/serviceClient', () => ({ serviceClient: client }));
vi.mock('../core/CodeEditor', () => import('../testing/codeEditorDouble'));

const ANN: AuthUser = { uid: 'ann-uid-1', displayName: 'Ann', metadata: { creationTime: '2026-12-01T10:00:00Z' } };

beforeEach(() => {
  vi.clearAllMocks();
  client.getAuthUsers.mockResolvedValue({ users: [ANN] });
});

it('opens the dialog for the chosen user, closes it after a save and shows the saved user without reloading', async () => {
  client.updateAuthUser.mockResolvedValue({ ...ANN, displayName: 'Anna' });
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="proj-a" />);
  await ue.click(await screen.findByText('Ann'));
  const name = screen.getByLabelText('Display Name');
  await ue.clear(name);
  await ue.type(name, 'Anna');
  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(client.updateAuthUser).toHaveBeenCalledWith('ann-uid-1', { displayName: 'Anna' }, 'proj-a');
  expect(screen.getByText('Anna')).toBeInTheDocument();
  expect(screen.queryByText('Ann')).not.toBeInTheDocument();
  expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
});

it('each opening starts from the chosen user; Cancel closes', async () => {
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="proj-a" />);
  await ue.click(await screen.findByRole('button', { name: 'Edit' }));
  await ue.type(screen.getByLabelText('Display Name'), 'xyz');
  await ue.click(screen.getByRole('button', { name: 'Cancel' }));
  expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  await ue.click(screen.getByRole('button', { name: 'Edit' }));
  expect(screen.getByLabelText('Display Name')).toHaveValue('Ann');
  expect(client.updateAuthUser).not.toHaveBeenCalled();
});

it('a user opened in one project is never edited in another', async () => {
  const ue = userEvent.setup();
  const { rerender } = render(<AuthUsersView projectId="proj-a" />);
  await ue.click(await screen.findByText('Ann'));
  expect(screen.getByRole('dialog')).toBeInTheDocument();
  client.getAuthUsers.mockResolvedValue({ users: [] });
  rerender(<AuthUsersView projectId="proj-b" />);
  expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
  await screen.findByText('No users found');
  rerender(<AuthUsersView projectId="proj-a" />);
  expect(screen.queryByRole('dialog')).not.toBeInTheDocument();
});

// The real list with the real edit-user dialog: the list's refresh key must not reload the
// list from under an open dialog, and the keyboard stays in the dialog until it closes.
describe('the keyboard while the dialog is open', () => {
  beforeEach(() => vi.spyOn(console, 'log').mockImplementation(() => {}));
  afterEach(() => vi.restoreAllMocks());

  const refreshKeys = () => fireEvent.keyDown(document.activeElement ?? document.body, { key: 'r', ctrlKey: true });

  it('Ctrl+R leaves the list alone while the dialog is open, and reloads it again once closed', async () => {
    const ue = userEvent.setup();
    render(<AuthUsersView projectId="proj-a" />);
    const edit = await screen.findByRole('button', { name: 'Edit' });
    edit.focus();
    await ue.keyboard('{Enter}');
    const dialog = screen.getByRole('dialog', { name: 'Edit User' });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    await ue.type(within(dialog).getByLabelText('Display Name'), 'a');

    expect(refreshKeys()).toBe(false); // the page itself is not reloaded either
    expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
    expect(within(dialog).getByLabelText('Display Name')).toHaveValue('Anna');

    for (let i = 0; i < 24; i++) {
      await ue.tab({ shift: i % 3 === 2 });
      expect(dialog).toContainElement(document.activeElement as HTMLElement);
    }

    await ue.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(document.activeElement).toBe(edit);
    refreshKeys();
    await waitFor(() => expect(client.getAuthUsers).toHaveBeenCalledTimes(2));
  });
});
