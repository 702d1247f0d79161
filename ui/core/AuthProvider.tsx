import { createContext, useCallback, useContext, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { takeAccountsLoad, type LoadedAccounts } from './accountsLoad';
import { invoke } from './bridge';
import { parseJson } from './json';
import { LogLevel, pageLog } from './log';
import { redactSecrets } from './redact';
import { failureMessage, projectRemovalObserver, serviceClient } from './serviceClient';
import type { ServiceAccountJson } from './types';

export type { LoadedAccounts };

export interface AuthContextValue {
  isAuthenticated: boolean;
  isLoading: boolean;
  error: string | null;
  loadedAccounts: LoadedAccounts | null;
  activeProjectId: string | null;
  setActiveProjectId: (projectId: string) => void;
  /** Never rejects: the outcome shows in `isAuthenticated` and `error`. */
  handleServiceAccountUpload: (file: File) => Promise<void>;
  /** Never rejects: a failure shows in `error`. */
  addServiceAccount: (file: File) => Promise<void>;
  logout: () => Promise<void>;
}

// Exported for the markup of the first screen that the build renders ahead (app/firstScreen.tsx).
export const AuthContext = createContext<AuthContextValue | null>(null);

const REQUIRED_KEYS = ['type', 'project_id', 'private_key_id', 'private_key', 'client_email'] as const;

export function isValidServiceAccount(value: unknown): value is ServiceAccountJson {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  return REQUIRED_KEYS.every((key) => Object.prototype.hasOwnProperty.call(value, key));
}

const wait = (ms: number) => new Promise<void>((resolve) => setTimeout(resolve, ms));

/** The message shown or logged for a failure; redacted, since it may quote a key file. */
function messageOf(failure: unknown, fallback: string): string {
  return redactSecrets(failureMessage(failure)) || fallback;
}

/** "Error: message" for an error, the text for a command's rejection. */
function failureText(failure: unknown): string {
  if (failure instanceof Error) return redactSecrets(`${failure.name}: ${failure.message}`);
  return redactSecrets(String(failure));
}

const log = {
  trace: (message: string) => pageLog(LogLevel.Trace, message, 2),
  info: (message: string) => pageLog(LogLevel.Info, message, 2),
  warn: (message: string) => pageLog(LogLevel.Warn, message, 2),
  error: (message: string) => pageLog(LogLevel.Error, message, 2),
};

// The reader's own words may quote the text it stopped at, and a key file's text is secret; the
// message keeps only where it stopped, and says "parse" so the connect screen's hint applies.
function unparsable(failure: unknown): Error {
  const at = failure instanceof Error ? /at position (\d+)/.exec(failure.message) : null;
  return new Error(`Could not parse the file as JSON${at ? ` (at position ${at[1]})` : ''}`);
}

async function readCredential(file: File): Promise<ServiceAccountJson> {
  const text = await file.text();
  let value: unknown;
  try {
    value = parseJson(text);
  } catch (failure) {
    throw unparsable(failure);
  }
  if (!isValidServiceAccount(value)) throw new Error('missing required fields');
  return value;
}

// A failed upload must not cost the user the accounts stored before it: the file is
// emptied (so the new credential that failed does not stay) and the former accounts are
// written back.
async function restoreStored(before: LoadedAccounts, stored: { current: LoadedAccounts }): Promise<void> {
  try {
    await invoke('clear_service_account');
  } catch (failure) {
    log.error(`Auth: Cleanup failed: ${failureText(failure)}`);
  }
  const ids = Object.keys(before);
  if (ids.length === 0) return;
  log.info(`Auth: Restoring previously stored accounts: ${JSON.stringify(ids)}`);
  for (const id of ids) {
    try {
      await invoke('store_service_account', { serviceAccount: before[id] });
      stored.current[id] = before[id];
    } catch (failure) {
      log.error(`Auth: Cleanup failed: ${failureText(failure)}`);
    }
  }
}

interface AuthState {
  isAuthenticated: boolean;
  isLoading: boolean;
  error: string | null;
  loadedAccounts: LoadedAccounts | null;
  activeProjectId: string | null;
}

const SIGNED_OUT = { isAuthenticated: false, loadedAccounts: null, activeProjectId: null } as const;

export function AuthProvider({ children }: { children: ReactNode }) {
  const [state, setState] = useState<AuthState>({
    isAuthenticated: false,
    isLoading: true,
    error: null,
    loadedAccounts: null,
    activeProjectId: null,
  });
  // Operations decide from the values as they stood when they began, not from a render's
  // closure that may be stale by then.
  const stateRef = useRef(state);
  stateRef.current = state;
  const update = useCallback((patch: Partial<AuthState> | ((s: AuthState) => Partial<AuthState>)) => {
    setState((s) => {
      const next = { ...s, ...(typeof patch === 'function' ? patch(s) : patch) };
      stateRef.current = next;
      return next;
    });
  }, []);

  // What the accounts file holds as far as this page knows, so that a failed upload can put
  // it back after the clean-up has deleted it.
  const storedRef = useRef<LoadedAccounts>({});
  const startedRef = useRef(false);

  useEffect(() => {
    return projectRemovalObserver.subscribe((projectId) => {
      delete storedRef.current[projectId];
      update((s) => {
        if (!s.loadedAccounts || !(projectId in s.loadedAccounts)) return {};
        const rest = { ...s.loadedAccounts };
        delete rest[projectId];
        return { loadedAccounts: rest };
      });
    });
  }, [update]);

  // A layout effect: when the accounts' answer is already in, what the sequence decides from
  // it is rendered before the first frame is drawn, so no splash comes before the form.
  useLayoutEffect(() => {
    // Strict mode runs effects twice in development; the start-up sequence must run once.
    if (startedRef.current) return;
    startedRef.current = true;
    void (async () => {
      update({ isLoading: true, loadedAccounts: null, activeProjectId: null, error: null });
      try {
        log.info('Auth: Attempting to load saved service accounts...');
        const load = takeAccountsLoad();
        const accounts = load instanceof Promise ? await load : load;
        const ids = Object.keys(accounts);
        log.info(`Auth: Loaded ${ids.length} accounts from native storage: ${JSON.stringify(ids)}`);
        storedRef.current = { ...accounts };
        if (ids.length === 0) {
          log.info('Auth: No saved service accounts found in native storage.');
          update(SIGNED_OUT);
          return;
        }
        const loaded: LoadedAccounts = { ...accounts };
        update({ loadedAccounts: { ...loaded } });
        log.info('Auth: Ensuring server is started...');
        try {
          await invoke('start_server');
        } catch (failure) {
          throw new Error(`Failed to start server: ${failureMessage(failure) || 'Unknown error'}`);
        }
        log.info('Auth: Server start command finished.');
        log.info('Auth: Registering loaded accounts with backend service...');
        let firstActive: string | null = null;
        for (const id of ids) {
          const record = accounts[id];
          if (!record) continue;
          log.info(`Auth: Registering project: ${id}...`);
          try {
            await serviceClient.registerAdditionalProject(record);
            log.info(`Auth: Successfully registered project: ${id}`);
            firstActive ??= id;
          } catch (failure) {
            log.warn(`Auth: Failed to register project ${id}: ${messageOf(failure, 'Unknown error')}`);
            delete loaded[id];
            update({ loadedAccounts: { ...loaded } });
          }
        }
        if (firstActive !== null) {
          update({ isAuthenticated: true, activeProjectId: firstActive, loadedAccounts: { ...loaded } });
          log.info(`Auth: Authentication successful. Active project: ${firstActive}`);
        } else {
          log.warn('Auth: No projects could be successfully registered.');
          update(SIGNED_OUT);
        }
      } catch (failure) {
        const message = messageOf(failure, 'Failed during account loading/registration');
        update({ ...SIGNED_OUT, error: message });
        log.error(`Auth: ${message}`);
        console.error('Auth: Error during account loading/registration:', redactSecrets(failureText(failure)));
      } finally {
        update({ isLoading: false });
        log.info('Auth: Account loading/registration process finished.');
      }
    })();
  }, [update]);

  const handleServiceAccountUpload = useCallback(
    async (file: File) => {
      update({ isLoading: true, error: null });
      log.trace('Auth: handleServiceAccountUpload');
      let replacing = false;
      const before = { ...storedRef.current };
      try {
        const credential = await readCredential(file);
        const id = credential.project_id;
        log.info('Auth: Clearing existing accounts (initial upload)...');
        replacing = true;
        await invoke('clear_service_account');
        storedRef.current = {};
        update(SIGNED_OUT);
        log.info(`Auth: Storing initial account in native storage: ${id}`);
        await invoke('store_service_account', { serviceAccount: credential });
        log.info('Auth: Ensuring server is started...');
        await invoke('start_server');
        await wait(1000);
        log.info(`Auth: Registering initial account with backend: ${id}`);
        await serviceClient.registerAdditionalProject(credential);
        log.info('Auth: Initial account registered successfully.');
        storedRef.current = { [id]: credential };
        update({ loadedAccounts: { [id]: credential }, activeProjectId: id, isAuthenticated: true });
        log.info(`Auth: Initial upload complete. Active project: ${id}`);
      } catch (failure) {
        log.error(`Auth: Initial upload failed: ${failureText(failure)}`);
        update({ ...SIGNED_OUT, error: messageOf(failure, 'Upload failed') });
        if (replacing) await restoreStored(before, storedRef);
      } finally {
        update({ isLoading: false });
      }
    },
    [update],
  );

  const addServiceAccount = useCallback(
    async (file: File) => {
      const began = stateRef.current;
      update({ isLoading: true, error: null });
      log.trace('Auth: addServiceAccount');
      try {
        const credential = await readCredential(file);
        const id = credential.project_id;
        if (began.loadedAccounts && Object.prototype.hasOwnProperty.call(began.loadedAccounts, id)) {
          throw new Error(`Project '${id}' already exists.`);
        }
        log.info(`Auth: Adding account to native storage: ${id}`);
        await invoke('add_service_account', { serviceAccount: credential });
        storedRef.current[id] = credential;
        log.info(`Auth: Added account to native storage successfully: ${id}`);
        if (!began.isAuthenticated) {
          log.info('Auth: Ensuring server is started before adding project...');
          await invoke('start_server');
          await wait(1000);
        }
        log.info(`Auth: Registering added account with backend: ${id}`);
        await serviceClient.registerAdditionalProject(credential);
        log.info(`Auth: Registered added account successfully: ${id}`);
        const active = began.activeProjectId ?? id;
        update((s) => ({
          loadedAccounts: { ...(s.loadedAccounts ?? {}), [id]: credential },
          activeProjectId: began.activeProjectId === null ? id : s.activeProjectId,
          isAuthenticated: true,
        }));
        log.info(`Auth: Project ${id} added. Active project: ${active}`);
      } catch (failure) {
        update({ error: messageOf(failure, 'Failed to add account') });
        log.error(`Auth: Adding service account failed: ${failureText(failure)}`);
      } finally {
        update({ isLoading: false });
      }
    },
    [update],
  );

  const logout = useCallback(async () => {
    log.info('Auth: Logging out...');
    try {
      await invoke('stop_server');
      await invoke('clear_service_account');
      storedRef.current = {};
      update({ ...SIGNED_OUT, error: null });
      log.info('Auth: Logout complete.');
    } catch (failure) {
      update({ error: messageOf(failure, 'Failed to logout') });
      log.error(`Auth: Logout failed: ${failureText(failure)}`);
    }
  }, [update]);

  const setActiveProjectId = useCallback((projectId: string) => update({ activeProjectId: projectId }), [update]);

  const value = useMemo<AuthContextValue>(
    () => ({
      isAuthenticated: state.isAuthenticated,
      isLoading: state.isLoading,
      error: state.error,
      loadedAccounts: state.loadedAccounts,
      activeProjectId: state.activeProjectId,
      setActiveProjectId,
      handleServiceAccountUpload,
      addServiceAccount,
      logout,
    }),
    [state, setActiveProjectId, handleServiceAccountUpload, addServiceAccount, logout],
  );

  return <AuthContext.Provider value={value}>{children}</AuthContext.Provider>;
}

export function useAuth(): AuthContextValue {
  const value = useContext(AuthContext);
  if (!value) throw new Error('useAuth must be used within an AuthProvider');
  return value;
}
