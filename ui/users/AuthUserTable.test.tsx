import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { AuthUser, AuthUsersPage } from '../core/types';
import { AuthUserTable } from './AuthUserTable';
import { deferred } from '../testing/deferred';

const client = vi.hoisted(() => ({
  getAuthUsers: vi.fn(),
  getUserByUid: vi.fn(),
  getUserByEmail: vi.fn(),
  deleteAuthUser: vi.fn(),
  updateAuthUser: vi.fn(),
}));
vi.mock('../core/serviceClient', () => ({ serviceClient: client }));

function user(uid: string, extra: Partial<AuthUser> = {}): AuthUser {
  return { uid, metadata: { creationTime: 'Tue, 01 Dec 2026 10:00:00 GMT' }, ...extra };
}

function page(users: AuthUser[], nextPageToken?: string): AuthUsersPage {
  return nextPageToken ? { users, nextPageToken } : { users };
}

// Pages by token: undefined is the first page.
function servePages(pages: Record<string, AuthUsersPage>) {
  client.getAuthUsers.mockImplementation(async (_project: string, _size: number, token?: string) => {
    const answer = pages[token ?? 'first'];
    if (!answer) throw new Error(`no page ${token}`);
    return answer;
  });
}

const PAGES = {
  first: page([user('alice-uid-1', { email: 'alice@example.com' })], 't2'),
  t2: page([user('bob-uid-22', { email: 'bob@example.com' })], 't3'),
  t3: page([user('carol-uid-3', { email: 'carol@example.com' })]),
};

const tokensAsked = () => client.getAuthUsers.mock.calls.map((call) => call[2]);

