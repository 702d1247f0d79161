import { useId, useState, type FormEvent } from 'react';
import { CodeEditor, type CodeEditorOptions } from '../core/CodeEditor';
import { parseJson, stringifyJson } from '../core/json';
import { ModalFrame } from '../core/ModalFrame';
import { serviceClient } from '../core/serviceClient';
import type { AuthUser, AuthUserUpdate } from '../core/types';

export interface EditUserDialogProps {
  user: AuthUser;
  projectId: string;
  onClose: () => void;
  /**
   * Called after a successful save with the user as the sidecar answered it; without a user
   * when nothing was changed, in which case no request was sent.
   */
  onSaved: (user?: AuthUser) => void;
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

type ProfileText = Exclude<TextField, 'password'>;

// The form's members in the order the update lists them.
const FORM_ORDER: ReadonlyArray<{ name: ProfileText; flag?: false } | { name: FlagField; flag: true }> = [
  { name: 'email' },
  { name: 'emailVerified', flag: true },
  { name: 'displayName' },
  { name: 'phoneNumber' },
  { name: 'photoURL' },
  { name: 'disabled', flag: true },
];

/**
 * The update as sent: only the members the user changed against the user as the dialog opened
 * it, in form order with the claims last. Another admin may have changed the account while the
 * dialog was open, and Identity Toolkit has no precondition to catch that, so a member the user
 * left alone must not be sent: it would put the opened value back. An emptied text is sent as
 * null, which clears it; the claims go only when they differ from those the dialog opened with.
 */
function buildUserUpdate(opened: AuthUser, values: FormValues, claims: unknown, claimsChanged: boolean): AuthUserUpdate {
  const update: Record<string, unknown> = {};
  for (const member of FORM_ORDER) {
    if (member.flag) {
      const now = values[member.name] === true;
      if (now !== (opened[member.name] === true)) update[member.name] = now;
    } else {
      const now = values[member.name] ?? '';
      if (now !== (opened[member.name] ?? '')) update[member.name] = now === '' ? null : now;
    }
  }
  if (values.password) update.password = values.password;
  if (claimsChanged) update.customClaims = claims;
  return update as AuthUserUpdate;
}

export function EditUserDialog({ user, projectId, onClose, onSaved }: EditUserDialogProps) {
  // What the user changes is measured against the user as this opening showed it.
  const [opened] = useState(user);
  const [openedClaims] = useState(() => stringifyJson(user.customClaims ?? {}, 2));
  const [values, setValues] = useState<FormValues>(() => ({
    email: user.email,
    emailVerified: user.emailVerified,
    displayName: user.displayName,
    phoneNumber: user.phoneNumber,
    photoURL: user.photoURL,
    disabled: user.disabled,
  }));
  const [claimsText, setClaimsText] = useState(openedClaims);
  const [claimsMessage, setClaimsMessage] = useState<string | null>(null);
  const claimsMessageId = useId();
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
      // Compared as values, so that re-indenting the text is no change.
      const claimsChanged = stringifyJson(customClaims, 2) !== openedClaims;
      const update = buildUserUpdate(opened, values, customClaims, claimsChanged);
      // Nothing changed: no request, so a save that asks for nothing costs no write and cannot
      // fail (for a user deleted meanwhile, say).
      if (Object.keys(update).length === 0) {
        onSaved();
        return;
      }
      onSaved(await serviceClient.updateAuthUser(opened.uid, update, projectId));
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

        {/* Why a save failed stays in view however far the fields are scrolled. */}
        {saveError !== null && (
          <div role="alert" className="mx-6 mb-4 shrink-0 rounded border border-red-300 bg-red-50 px-4 py-2 text-sm text-red-700">
            {saveError}
          </div>
        )}

        <form onSubmit={(event) => void handleSubmit(event)} className="flex min-h-0 flex-1 flex-col">
          <div className="min-h-0 flex-1 space-y-4 overflow-y-auto px-6">
          <p className="text-sm text-gray-600">
            User ID: <span className="font-mono">{opened.uid}</span>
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
          </div>
          </div>

          {/* The claims message is the reason Save is disabled, so it sits outside the scrolling
              fields: right under the editor when they are scrolled to their end, and next to
              the buttons in any case. */}
          {claimsMessage !== null && (
            <p id={claimsMessageId} className="shrink-0 px-6 pt-1 text-xs text-red-600">
              {claimsMessage}
            </p>
          )}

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
              aria-describedby={claimsMessage !== null ? claimsMessageId : undefined}
              className="rounded bg-blue-600 px-4 py-2 text-sm font-medium text-white hover:bg-blue-700 disabled:opacity-60"
            >
              {isSaving ? 'Saving...' : 'Save'}
            </button>
          </div>
        </form>
    </ModalFrame>
  );
}
