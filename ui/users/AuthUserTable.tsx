import { useCallback, useEffect, useRef, useState } from 'react';
import { isModalOpen } from '../core/ModalFrame';
import { serviceClient } from '../core/serviceClient';
import { shortcutLabel } from '../core/shortcutLabels';
import type { AuthUser } from '../core/types';

/** A user as a save left it, with the project it was saved in. */
export interface SavedUser {
  projectId: string;
  user: AuthUser;
}

export interface AuthUserTableProps {
  projectId: string;
  onUserSelect?: (user: AuthUser) => void;
  /** Each new value replaces the shown row of that user (same project and uid). */
  savedUser?: SavedUser | null;
}

type SearchKind = 'email' | 'uid';

// Rows and the next-page token always travel with the project they were loaded for, so that
// after a project switch the previous project's rows are never shown, edited or deleted.
interface Listing {
  projectId: string;
  users: AuthUser[];
  nextPageToken: string | null;
}

const PAGE_SIZES = [10, 20, 50, 100] as const;
const UNKNOWN_ERROR = 'An unknown error occurred';
const REFRESH_KEYS = { key: 'R' };
// The actions column keeps to the table area's right edge while the other columns scroll
// beneath it; its line on the left shows where they pass under.
const STICKY_ACTIONS = 'sticky right-0 whitespace-nowrap px-4 py-2 shadow-[inset_1px_0_0_#e5e7eb]';