beforeEach(() => {
  vi.clearAllMocks();
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

async function showTable(projectId = 'proj-a') {
  const onUserSelect = vi.fn();
  const view = render(<AuthUserTable projectId={projectId} onUserSelect={onUserSelect} />);
  await screen.findByRole('table');
  return { ...view, onUserSelect };
}

describe('paging', () => {
  it.each([
    ['with', 'tok', true],
    ['without', undefined, false],
  ])('first display asks once for 20 users; Next is enabled only %s a next token', async (_, token, nextEnabled) => {
    servePages({ first: page([user('u1')], token) });
    await showTable();
    expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
    expect(client.getAuthUsers).toHaveBeenCalledWith('proj-a', 20, undefined);
    expect(screen.getByRole('button', { name: 'Previous' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Next' })).toHaveProperty('disabled', !nextEnabled);
  });

  it('Next follows the tokens and Previous returns to the first page, not the one before', async () => {
    servePages(PAGES);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('bob@example.com');
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('carol@example.com');
    expect(screen.getByRole('button', { name: 'Next' })).toBeDisabled();
    await ue.click(screen.getByRole('button', { name: 'Previous' }));
    await screen.findByText('alice@example.com');
    expect(tokensAsked()).toEqual([undefined, 't2', 't3', undefined]);
    expect(screen.getByRole('button', { name: 'Previous' })).toBeDisabled();
  });

  it('a new page size on the second page asks for the same token with the new size', async () => {
    servePages(PAGES);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('bob@example.com');
    await ue.selectOptions(screen.getByRole('combobox', { name: 'Page size:' }), '50');
    await waitFor(() => expect(client.getAuthUsers).toHaveBeenLastCalledWith('proj-a', 50, 't2'));
    expect(client.getAuthUsers).toHaveBeenCalledTimes(3);
  });

  it('a failed load shows the message and Retry goes to the first page', async () => {
    servePages(PAGES);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('bob@example.com');
    client.getAuthUsers.mockRejectedValueOnce(new Error('Failed to fetch auth users'));
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Error! Failed to fetch auth users');
    await ue.click(screen.getByRole('button', { name: 'Retry' }));
    await screen.findByText('alice@example.com');
    expect(tokensAsked()).toEqual([undefined, 't2', 't3', undefined]);
  });

  it('a failure without a message shows the fixed text', async () => {
    client.getAuthUsers.mockRejectedValue({});
    render(<AuthUserTable projectId="proj-a" />);
    expect(await screen.findByRole('alert')).toHaveTextContent('Error! An unknown error occurred');
  });
});

describe('cells', () => {
  it('formats each column', async () => {
    servePages({
      first: page([
        user('abcde', {
          email: 'a@example.com',
          emailVerified: true,
          displayName: 'Ann',
          disabled: true,
          providerData: [{ providerId: 'password' }, { providerId: 'google.com' }],
        }),
        user('0123456789abcdef', { email: '', providerData: [] }),
      ]),
    });
    await showTable();
    const [, first, second] = screen.getAllByRole('row');
    const cells = (row: HTMLElement) => within(row).getAllByRole('cell').map((cell) => cell.textContent);
    const created = new Date('Tue, 01 Dec 2026 10:00:00 GMT').toLocaleDateString();
    expect(cells(first)).toEqual(['abcde...', 'a@example.comVerified', 'Ann', 'password, google.com', created, 'Disabled', 'EditDelete']);
    expect(cells(second)).toEqual(['01234567...', 'N/A', 'N/A', '-', created, 'Enabled', 'EditDelete']);
    expect(within(second).getByText('01234567...')).toHaveAttribute('title', '0123456789abcdef');
    expect(screen.getByText('2 users')).toBeInTheDocument();
  });

  it.each([
    [[user('only')], '1 user'],
    [[], '0 users'],
  ])('the count line reads "%#"', async (users, line) => {
    servePages({ first: page(users) });
    await showTable();
    expect(screen.getByText(line)).toBeInTheDocument();
    if (users.length === 0) expect(screen.getByRole('cell', { name: 'No users found' })).toHaveAttribute('colspan', '7');
  });

  it('a row click and Edit select the user; Delete does not', async () => {
    const only = user('u-1');
    servePages({ first: page([only]) });
    vi.spyOn(window, 'confirm').mockReturnValue(false);
    const ue = userEvent.setup();
    const { onUserSelect } = await showTable();
    await ue.click(screen.getByText('N/A', { selector: 'td:nth-child(3)' }));
    await ue.click(screen.getByRole('button', { name: 'Edit' }));
    await ue.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onUserSelect.mock.calls).toEqual([[only], [only]]);
  });
});

describe('search', () => {
  it.each([
    ['email', 'getUserByEmail'],
    ['uid', 'getUserByUid'],
  ] as const)('by %s sends the trimmed text and shows the one user found', async (kind, member) => {
    servePages(PAGES);
    client[member].mockResolvedValue(user('found-uid', { email: 'found@example.com' }));
    const ue = userEvent.setup();
    await showTable();
    await ue.selectOptions(screen.getByRole('combobox', { name: 'Search by' }), kind);
    await ue.type(screen.getByPlaceholderText(`Search by ${kind}...`), '  needle  {Enter}');
    await screen.findByText('found@example.com');
    expect(client[member]).toHaveBeenCalledWith('needle', 'proj-a');
    expect(screen.getByText(/Showing results for/).textContent).toBe(`Search mode: Showing results for ${kind} "  needle  "`);
    expect(screen.queryByRole('button', { name: 'Next' })).not.toBeInTheDocument();
    expect(screen.getByRole('combobox', { name: 'Page size:' })).toBeDisabled();
  });

  it.each([
    ['email', 'getUserByEmail', null, 'No user found with this email'],
    ['uid', 'getUserByUid', null, 'No user found with this uid'],
    // Only the client's null means "not found"; a failure whose text happens to hold 404 is a failure.
    ['uid', 'getUserByUid', new Error('quota 404 exceeded'), 'quota 404 exceeded'],
    ['email', 'getUserByEmail', new Error('Firebase not initialized or server not responding'), 'Firebase not initialized or server not responding'],
    ['email', 'getUserByEmail', {}, 'An unknown error occurred'],
  ] as const)('by %s answering %s shows a notice and no users', async (kind, member, answer, notice) => {
    servePages(PAGES);
    if (answer === null) client[member].mockResolvedValue(null);
    else client[member].mockRejectedValue(answer);
    const ue = userEvent.setup();
    await showTable();
    await ue.selectOptions(screen.getByRole('combobox', { name: 'Search by' }), kind);
    await ue.type(screen.getByRole('textbox', { name: 'Search' }), 'who');
    await ue.click(screen.getByRole('button', { name: 'Search' }));
    expect(await screen.findByRole('status')).toHaveTextContent(notice);
    expect(screen.getByText('No users found')).toBeInTheDocument();
    expect(screen.getByText('0 users')).toBeInTheDocument();
  });

  it('a text of blanks only sends nothing and stays out of search mode', async () => {
    servePages(PAGES);
    const ue = userEvent.setup();
    await showTable();
    const field = screen.getByRole('textbox', { name: 'Search' });
    await ue.type(field, '   {Enter}');
    expect(screen.getByRole('button', { name: 'Search' })).toBeDisabled();
    expect(client.getUserByEmail).not.toHaveBeenCalled();
    expect(screen.queryByText(/Search mode:/)).not.toBeInTheDocument();
  });

  it('clearing brings back the page shown before the search', async () => {
    servePages(PAGES);
    client.getUserByEmail.mockResolvedValue(null);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('bob@example.com');
    await ue.type(screen.getByRole('textbox', { name: 'Search' }), 'x{Enter}');
    await screen.findByRole('status');
    await ue.click(screen.getByRole('button', { name: 'Back to all users' }));
    await screen.findByText('bob@example.com');
    expect(tokensAsked()).toEqual([undefined, 't2', 't2']);
    expect(screen.getByRole('textbox', { name: 'Search' })).toHaveValue('');
    expect(screen.queryByRole('status')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Previous' })).toBeEnabled();
  });
});

describe('refresh', () => {
  const pressR = (init: KeyboardEventInit) => fireEvent.keyDown(window, { key: 'r', ...init });

  it.each([{ ctrlKey: true }, { metaKey: true }])('%o on a later page reloads the first page and keeps the page itself', async (mods) => {
    servePages(PAGES);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('bob@example.com');
    let notPrevented = true;
    act(() => {
      notPrevented = pressR(mods);
    });
    expect(notPrevented).toBe(false);
    await screen.findByText('alice@example.com');
    expect(tokensAsked()).toEqual([undefined, 't2', undefined]);
  });

  it('on the first page the button loads it once more', async () => {
    servePages(PAGES);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: /Refresh/ }));
    await waitFor(() => expect(tokensAsked()).toEqual([undefined, undefined]));
  });

  it('Shift with the key does nothing', async () => {
    servePages(PAGES);
    await showTable();
    let notPrevented = false;
    act(() => {
      notPrevented = fireEvent.keyDown(window, { key: 'R', metaKey: true, shiftKey: true });
    });
    expect(notPrevented).toBe(true);
    expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
  });

  it('in search mode repeats the search instead of loading the list', async () => {
    servePages(PAGES);
    client.getUserByUid.mockResolvedValue(user('abc'));
    const ue = userEvent.setup();
    await showTable();
    await ue.selectOptions(screen.getByRole('combobox', { name: 'Search by' }), 'uid');
    await ue.type(screen.getByRole('textbox', { name: 'Search' }), 'abc{Enter}');
    await screen.findByText('1 user');
    act(() => {
      pressR({ ctrlKey: true });
    });
    await waitFor(() => expect(client.getUserByUid).toHaveBeenCalledTimes(2));
    expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
  });

  it('shows "Loading..." on the button while a load runs with users on screen', async () => {
    servePages(PAGES);
    await showTable();
    const pending = deferred<AuthUsersPage>();
    client.getAuthUsers.mockReturnValueOnce(pending.promise);
    act(() => {
      pressR({ ctrlKey: true });
    });
    expect(await screen.findByRole('button', { name: 'Loading...' })).toBeDisabled();
    expect(screen.getByText('alice@example.com')).toBeInTheDocument();
    await act(async () => pending.resolve(PAGES.first));
    expect(screen.getByRole('button', { name: 'Refresh Ctrl+R' })).toBeEnabled();
  });
});

describe('deletion', () => {
  it('asks first and does nothing on cancel', async () => {
    servePages(PAGES);
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Delete' }));
    expect(confirm).toHaveBeenCalledWith('Are you sure you want to delete this user? This action cannot be undone.');
    expect(client.deleteAuthUser).not.toHaveBeenCalled();
    expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
  });

  it('on confirmation deletes in the shown project and reloads the shown page', async () => {
    servePages(PAGES);
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    client.deleteAuthUser.mockResolvedValue(undefined);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('bob@example.com');
    await ue.click(screen.getByRole('button', { name: 'Delete' }));
    expect(client.deleteAuthUser).toHaveBeenCalledWith('bob-uid-22', 'proj-a');
    await waitFor(() => expect(tokensAsked()).toEqual([undefined, 't2', 't2']));
  });

  it('deleting the only user found leaves search mode and shows the page from before', async () => {
    servePages(PAGES);
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    client.deleteAuthUser.mockResolvedValue(undefined);
    client.getUserByEmail.mockResolvedValue(user('zed-uid', { email: 'zed@example.com' }));
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Next' }));
    await screen.findByText('bob@example.com');
    await ue.type(screen.getByRole('textbox', { name: 'Search' }), 'zed@example.com{Enter}');
    await screen.findByRole('cell', { name: /zed@example.com/ });
    await ue.click(screen.getByRole('button', { name: 'Delete' }));
    await screen.findByText('bob@example.com');
    expect(screen.queryByText(/Search mode:/)).not.toBeInTheDocument();
    expect(tokensAsked()).toEqual([undefined, 't2', 't2']);
  });

  it.each([
    [new Error('USER_NOT_FOUND'), 'USER_NOT_FOUND'],
    [{}, 'Failed to delete user'],
  ])('a failure alerts "%s" and leaves the list as it was', async (failure, text) => {
    servePages(PAGES);
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    const alert = vi.spyOn(window, 'alert').mockImplementation(() => {});
    client.deleteAuthUser.mockRejectedValue(failure);
    const ue = userEvent.setup();
    await showTable();
    await ue.click(screen.getByRole('button', { name: 'Delete' }));
    await waitFor(() => expect(alert).toHaveBeenCalledWith(text));
    expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
    expect(screen.getByText('alice@example.com')).toBeInTheDocument();
  });
});

describe('another project', () => {
  it('drops a late answer for the previous project and loads the new one', async () => {
    const forA = deferred<AuthUsersPage>();
    client.getAuthUsers.mockImplementation((project: string) =>
      project === 'proj-a' ? forA.promise : Promise.resolve(page([user('b-user', { email: 'b@example.com' })])),
    );
    const { rerender } = render(<AuthUserTable projectId="proj-a" />);
    rerender(<AuthUserTable projectId="proj-b" />);
    await screen.findByText('b@example.com');
    await act(async () => forA.resolve(page([user('a-user', { email: 'a@example.com' })], 'a-token')));
    expect(screen.queryByText('a@example.com')).not.toBeInTheDocument();
    expect(screen.getByText('b@example.com')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Next' })).toBeDisabled();
  });

  it('never shows or deletes the previous project’s rows while the new one loads', async () => {
    servePages(PAGES);
    const { rerender } = await showTable('proj-a');
    const forB = deferred<AuthUsersPage>();
    client.getAuthUsers.mockReturnValueOnce(forB.promise);
    rerender(<AuthUserTable projectId="proj-b" />);
    expect(screen.queryByText('alice@example.com')).not.toBeInTheDocument();
    expect(screen.getByText('Loading users...')).toBeInTheDocument();
    expect(client.getAuthUsers).toHaveBeenLastCalledWith('proj-b', 20, undefined);
  });

  it('in search mode loads nothing and hides the previous project’s result', async () => {
    servePages(PAGES);
    client.getUserByEmail.mockResolvedValue(user('zed-uid', { email: 'zed@example.com' }));
    const ue = userEvent.setup();
    const { rerender } = await showTable('proj-a');
    await ue.type(screen.getByRole('textbox', { name: 'Search' }), 'zed@example.com{Enter}');
    await screen.findByRole('cell', { name: /zed@example.com/ });
    rerender(<AuthUserTable projectId="proj-b" />);
    expect(screen.queryByRole('cell', { name: /zed@example.com/ })).not.toBeInTheDocument();
    expect(screen.getByText('No users found')).toBeInTheDocument();
    expect(client.getAuthUsers).toHaveBeenCalledTimes(1);
    await ue.click(screen.getByRole('button', { name: 'Search' }));
    await waitFor(() => expect(client.getUserByEmail).toHaveBeenLastCalledWith('zed@example.com', 'proj-b'));
  });
});
