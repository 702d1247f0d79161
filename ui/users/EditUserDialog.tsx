import { useState, type FormEvent } from 'react';
import { CodeEditor, type CodeEditorOptions } from '../core/CodeEditor';
import { parseJson, stringifyJson } from '../core/json';
import { ModalFrame } from '../core/ModalFrame';
import { serviceClient } from '../core/serviceClient';
import type { AuthUser, AuthUserUpdate } from '../core/types';

export interface EditUserDialogProps {
  user: AuthUser;
  projectId: string;
  onClose: () => void;
  /** Called with the user as the sidecar answered it after the update. */
  onSaved: (user: AuthUser) => void;
}

// The form holds every editable member; the claims live in their own editor.
type FormValues = Omit<AuthUserUpdate, 'customClaims'>;

type TextField = 'email' | 'displayName' | 'phoneNumber' | 'photoURL' | 'password';
type FlagField = 'emailVerified' | 'disabled';

const CLAIMS_EDITOR_OPTIONS: CodeEditorOptions = {
  minimap: { enabled: false },
  lineNumbers: 'off',
  folding: false,
  tabSize: 2,
  scrollBeyondLastLine: false,
};

function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  return fallback;
}

function parses(text: string): boolean {
  try {
    parseJson(text);
    return true;
  } catch {
    return false;
  }
}

const CLEARABLE_FIELDS = ['email', 'displayName', 'phoneNumber', 'photoURL'] as const;

/**
 * The update as sent: members in form order, claims last, absent and empty-text members left
 * out, except that a field the user emptied while the user had a value is sent as null, which
 * clears it.
 */
function buildUserUpdate(user: AuthUser, values: FormValues, customClaims: unknown): AuthUserUpdate {
  const ordered: Record<string, unknown> = {
    email: values.email,
    emailVerified: values.emailVerified,
    displayName: values.displayName,
    phoneNumber: values.phoneNumber,
    photoURL: values.photoURL,
    disabled: values.disabled,
    password: values.password,
    customClaims,
  };
  for (const name of CLEARABLE_FIELDS) {
    const had = user[name];
    if (ordered[name] === '' && typeof had === 'string' && had !== '') ordered[name] = null;
  }
  const update: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(ordered)) {
    if (value !== undefined && value !== '') update[name] = value;
  }
  return update as AuthUserUpdate;
}

