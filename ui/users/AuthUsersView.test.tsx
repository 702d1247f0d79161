import { render, screen, waitFor } from '@testing-library/react';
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
  expect(client.updateAuthUser).toHaveBeenCalledWith('ann-uid-1', { displayName: 'Anna', customClaims: {} }, 'proj-a');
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
