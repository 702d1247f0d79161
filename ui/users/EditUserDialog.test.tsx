import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent, { type UserEvent } from '@testing-library/user-event';
import type { AuthUser } from '../core/types';
import { EditUserDialog } from './EditUserDialog';

const client = vi.hoisted(() => ({ updateAuthUser: vi.fn() }));
vi.mock('../core/serviceClient', () => ({ serviceClient: client }));
vi.mock('../core/CodeEditor', () => import('../testing/codeEditorDouble'));

const FULL: AuthUser = {
  uid: 'uid-123',
  email: 'ann@example.com',
  emailVerified: true,
  displayName: 'Ann',
  phoneNumber: '+15550100',
  photoURL: 'https://example.com/ann.png',
  disabled: false,
  customClaims: { role: 'admin' },
  metadata: { creationTime: 'Tue, 01 Dec 2026 10:00:00 GMT' },
};
const BARE: AuthUser = { uid: 'uid-bare', email: 'bare@example.com', metadata: { creationTime: '' } };

beforeEach(() => {
  vi.clearAllMocks();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  client.updateAuthUser.mockResolvedValue({});
});
afterEach(() => vi.restoreAllMocks());

function open(user: AuthUser) {
  const onClose = vi.fn();
  const onSaved = vi.fn();
  render(<EditUserDialog user={user} projectId="proj-a" onClose={onClose} onSaved={onSaved} />);
  return { onClose, onSaved };
}

const field = (label: string) => screen.getByLabelText(label);
const claims = () => screen.getByRole('textbox', { name: 'Code editor' });
const save = () => screen.getByRole('button', { name: 'Save' });