export function EditUserDialog({ user, projectId, onClose, onSaved }: EditUserDialogProps) {
  const [values, setValues] = useState<FormValues>(() => ({
    email: user.email,
    emailVerified: user.emailVerified,
    displayName: user.displayName,
    phoneNumber: user.phoneNumber,
    photoURL: user.photoURL,
    disabled: user.disabled,
  }));
  const [claimsText, setClaimsText] = useState(() => stringifyJson(user.customClaims ?? {}, 2));
  const [claimsMessage, setClaimsMessage] = useState<string | null>(null);
  const [isSaving, setIsSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);

  const setText = (field: TextField) => (text: string) => setValues((prev) => ({ ...prev, [field]: text }));
  const setFlag = (field: FlagField) => (checked: boolean) => setValues((prev) => ({ ...prev, [field]: checked }));

  const handleClaimsChange = (text: string) => {
    // An emptied editor keeps the last accepted claims, so a save cannot wipe them by accident.
    if (!text) return;
    setClaimsText(text);
    setClaimsMessage(parses(text) ? null : 'Invalid JSON format');
  };

  const handleSubmit = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (claimsMessage !== null) return;
    setIsSaving(true);
    setSaveError(null);
    try {
      let customClaims: unknown;
      try {
        customClaims = parseJson(claimsText);
      } catch {
        setSaveError('Invalid custom claims JSON format');
        return;
      }
      const saved = await serviceClient.updateAuthUser(user.uid, buildUserUpdate(user, values, customClaims), projectId);
      onSaved(saved);
    } catch (error) {
      console.error('Error updating user:', error);
      setSaveError(messageOf(error, 'An unknown error occurred'));
    } finally {
      setIsSaving(false);
    }
  };

  const textInput = (field: TextField, label: string, type: string, placeholder?: string) => (
    <label className="flex flex-col gap-1 text-sm font-medium text-gray-700">
      {label}
      <input
        type={type}
        value={values[field] ?? ''}
        placeholder={placeholder}
        onChange={(event) => setText(field)(event.target.value)}
        className="rounded border border-gray-300 px-3 py-1.5 font-normal text-gray-900 focus:border-blue-500 focus:outline-none"
      />
    </label>
  );

  const checkbox = (field: FlagField, label: string) => (
    <label className="flex items-center gap-2 text-sm text-gray-700">
      <input
        type="checkbox"
        checked={values[field] === true}
        onChange={(event) => setFlag(field)(event.target.checked)}
        className="h-4 w-4 rounded border-gray-300"
      />
      {label}
    </label>
  );

  const saveDisabled = isSaving || claimsMessage !== null;

  return (
    // Title and buttons stay in view; only the fields between them scroll in a low window.
    <ModalFrame
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4"
      panelClassName="flex max-h-full w-full max-w-[42rem] flex-col rounded-lg bg-white shadow-xl"
      aria-labelledby="edit-user-title"
    >
        <div className="flex shrink-0 items-center justify-between px-6 pb-4 pt-6">
          <h2 id="edit-user-title" className="text-lg font-semibold text-gray-900">
            Edit User
          </h2>
          <button type="button" aria-label="Close" onClick={onClose} className="text-gray-400 hover:text-gray-600">
            ✕
          </button>
        </div>

        <form onSubmit={(event) => void handleSubmit(event)} className="flex min-h-0 flex-1 flex-col">
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-6">
          {saveError !== null && (
            <div role="alert" className="rounded border border-red-300 bg-red-50 px-4 py-2 text-sm text-red-700">
              {saveError}
            </div>
          )}

          <p className="text-sm text-gray-600">
            User ID: <span className="font-mono">{user.uid}</span>
          </p>

          <div className="grid grid-cols-2 gap-4">
            {textInput('email', 'Email', 'email')}
            {textInput('displayName', 'Display Name', 'text')}
            {textInput('phoneNumber', 'Phone Number', 'tel')}
            {textInput('photoURL', 'Photo URL', 'url')}
          </div>

          {textInput('password', 'Password (leave blank to keep unchanged)', 'password', 'New password')}

          <div className="flex gap-6">
            {checkbox('emailVerified', 'Email Verified')}
            {checkbox('disabled', 'Account Disabled')}
          </div>

          <div className="flex flex-col gap-1">
            <span className="text-sm font-medium text-gray-700">
              Custom Claims <span className="text-xs font-normal text-gray-400">(JSON format)</span>
            </span>
            <div className="overflow-hidden rounded border border-gray-300">
              <CodeEditor
                language="json"
                height={200}
                value={claimsText}
                options={CLAIMS_EDITOR_OPTIONS}
                onChange={handleClaimsChange}
              />
            </div>
            {claimsMessage !== null && <p className="text-xs text-red-600">{claimsMessage}</p>}
          </div>
          </div>

          <div className="flex shrink-0 justify-end gap-3 px-6 pb-6 pt-4">
            <button
              type="button"
              onClick={onClose}
              disabled={isSaving}
              className="rounded bg-gray-200 px-4 py-2 text-sm font-medium text-gray-700 hover:bg-gray-300 disabled:opacity-60"
            >
              Cancel
            </button>
            <button
              type="submit"
              disabled={saveDisabled}
              className="rounded bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-60"
            >
              {isSaving ? 'Saving...' : 'Save'}
            </button>
          </div>
        </form>
    </ModalFrame>
  );
}
