import { invoke, readAnswer, requestFailure, type RawAnswer } from './bridge';
import type { ServiceAccountJson } from './types';

export type LoadedAccounts = Record<string, ServiceAccountJson>;

declare global {
  interface Window {
    /** The start-up request that index.html sends before the page's script has arrived. */
    quorvantaStartupAccounts?: Promise<RawAnswer>;
  }
}

const COMMAND = 'load_service_accounts';

type Answer = { accounts: LoadedAccounts } | { failure: unknown };

let started: Promise<LoadedAccounts> | null = null;
let answer: Answer | null = null;

/**
 * Starts the load of the stored accounts, or takes over the one index.html sent while the
 * script was still on its way (once). Resolves when it is answered, either way, so that the
 * first rendering can wait for it.
 */
export function startAccountsLoad(): Promise<void> {
  if (!started) {
    const early = window.quorvantaStartupAccounts;
    delete window.quorvantaStartupAccounts;
    const load = early
      ? early.then(
          (raw) => readAnswer<LoadedAccounts>(COMMAND, raw),
          (failure: unknown) => {
            throw requestFailure(failure);
          },
        )
      : invoke<LoadedAccounts>(COMMAND);
    started = load;
    load.then(
      (accounts) => started === load && (answer = { accounts }),
      (failure: unknown) => started === load && (answer = { failure }),
    );
  }
  return started.then(
    () => {},
    () => {},
  );
}

/**
 * The load started ahead of time, or a new one; each load is taken once. An answer that is
 * already in comes back as the value itself (or is thrown), so that the caller goes on in
 * the same task: the first screen is then drawn from it, without a frame of the splash.
 */
export function takeAccountsLoad(): LoadedAccounts | Promise<LoadedAccounts> {
  void startAccountsLoad();
  const load = started!;
  const known = answer;
  started = null;
  answer = null;
  if (!known) return load;
  if ('failure' in known) throw known.failure;
  return known.accounts;
}