async function setClaims(ue: UserEvent, text: string) {
  await ue.clear(claims());
  if (text) await ue.type(claims(), text.replace(/[{[]/g, (c) => c + c));
}

describe('the update sent', () => {
  // null: nothing changed, so nothing is sent and the dialog reports a save without a user.
  it.each<[string, AuthUser, (ue: UserEvent) => Promise<void>, Record<string, unknown> | null]>([
    ['no edits, user without claims', BARE, async () => {}, null],
    ['no edits, full user', FULL, async () => {}, null],
    [
      'display name and phone emptied, e-mail unchecked, disabled ticked',
      FULL,
      async (ue) => {
        await ue.clear(field('Display Name'));
        await ue.clear(field('Phone Number'));
        await ue.click(field('Email Verified'));
        await ue.click(field('Account Disabled'));
      },
      { emailVerified: false, displayName: null, phoneNumber: null, disabled: true },
    ],
    [
      'every text emptied clears what the user had',
      FULL,
      async (ue) => {
        for (const label of ['Email', 'Display Name', 'Phone Number', 'Photo URL']) await ue.clear(field(label));
      },
      { email: null, displayName: null, phoneNumber: null, photoURL: null },
    ],
    [
      'only the e-mail address emptied',
      FULL,
      async (ue) => ue.clear(field('Email')),
      { email: null },
    ],
    [
      'a text typed where the user had none and erased again',
      BARE,
      async (ue) => {
        await ue.type(field('Display Name'), 'Bea');
        await ue.clear(field('Display Name'));
      },
      null,
    ],
    [
      'a text changed and typed back as it was',
      FULL,
      async (ue) => {
        await ue.type(field('Display Name'), 'x');
        await ue.type(field('Display Name'), '{Backspace}');
      },
      null,
    ],
    [
      'a password typed and erased again',
      BARE,
      async (ue) => {
        await ue.type(field('Password (leave blank to keep unchanged)'), 'secret');
        await ue.clear(field('Password (leave blank to keep unchanged)'));
      },
      null,
    ],
    [
      'a new password and display name',
      BARE,
      async (ue) => {
        await ue.type(field('Display Name'), 'Bea');
        await ue.type(field('Password (leave blank to keep unchanged)'), 'pw');
      },
      { displayName: 'Bea', password: 'pw' },
    ],
    [
      'a new e-mail address',
      FULL,
      async (ue) => {
        await ue.clear(field('Email'));
        await ue.type(field('Email'), 'anna@example.com');
      },
      { email: 'anna@example.com' },
    ],
    ['a flag ticked on a user that had none', BARE, async (ue) => ue.click(field('Email Verified')), { emailVerified: true }],
    [
      'a flag ticked and unticked again',
      FULL,
      async (ue) => {
        await ue.click(field('Account Disabled'));
        await ue.click(field('Account Disabled'));
      },
      null,
    ],
    [
      'claims replaced, with an integer beyond the safe range',
      BARE,
      async (ue) => setClaims(ue, '{"tier":9007199254740993,"beta":null}'),
      { customClaims: { tier: 9007199254740993n, beta: null } },
    ],
    ['claims emptied after a valid text: the last accepted claims stand', FULL, async (ue) => setClaims(ue, ''), null],
    ['claims retyped as the same value on one line', FULL, async (ue) => setClaims(ue, '{"role":"admin"}'), null],
    [
      'claims cleared to an empty object',
      FULL,
      async (ue) => setClaims(ue, '{}'),
      { customClaims: {} },
    ],
  ])('%s', async (_, user, edit, expected) => {
    const ue = userEvent.setup();
    const { onSaved } = open(user);
    await edit(ue);
    expect(save()).toBeEnabled();
    await ue.click(save());
    await waitFor(() => expect(onSaved).toHaveBeenCalledTimes(1));
    if (expected === null) {
      expect(client.updateAuthUser).not.toHaveBeenCalled();
      expect(onSaved.mock.calls[0]).toEqual([]);
      return;
    }
    expect(client.updateAuthUser).toHaveBeenCalledTimes(1);
    const [uid, update, projectId] = client.updateAuthUser.mock.calls[0];
    expect([uid, projectId]).toEqual([user.uid, 'proj-a']);
    expect(update).toEqual(expected);
    // The sidecar receives the members in the form's order, claims last.
    expect(Object.keys(update)).toEqual(Object.keys(expected));
  });
});

describe('the form', () => {
  it('opens with the user’s values, the claims as indented JSON and the editor settings', () => {
    open(FULL);
    expect(screen.getByText('User ID:').textContent).toBe('User ID: uid-123');
    expect(field('Email')).toHaveValue('ann@example.com');
    expect(field('Photo URL')).toHaveAttribute('type', 'url');
    expect(field('Password (leave blank to keep unchanged)')).toHaveValue('');
    expect(field('Email Verified')).toBeChecked();
    expect(field('Account Disabled')).not.toBeChecked();
    expect(claims()).toHaveValue('{\n  "role": "admin"\n}');
    expect(claims()).toHaveAttribute('data-height', '200');
    expect(JSON.parse(claims().getAttribute('data-options')!)).toEqual({
      minimap: { enabled: false },
      lineNumbers: 'off',
      folding: false,
      tabSize: 2,
      scrollBeyondLastLine: false,
    });
  });

  it('claims that are not JSON disable saving until corrected; Enter sends nothing', async () => {
    const ue = userEvent.setup();
    open(BARE);
    await setClaims(ue, 'admin');
    expect(screen.getByText('Invalid JSON format')).toBeInTheDocument();
    expect(claims()).toHaveValue('admin');
    expect(save()).toBeDisabled();
    expect(save()).toHaveAccessibleDescription('Invalid JSON format');
    await ue.type(field('Email'), '{Enter}');
    fireEvent.submit(field('Email').closest('form')!);
    expect(client.updateAuthUser).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    await setClaims(ue, '{"admin":true}');
    expect(screen.queryByText('Invalid JSON format')).not.toBeInTheDocument();
    expect(save()).toBeEnabled();
  });

  it('an invalid e-mail address blocks the submission', async () => {
    const ue = userEvent.setup();
    open(BARE);
    await ue.clear(field('Email'));
    await ue.type(field('Email'), 'not-an-address');
    await ue.click(save());
    expect(field('Email')).toBeInvalid();
    expect(client.updateAuthUser).not.toHaveBeenCalled();
  });

  it('a failed save keeps the edits and shows the message; the next save clears it first', async () => {
    const ue = userEvent.setup();
    const { onSaved } = open(BARE);
    client.updateAuthUser.mockRejectedValueOnce(new Error('PHONE_NUMBER_INVALID'));
    await ue.type(field('Phone Number'), '12');
    await ue.click(save());
    expect(await screen.findByRole('alert')).toHaveTextContent('PHONE_NUMBER_INVALID');
    expect(field('Phone Number')).toHaveValue('12');
    expect(onSaved).not.toHaveBeenCalled();

    let finish!: () => void;
    client.updateAuthUser.mockReturnValueOnce(new Promise<void>((resolve) => (finish = resolve)));
    await ue.click(save());
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Saving...' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Cancel' })).toBeDisabled();
    await act(async () => finish());
    expect(onSaved).toHaveBeenCalledTimes(1);
  });

  it('a failure without a message shows the fixed text', async () => {
    const ue = userEvent.setup();
    open(BARE);
    client.updateAuthUser.mockRejectedValueOnce({});
    await ue.type(field('Display Name'), 'Bea');
    await ue.click(save());
    expect(await screen.findByRole('alert')).toHaveTextContent('An unknown error occurred');
  });

  it('Cancel and the close mark send nothing; closing during a save still reports the save', async () => {
    const ue = userEvent.setup();
    const { onClose, onSaved } = open(BARE);
    await ue.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(onClose).toHaveBeenCalledTimes(1);

    let finish!: () => void;
    client.updateAuthUser.mockReturnValueOnce(new Promise<void>((resolve) => (finish = resolve)));
    await ue.type(field('Display Name'), 'Bea');
    await ue.click(save());
    await ue.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(2);
    await act(async () => finish());
    expect(onSaved).toHaveBeenCalledTimes(1);
  });
});
