import { render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { createFakeSidecar, type FakeSidecar } from '../testing/fakeSidecar';
import { AuthUsersView } from './AuthUsersView';

// The users view with the real service client, checked at the sidecar's door.
vi.mock('../core/CodeEditor', () => import('../testing/codeEditorDouble'));

let sidecar: FakeSidecar;

beforeEach(() => {
  sidecar = createFakeSidecar();
  vi.stubGlobal('fetch', sidecar.fetch);
  vi.spyOn(console, 'error').mockImplementation(() => {});
  sidecar.on('GET /auth/users', {
    json: {
      users: [
        {
          uid: 'ann-uid-1',
          displayName: 'Ann',
          metadata: { creationTime: 'Tue, 01 Dec 2026 10:00:00 GMT' },
        },
      ],
    },
  });
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('a search for a missing address sends it as one segment and reports not found', async () => {
  sidecar.on('GET /auth/users/email/*', { status: 404, json: { error: 'User not found' } });
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="proj a" />);
  await screen.findByText('Ann');
  await ue.type(screen.getByRole('textbox', { name: 'Search' }), ' x+y/z@example.com {Enter}');
  expect(await screen.findByRole('status')).toHaveTextContent('No user found with this email');
  expect(sidecar.calls()).toEqual([
    'GET /auth/users?project_id=proj%20a&pageSize=20',
    'GET /auth/users/email/x%2By%2Fz%40example.com?project_id=proj%20a',
  ]);
});

it('an edit sends only the changed members in order, with big integers in claims intact', async () => {
  let body: string | undefined;
  sidecar.on('PUT /auth/users/*', (request) => {
    body = request.body;
    return { json: { user: {} } };
  });
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="primary" />);
  await ue.click(await screen.findByText('Ann'));
  const claims = screen.getByRole('textbox', { name: 'Code editor' });
  await ue.clear(claims);
  await ue.type(claims, '{{"tier":9007199254740993}');
  await ue.type(screen.getByLabelText('Password (leave blank to keep unchanged)'), 'n3w');
  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(sidecar.calls().at(-1)).toBe('PUT /auth/users/ann-uid-1');
  expect(body).toBe('{"password":"n3w","customClaims":{"tier":9007199254740993}}');
});

it('a save that finishes after its dialog was closed closes no other dialog and still updates its row', async () => {
  const bob = { uid: 'bob-uid-2', displayName: 'Bob', metadata: { creationTime: 'Tue, 01 Dec 2026 10:00:00 GMT' } };
  sidecar.on('GET /auth/users', {
    json: { users: [{ uid: 'ann-uid-1', displayName: 'Ann', metadata: { creationTime: 'Tue, 01 Dec 2026 10:00:00 GMT' } }, bob] },
  });
  let finishAnn!: () => void;
  sidecar.on('PUT /auth/users/*', (request) =>
    request.path.endsWith('ann-uid-1')
      ? new Promise((resolve) => {
          finishAnn = () =>
            resolve({ json: { user: { uid: 'ann-uid-1', displayName: 'Anna', metadata: { creationTime: 'Tue, 01 Dec 2026 10:00:00 GMT' } } } });
        })
      : { json: { user: { ...bob, displayName: 'Bobby' } } },
  );
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="primary" />);
  await ue.click(await screen.findByText('Ann'));
  await ue.type(screen.getByLabelText('Display Name'), 'a');
  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await ue.click(screen.getByRole('button', { name: 'Close' }));

  await ue.click(screen.getByText('Bob'));
  await ue.type(screen.getByLabelText('Display Name'), 'by');
  await waitFor(() => expect(finishAnn).toBeDefined());
  finishAnn();
  await waitFor(() => expect(screen.getByRole('row', { name: /Anna/ })).toBeInTheDocument());
  expect(screen.getByRole('dialog')).toHaveTextContent('User ID: bob-uid-2');
  expect(screen.getByLabelText('Display Name')).toHaveValue('Bobby');

  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(screen.getByRole('row', { name: /Bobby/ })).toBeInTheDocument();
  expect(sidecar.calls().filter((call) => call.startsWith('GET /auth/users'))).toHaveLength(1);
});

