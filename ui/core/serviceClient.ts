import { invoke } from './bridge';
import { parseSidecarAnswer, stringifyJson } from './json';
import { redactFailure, redactSecrets } from './redact';
import type {
  AuthUser,
  AuthUserUpdate,
  AuthUsersPage,
  CountResult,
  DocumentRecord,
  Project,
  QueryOptions,
  QueryResult,
  ServiceAccountJson,
} from './types';

/** The sidecar listens on the loopback interface only. */
export const SIDECAR_BASE_URL = 'http://127.0.0.1:45565';

export const NOT_READY_MESSAGE = 'Firebase not initialized or server not responding';
const INIT_TIMEOUT_MS = 30_000;
const DEFAULT_PROJECT_ID = 'primary';
const COLLECTIONS_FAILED = 'Failed to list collections';

export type ReadinessListener = (initialized: boolean) => void;

let initializationState = false;

export const initializationObserver = {
  callbacks: new Set<ReadinessListener>(),
  subscribe(listener: ReadinessListener): () => void {
    this.callbacks.add(listener);
    listener(initializationState);
    return () => {
      this.callbacks.delete(listener);
    };
  },
  notify(value: boolean): void {
    initializationState = value;
    for (const listener of [...this.callbacks]) listener(value);
  },
};

export type ProjectRemovalListener = (projectId: string) => void;

/**
 * Tells the sign-in context that a project was removed, so that adding the same credential
 * again in this run is not refused as a duplicate. Fired after `remove_project` succeeded.
 */
export const projectRemovalObserver = {
  callbacks: new Set<ProjectRemovalListener>(),
  subscribe(listener: ProjectRemovalListener): () => void {
    this.callbacks.add(listener);
    return () => {
      this.callbacks.delete(listener);
    };
  },
  notify(projectId: string): void {
    for (const listener of [...this.callbacks]) listener(projectId);
  },
};

/** A failure answer of the sidecar, with its HTTP status. */
export class SidecarError extends Error {
  readonly status: number;
  constructor(message: string, status: number) {
    super(message);
    this.name = 'Error';
    this.status = status;
  }
}

/**
 * A creation refused because a document already holds the id (the sidecar's 409 with
 * `exists: true`). Nothing was written; the caller may ask and then replace.
 */
export class DocumentExistsError extends SidecarError {
  constructor(message: string) {
    super(message, 409);
  }
}

/**
 * A save refused because the stored document is no longer the one the user loaded (a field of
 * the edit, or the copy's source, changed or went meanwhile). Nothing was written. `document`
 * is the document as stored now, or null when there is none any more, so the page can show it.
 */
export class DocumentChangedError extends SidecarError {
  readonly document: DocumentRecord | null;
  constructor(message: string, document: DocumentRecord | null) {
    super(message, 409);
    this.document = document;
  }
}

/**
 * How a document write is meant. `edit` writes only the fields whose values differ between the
 * data and `loaded` (the data as the user opened it), and refuses when someone else changed one
 * of them meanwhile; `create` writes only under an id that is free; `replace` writes the copy
 * whole over whatever is there. For both, a value equal to the `source` document's stored one
 * keeps the stored kind; with the source's data as the dialog opened it (`loaded`), a source
 * that is gone or changed since refuses the copy rather than write other kinds. Without a
 * write the data goes as a plain body, written over what is stored.
 */
export type DocumentWrite =
  | { mode: 'edit'; loaded: Record<string, unknown> }
  | { mode: 'create' | 'replace'; source?: string; loaded?: Record<string, unknown> };

/** The message of an error, or the text of a command's rejection; '' when there is neither. */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  return '';
}

function projectQuery(projectId: string | null | undefined): [string, string][] {
  return projectId && projectId !== DEFAULT_PROJECT_ID ? [['project_id', projectId]] : [];
}

/**
 * One identifier as exactly one path segment. An empty, "." or ".." segment would be
 * dropped or collapsed by URL parsing and the request would reach another endpoint.
 */
function segment(label: string, id: string): string {
  if (id === '' || id === '.' || id === '..') {
    throw new Error(`${label} "${id}" cannot be used in a request: it must not be empty, "." or ".."`);
  }
  return encodeURIComponent(id);
}

function buildUrl(path: string, query: [string, string][] = []): string {
  const search = query.map(([k, v]) => `${encodeURIComponent(k)}=${encodeURIComponent(v)}`).join('&');
  return SIDECAR_BASE_URL + path + (search ? `?${search}` : '');
}