function messageOf(error: unknown, fallback: string): string {
  if (error instanceof Error && error.message) return error.message;
  if (typeof error === 'string' && error) return error;
  if (error && typeof error === 'object' && 'message' in error) {
    const message = (error as { message?: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return fallback;
}

function formatCreated(creationTime: string | undefined): string {
  if (!creationTime) return '-';
  const date = new Date(creationTime);
  return Number.isNaN(date.getTime()) ? creationTime : date.toLocaleDateString();
}

function providersOf(user: AuthUser): string {
  const ids = (user.providerData ?? []).map((entry) => entry.providerId);
  return ids.length > 0 ? ids.join(', ') : '-';
}

export function AuthUserTable({ projectId, onUserSelect, savedUser = null }: AuthUserTableProps) {
  const [listing, setListing] = useState<Listing>({ projectId, users: [], nextPageToken: null });
  const [isLoading, setIsLoading] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);
  const [pageToken, setPageToken] = useState<string | null>(null);
  const [pageSize, setPageSize] = useState<number>(20);
  const [searchText, setSearchText] = useState('');
  const [searchKind, setSearchKind] = useState<SearchKind>('email');
  const [isSearchMode, setIsSearchMode] = useState(false);
  const [searchMessage, setSearchMessage] = useState<string | null>(null);

  // Answers are checked against the project shown when they arrive, not when they were asked for.
  const currentProject = useRef(projectId);
  currentProject.current = projectId;

  const [appliedSave, setAppliedSave] = useState<SavedUser | null>(savedUser);
  if (savedUser !== appliedSave) {
    setAppliedSave(savedUser);
    if (savedUser !== null && savedUser.projectId === listing.projectId) {
      const { user } = savedUser;
      setListing((prev) =>
        prev.projectId === savedUser.projectId
          ? { ...prev, users: prev.users.map((shown) => (shown.uid === user.uid ? user : shown)) }
          : prev,
      );
    }
  }

  const users = listing.projectId === projectId ? listing.users : [];
  const nextPageToken = listing.projectId === projectId ? listing.nextPageToken : null;

  const loadUsers = useCallback(
    async (token: string | null) => {
      const project = projectId;
      setIsLoading(true);
      setLoadError(null);
      try {
        const page = await serviceClient.getAuthUsers(project, pageSize, token ?? undefined);
        if (currentProject.current !== project) return;
        setListing({ projectId: project, users: page.users, nextPageToken: page.nextPageToken || null });
      } catch (error) {
        console.error('Error loading users:', error);
        if (currentProject.current !== project) return;
        setLoadError(messageOf(error, UNKNOWN_ERROR));
      } finally {
        if (currentProject.current === project) setIsLoading(false);
      }
    },
    [projectId, pageSize],
  );

  // A request still running for the previous project no longer counts as loading here.
  const loadedProject = useRef(projectId);
  useEffect(() => {
    if (loadedProject.current !== projectId) {
      loadedProject.current = projectId;
      setIsLoading(false);
    }
    // loadUsers changes with the project and the page size, which are both reasons to load.
    if (!isSearchMode) void loadUsers(pageToken);
  }, [projectId, loadUsers, pageToken, isSearchMode]);

  const handleSearch = useCallback(async () => {
    const text = searchText.trim();
    if (!text) return;
    const project = projectId;
    const kind = searchKind;
    setIsSearchMode(true);
    setIsLoading(true);
    setSearchMessage(null);
    try {
      const user =
        kind === 'uid'
          ? await serviceClient.getUserByUid(text, project)
          : await serviceClient.getUserByEmail(text, project);
      if (currentProject.current !== project) return;
      if (user) {
        setListing({ projectId: project, users: [user], nextPageToken: null });
      } else {
        setListing({ projectId: project, users: [], nextPageToken: null });
        setSearchMessage(`No user found with this ${kind}`);
      }
    } catch (error) {
      console.error('Error searching user:', error);
      if (currentProject.current !== project) return;
      setSearchMessage(messageOf(error, UNKNOWN_ERROR));
      setListing((prev) => ({ ...prev, projectId: project, users: [] }));
    } finally {
      if (currentProject.current === project) setIsLoading(false);
    }
  }, [searchText, searchKind, projectId]);

  const handleClearSearch = useCallback(() => {
    setSearchText('');
    setSearchMessage(null);
    // Leaving search mode is what loads the page that was shown before the search.
    setIsSearchMode(false);
  }, []);

  const handleRefresh = useCallback(() => {
    console.log('Handling refresh...');
    if (isSearchMode && searchText.trim()) {
      console.log('Refreshing search...');
      void handleSearch();
      return;
    }
    console.log('Refreshing full list...');
    if (!isSearchMode && pageToken !== null) {
      // The token change loads the first page by itself.
      setPageToken(null);
    } else {
      setPageToken(null);
      void loadUsers(null);
    }
  }, [isSearchMode, searchText, pageToken, handleSearch, loadUsers]);

  const refreshRef = useRef(handleRefresh);
  refreshRef.current = handleRefresh;
  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if ((event.metaKey || event.ctrlKey) && event.key === 'r') {
        event.preventDefault();
        // Under an open dialog a reload would change the list the dialog was opened from.
        if (isModalOpen()) return;
        console.log('Cmd/Ctrl+R detected, calling handleRefresh');
        refreshRef.current();
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  const handleDeleteUser = async (uid: string) => {
    if (!window.confirm('Are you sure you want to delete this user? This action cannot be undone.')) return;
    const project = projectId;
    try {
      await serviceClient.deleteAuthUser(uid, project);
      if (currentProject.current !== project) return;
      if (isSearchMode) handleClearSearch();
      else void loadUsers(pageToken);
    } catch (error) {
      console.error('Error deleting user:', error);
      window.alert(messageOf(error, 'Failed to delete user'));
    }
  };

  if (isLoading && users.length === 0) {
    return (
      <div className="flex flex-col items-center justify-center gap-3 py-16 text-gray-600">
        <div className="h-8 w-8 animate-spin rounded-full border-4 border-blue-200 border-t-blue-600" />
        <p>Loading users...</p>
      </div>
    );
  }

  if (loadError !== null) {
    return (
      <div className="rounded-md border border-red-300 bg-red-50 p-4 text-red-700" role="alert">
        <p>
          <strong className="font-bold">Error!</strong> {loadError}
        </p>
        <button
          type="button"
          onClick={handleRefresh}
          className="mt-3 rounded bg-red-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-red-700"
        >
          Retry
        </button>
      </div>
    );
  }

  const searchDisabled = isLoading || searchText.trim() === '';
  const pagingButton = (enabled: boolean) =>
    enabled
      ? 'rounded px-3 py-1.5 text-sm font-medium bg-blue-600 text-white hover:bg-blue-700'
      : 'rounded px-3 py-1.5 text-sm font-medium bg-gray-200 text-gray-400 cursor-not-allowed';

  return (
    <div className="flex flex-col gap-4">
      <div className="flex items-center justify-between">
        <p className="text-sm text-gray-600">
          {users.length} user{users.length === 1 ? '' : 's'}
        </p>
        <button
          type="button"
          onClick={handleRefresh}
          disabled={isLoading}
          title={`Refresh User List (${shortcutLabel(REFRESH_KEYS, 'plus')})`}
          className="flex items-center gap-2 rounded border border-gray-300 bg-white px-3 py-1.5 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-60"
        >
          {isLoading ? (
            'Loading...'
          ) : (
            <>
              Refresh <span className="rounded bg-gray-100 px-1.5 py-0.5 text-xs text-gray-500">{shortcutLabel(REFRESH_KEYS)}</span>
            </>
          )}
        </button>
      </div>

      <div className="flex items-center gap-2">
        <select
          aria-label="Search by"
          value={searchKind}
          onChange={(event) => setSearchKind(event.target.value as SearchKind)}
          className="select-with-icon rounded border border-gray-300 bg-white px-2 py-1.5 text-sm"
        >
          <option value="email">Email</option>
          <option value="uid">UID</option>
        </select>
        <input
          type="text"
          aria-label="Search"
          value={searchText}
          placeholder={`Search by ${searchKind}...`}
          onChange={(event) => setSearchText(event.target.value)}
          onKeyDown={(event) => {
            if (event.key === 'Enter') void handleSearch();
          }}
          className="flex-1 rounded border border-gray-300 px-3 py-1.5 text-sm"
        />
        <button
          type="button"
          onClick={() => void handleSearch()}
          disabled={searchDisabled}
          className={
            searchDisabled
              ? 'rounded bg-gray-300 px-3 py-1.5 text-sm font-medium text-gray-500'
              : 'rounded bg-blue-600 px-3 py-1.5 text-sm font-medium text-white hover:bg-blue-700'
          }
        >
          Search
        </button>
        {isSearchMode && (
          <button
            type="button"
            onClick={handleClearSearch}
            className="rounded border border-gray-300 bg-white px-3 py-1.5 text-sm text-gray-700 hover:bg-gray-50"
          >
            Clear
          </button>
        )}
      </div>

      {searchMessage !== null && (
        <div className="rounded border border-yellow-300 bg-yellow-50 px-4 py-2 text-sm text-yellow-800" role="status">
          {searchMessage}
        </div>
      )}

      {isSearchMode && (
        <div className="flex items-center justify-between rounded border border-blue-200 bg-blue-50 px-4 py-2 text-sm text-blue-800">
          <p>
            <strong className="font-bold">Search mode:</strong> Showing results for {searchKind} &quot;{searchText}
            &quot;
          </p>
          <button type="button" onClick={handleClearSearch} className="text-blue-600 underline hover:text-blue-800">
            Back to all users
          </button>
        </div>
      )}

      {/* As the document table: cells do not wrap, and the table scrolls sideways in its own
          area, whose bar has a strip of its own; the actions stay at the area's right edge, in
          reach whatever the window's width. The area stands in a block of its own: as an item
          of the column above, WebKit left its bar's height out of its own, so that it scrolled
          upright by as much, over the header. */}
      <div>
        <div className="table-scroller relative overflow-x-auto rounded border border-gray-200 bg-white">
          <table className="min-w-full divide-y divide-gray-200">
            <thead className="bg-gray-50">
              <tr>
                {['UID', 'Email', 'Display Name', 'Provider', 'Created On', 'Status'].map((title) => (
                  <th
                    key={title}
                    scope="col"
                    className="whitespace-nowrap px-4 py-2 text-left text-xs font-medium uppercase tracking-wider text-gray-500"
                  >
                    {title}
                  </th>
                ))}
                <th scope="col" className={`${STICKY_ACTIONS} bg-gray-50`}>
                  <span className="sr-only">Actions</span>
                </th>
              </tr>
            </thead>
            <tbody className="divide-y divide-gray-200">
              {users.length === 0 ? (
                <tr>
                  <td colSpan={7} className="px-4 py-6 text-center text-sm text-gray-500">
                    No users found
                  </td>
                </tr>
              ) : (
                users.map((user) => (
                  <tr key={user.uid} onClick={() => onUserSelect?.(user)} className="group cursor-pointer hover:bg-gray-50">
                    <td className="whitespace-nowrap px-4 py-2 font-mono text-sm text-gray-700" title={user.uid}>
                      {user.uid.slice(0, 8)}...
                    </td>
                    <td className="whitespace-nowrap px-4 py-2 text-sm text-gray-900">
                      {user.email || 'N/A'}
                      {user.emailVerified === true && (
                        <span className="ml-2 rounded-full bg-green-100 px-2 py-0.5 text-xs text-green-800">Verified</span>
                      )}
                    </td>
                    <td className="whitespace-nowrap px-4 py-2 text-sm text-gray-900">{user.displayName || 'N/A'}</td>
                    <td className="whitespace-nowrap px-4 py-2 text-sm text-gray-700">{providersOf(user)}</td>
                    <td className="whitespace-nowrap px-4 py-2 text-sm text-gray-700">
                      {formatCreated(user.metadata?.creationTime)}
                    </td>
                    <td className="whitespace-nowrap px-4 py-2 text-sm">
                      {user.disabled === true ? (
                        <span className="rounded-full bg-red-100 px-2 py-0.5 text-xs text-red-800">Disabled</span>
                      ) : (
                        <span className="rounded-full bg-green-100 px-2 py-0.5 text-xs text-green-800">Enabled</span>
                      )}
                    </td>
                    <td className={`${STICKY_ACTIONS} bg-white text-right text-sm group-hover:bg-gray-50`}>
                      <button
                        type="button"
                        onClick={(event) => {
                          event.stopPropagation();
                          onUserSelect?.(user);
                        }}
                        className="mr-3 border-0 bg-transparent p-0 text-blue-600 hover:text-blue-800"
                      >
                        Edit
                      </button>
                      <button
                        type="button"
                        onClick={(event) => {
                          event.stopPropagation();
                          void handleDeleteUser(user.uid);
                        }}
                        className="border-0 bg-transparent p-0 text-red-600 hover:text-red-800"
                      >
                        Delete
                      </button>
                    </td>
                  </tr>
                ))
              )}
            </tbody>
          </table>
        </div>
      </div>

      <div className="flex items-center justify-between">
        <label className="flex items-center gap-2 text-sm text-gray-700">
          Page size:
          <select
            value={pageSize}
            disabled={isSearchMode}
            onChange={(event) => setPageSize(Number(event.target.value))}
            className="select-with-icon rounded border border-gray-300 bg-white px-2 py-1 text-sm"
          >
            {PAGE_SIZES.map((size) => (
              <option key={size} value={size}>
                {size}
              </option>
            ))}
          </select>
        </label>
        {!isSearchMode && (
          <div className="flex gap-2">
            <button
              type="button"
              onClick={() => setPageToken(null)}
              disabled={pageToken === null}
              className={pagingButton(pageToken !== null)}
            >
              Previous
            </button>
            <button
              type="button"
              onClick={() => nextPageToken && setPageToken(nextPageToken)}
              disabled={nextPageToken === null}
              className={pagingButton(nextPageToken !== null)}
            >
              Next
            </button>
          </div>
        )}
      </div>
    </div>
  );
}