it('an emptied name and phone go out as null, and the list shows the user as answered', async () => {
  let body: string | undefined;
  sidecar.on('GET /auth/users', {
    json: { users: [{ uid: 'ann-uid-1', displayName: 'Ann', phoneNumber: '+15550100', metadata: { creationTime: '' } }] },
  });
  sidecar.on('PUT /auth/users/*', (request) => {
    body = request.body;
    return { json: { user: { uid: 'ann-uid-1', metadata: { creationTime: '' } } } };
  });
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="primary" />);
  await ue.click(await screen.findByText('Ann'));
  await ue.clear(screen.getByLabelText('Display Name'));
  await ue.clear(screen.getByLabelText('Phone Number'));
  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(body).toBe('{"displayName":null,"phoneNumber":null}');
  expect(screen.queryByText('Ann')).not.toBeInTheDocument();
  expect(screen.getAllByText('N/A')).toHaveLength(2);
});

// The users as the sidecar stores them: a PUT applies its members the way the sidecar does
// (null removes a text) and answers the stored user, so a second writer can change a user
// between the dialog's opening and its save.
function storedUsers(users: Record<string, Record<string, unknown>>) {
  sidecar.on('GET /auth/users', () => ({ json: { users: Object.values(users) } }));
  sidecar.on('PUT /auth/users/*', (request) => {
    const user = users[decodeURIComponent(request.path.split('/').pop()!)];
    for (const [name, value] of Object.entries(JSON.parse(request.body!) as Record<string, unknown>)) {
      if (value === null) delete user[name];
      else if (name !== 'password') user[name] = value;
    }
    if (!('email' in user)) delete user.emailVerified;
    return { json: { user: { ...user } } };
  });
  return users;
}

const CAROL = () => ({
  uid: 'carol-uid-3',
  email: 'carol@example.com',
  emailVerified: true,
  displayName: 'Carol',
  phoneNumber: '+15550100',
  disabled: false,
  customClaims: { role: 'editor' },
  metadata: { creationTime: 'Tue, 01 Dec 2026 10:00:00 GMT' },
});

it('a save keeps what another admin changed while the dialog was open', async () => {
  const users = storedUsers({ 'carol-uid-3': CAROL() });
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="primary" />);
  await ue.click(await screen.findByText('Carol'));
  expect(screen.getByLabelText('Account Disabled')).not.toBeChecked();

  // Another admin disables the account, changes its phone number and its claims.
  Object.assign(users['carol-uid-3'], { disabled: true, phoneNumber: '+15550199', customClaims: { role: 'auditor' } });

  await ue.type(screen.getByLabelText('Display Name'), ' Jones');
  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(sidecar.requests.at(-1)!.body).toBe('{"displayName":"Carol Jones"}');
  expect(users['carol-uid-3']).toMatchObject({
    displayName: 'Carol Jones',
    disabled: true,
    phoneNumber: '+15550199',
    customClaims: { role: 'auditor' },
  });
  // The list shows the user as stored now, the other admin's change included.
  expect(screen.getByRole('row', { name: /Carol Jones/ })).toHaveTextContent('Disabled');
});

it('an emptied e-mail address is removed with the other edits of the same save', async () => {
  const users = storedUsers({ 'carol-uid-3': CAROL() });
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="primary" />);
  await ue.click(await screen.findByText('Carol'));
  await ue.clear(screen.getByLabelText('Email'));
  await ue.click(screen.getByLabelText('Account Disabled'));
  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(sidecar.requests.at(-1)!.body).toBe('{"email":null,"disabled":true}');
  expect(users['carol-uid-3']).not.toHaveProperty('email');
  expect(users['carol-uid-3'].disabled).toBe(true);
  expect(screen.getByRole('row', { name: /Carol/ })).not.toHaveTextContent('carol@example.com');
});

it('a save without changes sends nothing and closes the dialog', async () => {
  storedUsers({ 'carol-uid-3': CAROL() });
  const ue = userEvent.setup();
  render(<AuthUsersView projectId="primary" />);
  await ue.click(await screen.findByText('Carol'));
  await ue.type(screen.getByLabelText('Display Name'), 'x{Backspace}');
  await ue.click(screen.getByLabelText('Email Verified'));
  await ue.click(screen.getByLabelText('Email Verified'));
  await ue.click(screen.getByRole('button', { name: 'Save' }));
  await waitFor(() => expect(screen.queryByRole('dialog')).not.toBeInTheDocument());
  expect(sidecar.calls()).toEqual(['GET /auth/users?pageSize=20']);
  expect(screen.getByRole('row', { name: /Carol/ })).toHaveTextContent('carol@example.com');
});