async function send(method: string, path: string, query?: [string, string][], body?: unknown): Promise<Response> {
  const init: RequestInit = { method, credentials: 'omit' };
  if (body !== undefined) {
    init.headers = { 'Content-Type': 'application/json' };
    init.body = stringifyJson(body);
  }
  return fetch(buildUrl(path, query), init);
}

async function readJson(response: Response): Promise<unknown> {
  return parseSidecarAnswer(await response.text());
}

/** Throws the failure of a non-2xx answer: the body's `error` text, else the fallback. */
async function failWith(response: Response, fallback: string): Promise<never> {
  let body: unknown;
  try {
    body = await readJson(response);
  } catch (error) {
    throw redactFailure(error);
  }
  const message = redactSecrets(errorText(body) || fallback);
  if (response.status === 409 && isRecord(body)) {
    if (body.exists === true) throw new DocumentExistsError(message);
    if (Object.prototype.hasOwnProperty.call(body, 'document')) {
      const stored = body.document === null ? null : asDocumentRecord(body.document);
      if (stored !== undefined) throw new DocumentChangedError(message, stored);
    }
  }
  throw new SidecarError(message, response.status);
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The value as a `DocumentRecord`, or undefined when it does not have that shape. */
function asDocumentRecord(value: unknown): DocumentRecord | undefined {
  if (!isRecord(value) || typeof value.documentId !== 'string' || !isRecord(value.data)) return undefined;
  return { documentId: value.documentId, data: value.data };
}

/**
 * The document as stored after a write, when the answer carries it. The write has happened
 * whatever the answer's body holds, so a body without it, or one that cannot be read, gives
 * undefined rather than a failure.
 */
async function storedDocument(response: Response): Promise<DocumentRecord | undefined> {
  let answer: unknown;
  try {
    answer = await readJson(response);
  } catch {
    return undefined;
  }
  return isRecord(answer) ? asDocumentRecord(answer.document) : undefined;
}

/** The `error` text of a failure answer's body; '' when it has none. */
function errorText(body: unknown): string {
  return isRecord(body) && typeof body.error === 'string' ? body.error : '';
}

/** Sends a request and returns the answer of a 2xx status; fails as the request rules say. */
async function call(
  method: string,
  path: string,
  query: [string, string][],
  fallback: string,
  body?: unknown,
): Promise<Response> {
  const response = await send(method, path, query, body);
  if (!response.ok) await failWith(response, fallback);
  return response;
}

async function requireReady(): Promise<void> {
  if (!(await checkHealth())) throw new Error(NOT_READY_MESSAGE);
}

export async function checkHealth(): Promise<boolean> {
  try {
    const answer = await readJson(await send('GET', '/health'));
    const member =
      answer !== null && typeof answer === 'object' ? (answer as { initialized?: unknown }).initialized : undefined;
    const ready = member === true;
    if (member === undefined || ready !== initializationState) initializationObserver.notify(ready);
    return ready;
  } catch (error) {
    console.error('Health check failed:', error);
    if (initializationState !== false) initializationObserver.notify(false);
    return false;
  }
}

function randomUuid(): string {
  if (typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  // crypto.randomUUID exists only in secure contexts; build the same version-4 form by hand.
  const bytes = crypto.getRandomValues(new Uint8Array(16));
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const hex = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${hex.slice(0, 8)}-${hex.slice(8, 12)}-${hex.slice(12, 16)}-${hex.slice(16, 20)}-${hex.slice(20)}`;
}

function timeout(ms: number, message: string): Promise<never> {
  return new Promise((_resolve, reject) => setTimeout(() => reject(new Error(message)), ms));
}

async function findUser(path: string, projectId: string, fallback: string, errorLine: string): Promise<AuthUser | null> {
  try {
    await requireReady();
    const response = await send('GET', path, projectQuery(projectId));
    if (response.status === 404) return null;
    if (!response.ok) await failWith(response, fallback);
    return ((await readJson(response)) as { user: AuthUser }).user;
  } catch (error) {
    console.error(errorLine, error);
    throw error;
  }
}

export const serviceClient = {
  onInitializationChange(listener: ReadinessListener): () => void {
    return initializationObserver.subscribe(listener);
  },

  isInitialized(): boolean {
    return initializationState;
  },

  async initialize(serviceAccount: ServiceAccountJson): Promise<void> {
    console.log('Starting initialization process...');
    initializationObserver.notify(false);
    try {
      try {
        await Promise.race([
          invoke('initialize_firebase', { serviceAccount }),
          timeout(INIT_TIMEOUT_MS, 'Firebase initialization timed out after 30 seconds'),
        ]);
        console.log('Firebase initialized successfully');
      } catch (failure) {
        const message = redactSecrets(failureMessage(failure) || 'Unknown error');
        console.error('Firebase initialization failed:', message);
        throw new Error(`Firebase initialization failed: ${message}`);
      }
      if (!(await checkHealth())) {
        throw new Error('Firebase initialization failed - health check indicates server is not initialized');
      }
      initializationObserver.notify(true);
    } catch (error) {
      console.error('Initialization failed:', error);
      initializationObserver.notify(false);
      throw error;
    }
  },

  async registerAdditionalProject(serviceAccount: ServiceAccountJson): Promise<void> {
    console.log('Registering additional project...');
    try {
      await call('POST', '/register-project', [], 'Failed to register additional project', serviceAccount);
      if (!(await checkHealth())) {
        throw new Error('Failed to register project - health check indicates server is not initialized');
      }
    } catch (error) {
      console.error('Project registration failed:', error);
      throw error;
    }
  },

  async getProjects(): Promise<Project[]> {
    await requireReady();
    try {
      let listed: unknown;
      try {
        const response = await send('GET', '/projects');
        if (!response.ok) throw new Error('projects unavailable');
        listed = await readJson(response);
      } catch {
        listed = [{ id: DEFAULT_PROJECT_ID, name: 'Firebase Project' }];
      }
      const entries = listed as { id: string; name?: string }[];
      const collectionLists = await Promise.all(
        entries.map(async (entry) => {
          let ids: string[] = [];
          let failure: string | undefined;
          try {
            const response = await send('GET', '/collections', projectQuery(entry.id));
            const listed = await readJson(response).catch(() => undefined);
            if (!response.ok) throw new SidecarError(redactSecrets(errorText(listed) || COLLECTIONS_FAILED), response.status);
            if (!Array.isArray(listed) || !listed.every((id) => typeof id === 'string')) throw new Error(COLLECTIONS_FAILED);
            ids = listed;
          } catch (error) {
            // An empty list would read as a project without collections; the sidebar shows
            // the failure with the project instead.
            failure = failureMessage(error) || COLLECTIONS_FAILED;
          }
          console.log(`Collections for project ${entry.id}:`, ids);
          return { ids, failure };
        }),
      );
      return entries.map((entry, i) => {
        const { ids, failure } = collectionLists[i];
        const project: Project = {
          id: entry.id,
          name: entry.name || `Project ${entry.id}`,
          collections: ids.map((id) => ({ id, name: id, documentCount: 0 })),
        };
        if (failure !== undefined) project.collectionsError = failure;
        return project;
      });
    } catch (error) {
      console.error('Failed to get projects:', error);
      throw error;
    }
  },

  async getCollectionFields(projectId: string, collectionId: string): Promise<string[]> {
    await requireReady();
    try {
      const result = await serviceClient.queryCollection(projectId, collectionId, { conditions: [], limit: 1 });
      const first = result.documents[0];
      return first ? Object.keys(first.data) : [];
    } catch (error) {
      console.error('Failed to get collection fields:', error);
      return [];
    }
  },

  async queryCollection(projectId: string, collectionId: string, options: QueryOptions): Promise<QueryResult> {
    const path = `/query/${segment('Collection ID', collectionId)}`;
    await requireReady();
    const response = await call('POST', path, projectQuery(projectId), 'Failed to query collection', options);
    return (await readJson(response)) as QueryResult;
  },

  async countCollection(projectId: string, collectionId: string, body: unknown): Promise<CountResult> {
    const path = `/count/${segment('Collection ID', collectionId)}`;
    await requireReady();
    const response = await call('POST', path, projectQuery(projectId), 'Failed to count documents', body);
    return (await readJson(response)) as CountResult;
  },

  async generateDocumentId(projectId: string): Promise<string> {
    await requireReady();
    const response = await call('GET', '/generate-document-id', projectQuery(projectId), 'Failed to generate document ID');
    return ((await readJson(response)) as { documentId: string }).documentId;
  },

  /** Resolves with the document as the sidecar read it back after the write, when it says. */
  async updateDocument(
    projectId: string,
    collectionId: string,
    document: DocumentRecord,
    write?: DocumentWrite,
  ): Promise<DocumentRecord | undefined> {
    const documentId = document.documentId || randomUuid();
    const path = `/documents/${segment('Collection ID', collectionId)}/${segment('Document ID', documentId)}`;
    const query = projectQuery(projectId);
    let body: unknown = document.data;
    if (write) {
      query.push(['mode', write.mode]);
      if (write.mode === 'edit') body = { data: document.data, loaded: write.loaded };
      else {
        const copy: Record<string, unknown> = { data: document.data };
        if (write.source !== undefined) copy.source = write.source;
        if (write.loaded !== undefined) copy.loaded = write.loaded;
        body = copy;
      }
    }
    await requireReady();
    return storedDocument(await call('PUT', path, query, 'Failed to update document', body));
  },

  async deleteDocument(projectId: string, collectionId: string, documentId: string): Promise<void> {
    const path = `/documents/${segment('Collection ID', collectionId)}/${segment('Document ID', documentId)}`;
    await requireReady();
    await call('DELETE', path, projectQuery(projectId), 'Failed to delete document');
  },

  async getAuthUsers(projectId: string, pageSize: number | null = 100, pageToken?: string | null): Promise<AuthUsersPage> {
    try {
      const query = projectQuery(projectId);
      const size = pageSize ?? 100;
      if (size !== 0) query.push(['pageSize', String(size)]);
      if (pageToken) query.push(['pageToken', pageToken]);
      const response = await call('GET', '/auth/users', query, 'Failed to fetch auth users');
      return (await readJson(response)) as AuthUsersPage;
    } catch (error) {
      console.error('Error fetching auth users:', error);
      throw error;
    }
  },

  async getAuthUser(uid: string, projectId: string): Promise<AuthUser> {
    try {
      const path = `/auth/users/${segment('User ID', uid)}`;
      const response = await call('GET', path, projectQuery(projectId), `Failed to fetch auth user: ${uid}`);
      return ((await readJson(response)) as { user: AuthUser }).user;
    } catch (error) {
      console.error(`Error fetching auth user ${uid}:`, error);
      throw error;
    }
  },

  async updateAuthUser(uid: string, update: AuthUserUpdate, projectId: string): Promise<AuthUser> {
    try {
      const path = `/auth/users/${segment('User ID', uid)}`;
      const response = await call('PUT', path, projectQuery(projectId), `Failed to update auth user: ${uid}`, update);
      return ((await readJson(response)) as { user: AuthUser }).user;
    } catch (error) {
      console.error(`Error updating auth user ${uid}:`, error);
      throw error;
    }
  },

  async deleteAuthUser(uid: string, projectId: string): Promise<void> {
    try {
      const path = `/auth/users/${segment('User ID', uid)}`;
      await call('DELETE', path, projectQuery(projectId), `Failed to delete auth user: ${uid}`);
    } catch (error) {
      console.error(`Error deleting auth user ${uid}:`, error);
      throw error;
    }
  },

  async getUserByUid(uid: string, projectId: string): Promise<AuthUser | null> {
    const errorLine = `Error fetching auth user by UID ${uid}:`;
    let path: string;
    try {
      path = `/auth/users/${segment('User ID', uid)}`;
    } catch (error) {
      console.error(errorLine, error);
      throw error;
    }
    return findUser(path, projectId, `Failed to fetch auth user by UID: ${uid}`, errorLine);
  },

  async getUserByEmail(email: string, projectId: string): Promise<AuthUser | null> {
    const errorLine = `Error fetching auth user by email ${email}:`;
    let path: string;
    try {
      path = `/auth/users/email/${segment('E-mail address', email)}`;
    } catch (error) {
      console.error(errorLine, error);
      throw error;
    }
    return findUser(path, projectId, `Failed to fetch auth user by email: ${email}`, errorLine);
  },

  async removeProject(projectId: string): Promise<void> {
    console.log(`Requesting removal of project: ${projectId}`);
    try {
      await invoke('remove_project', { projectId });
    } catch (failure) {
      console.error(`Failed to remove project ${projectId}:`, redactFailure(failure));
      const message = redactSecrets(failureMessage(failure)) || 'Unknown error during project removal';
      throw new Error(`Failed to remove project: ${message}`);
    }
    console.log(`Project ${projectId} removed successfully via native command.`);
    projectRemovalObserver.notify(projectId);
    await checkHealth();
  },
};

export type ServiceClient = typeof serviceClient;
