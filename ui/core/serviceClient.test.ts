import { invoke } from './bridge';
import { createFakeSidecar, type FakeSidecar } from '../testing/fakeSidecar';
import {
  checkHealth,
  DocumentChangedError,
  DocumentExistsError,
  type DocumentWrite,
  initializationObserver,
  NOT_READY_MESSAGE,
  projectRemovalObserver,
  serviceClient,
  SidecarError,
} from './serviceClient';

vi.mock('./bridge', () => ({ invoke: vi.fn() }));
const invokeMock = vi.mocked(invoke);

let sidecar: FakeSidecar;
let consoleError: ReturnType<typeof vi.spyOn>;
let consoleLog: ReturnType<typeof vi.spyOn>;

beforeEach(() => {
  sidecar = createFakeSidecar();
  vi.stubGlobal('fetch', sidecar.fetch);
  initializationObserver.notify(false);
  initializationObserver.callbacks.clear();
  invokeMock.mockReset();
  consoleError = vi.spyOn(console, 'error').mockImplementation(() => {});
  consoleLog = vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

describe('request shape', () => {
  it.each([
    ['', ''],
    ['primary', ''],
    ['my-project', 'project_id=my-project'],
    ['a b&c=d', 'project_id=a%20b%26c%3Dd'],
  ])('project %j sends query %j', async (projectId, query) => {
    sidecar.on('GET /generate-document-id', { json: { documentId: 'new-id' } });
    await expect(serviceClient.generateDocumentId(projectId)).resolves.toBe('new-id');
    expect(sidecar.requests.at(-1)!.query).toBe(query);
  });

  it.each([
    ['a?b', 'a%3Fb'],
    ['a#b', 'a%23b'],
    ['100%', '100%25'],
    ['two words', 'two%20words'],
    ['x/y', 'x%2Fy'],
    ['...', '...'],
  ])('document id %j is one path segment', async (documentId, encoded) => {
    sidecar.on('DELETE *', { json: {} });
    sidecar.on('PUT *', { json: {} });
    await serviceClient.deleteDocument('p', 'my coll', documentId);
    await serviceClient.updateDocument('p', 'my coll', { documentId, data: { a: 1 } });
    expect(sidecar.calls()).toEqual([
      `DELETE /documents/my%20coll/${encoded}?project_id=p`,
      `PUT /documents/my%20coll/${encoded}?project_id=p`,
    ]);
  });

  it.each([
    ['collection', () => serviceClient.queryCollection('p', '..', { conditions: [] })],
    ['document', () => serviceClient.deleteDocument('p', 'c', '.')],
    ['user', () => serviceClient.deleteAuthUser('', 'p')],
    ['e-mail address', () => serviceClient.getUserByEmail('..', 'p')],
  ])('refuses an empty or dot %s identifier without sending anything', async (_name, run) => {
    await expect(run()).rejects.toThrow(/must not be empty, "\." or "\.\."/);
    expect(sidecar.requests).toEqual([]);
  });

  it('sends JSON bodies with the one header, others with none, never with credentials', async () => {
    sidecar.on('POST /query/users', {
      text: '{"documents":[{"documentId":"a","data":{"n":"9007199254740993","s":"9007199254740993"}}],"bigIntegers":[["documents",0,"data","n"]]}',
    });
    sidecar.on('GET /auth/users', { json: { users: [] } });
    const result = await serviceClient.queryCollection('p', 'users', { conditions: [], orderBy: undefined, limit: 5 });
    expect(result).toStrictEqual({ documents: [{ documentId: 'a', data: { n: 9007199254740993n, s: '9007199254740993' } }] });
    await serviceClient.getAuthUsers('p');
    const [health, query, users] = sidecar.requests;
    expect(health).toMatchObject({ method: 'GET', headers: {}, body: undefined, credentials: 'omit' });
    expect(query).toMatchObject({
      headers: { 'Content-Type': 'application/json' },
      body: '{"conditions":[],"limit":5}',
      credentials: 'omit',
    });
    expect(users).toMatchObject({ headers: {}, body: undefined });
  });

  it('writes big integers of a document exactly', async () => {
    sidecar.on('PUT *', { json: {} });
    await serviceClient.updateDocument('primary', 'c', { documentId: 'd', data: { n: 12345678901234567890n } });
    expect(sidecar.requests.at(-1)!.body).toBe('{"n":12345678901234567890}');
  });

  it.each<[string, DocumentWrite | undefined, string, string]>([
    ['no write: the data alone', undefined, 'project_id=p', '{"n":1}'],
    ['an edit', { mode: 'edit', loaded: { n: 0, gone: 'x' } }, 'project_id=p&mode=edit', '{"data":{"n":1},"loaded":{"n":0,"gone":"x"}}'],
    ['a creation from a source', { mode: 'create', source: 'a b' }, 'project_id=p&mode=create', '{"data":{"n":1},"source":"a b"}'],
    ['a creation without a source', { mode: 'create' }, 'project_id=p&mode=create', '{"data":{"n":1}}'],
    ['a replacement', { mode: 'replace', source: 's' }, 'project_id=p&mode=replace', '{"data":{"n":1},"source":"s"}'],
    [
      'a copy with its source as opened',
      { mode: 'create', source: 's', loaded: { n: 2 ** 60 } },
      'project_id=p&mode=create',
      '{"data":{"n":1},"source":"s","loaded":{"n":1152921504606847000}}',
    ],
  ])('updateDocument sends %s', async (_name, write, query, body) => {
    sidecar.on('PUT *', { json: {} });
    await serviceClient.updateDocument('p', 'c', { documentId: 'd', data: { n: 1 } }, write);
    expect(sidecar.requests.at(-1)).toMatchObject({ path: '/documents/c/d', query, body });
  });

  const STORED = '{"documentId":"d","data":{"n":"9223372036854775807","s":"9223372036854775807"}}';
  const STORED_BIG = '"bigIntegers":[["document","data","n"]]';
  const stored = { documentId: 'd', data: { n: 9223372036854775807n, s: '9223372036854775807' } };

  it.each([
    ['the stored document, exactly', `{"success":true,"document":${STORED},${STORED_BIG}}`, stored],
    ['nothing without one', '{"success":true}', undefined],
    ['nothing for one of another shape', '{"success":true,"document":{"documentId":"d","data":[]}}', undefined],
    ['nothing for a body that is not JSON', '', undefined],
  ])('a written document resolves with %s', async (_name, text, result) => {
    sidecar.on('PUT *', { text });
    await expect(serviceClient.updateDocument('p', 'c', { documentId: 'd', data: {} }, { mode: 'edit', loaded: {} })).resolves.toStrictEqual(result);
  });

  it.each([
    ['a taken id', ',"exists":true', DocumentExistsError, undefined],
    ['a changed document', `,"document":${STORED},${STORED_BIG}`, DocumentChangedError, stored],
    ['a document that is gone', ',"document":null', DocumentChangedError, null],
    ['another refusal', '', SidecarError, undefined],
  ])('a 409 for %s rejects with the sidecar\'s text and what it says of the document', async (_name, extra, kind, document) => {
    const error = 'Refused: "d"';
    sidecar.on('PUT *', { status: 409, text: `{"error":${JSON.stringify(error)}${extra}}` });
    const failure = await serviceClient.updateDocument('p', 'c', { documentId: 'd', data: {} }, { mode: 'create' }).catch((e) => e);
    expect(failure).toBeInstanceOf(SidecarError);
    expect(failure.constructor).toBe(kind);
    expect(failure.message).toBe(error);
    expect(failure.document).toStrictEqual(document);
  });

  it('creates a document under a fresh UUID when the id is empty', async () => {
    sidecar.on('PUT *', { json: {} });
    await serviceClient.updateDocument('p', 'c', { documentId: '', data: {} });
    await serviceClient.updateDocument('p', 'c', { documentId: '', data: {} });
    const [a, b] = sidecar.calls();
    const uuid = /^PUT \/documents\/c\/[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\?project_id=p$/;
    expect(a).toMatch(uuid);
    expect(b).toMatch(uuid);
    expect(a).not.toBe(b);
  });

  it.each([
    [undefined, undefined, 'project_id=p&pageSize=100'],
    [0, undefined, 'project_id=p'],
    [25, '', 'project_id=p&pageSize=25'],
    [25, 'next/page=2', 'project_id=p&pageSize=25&pageToken=next%2Fpage%3D2'],
  ])('getAuthUsers with size %j and token %j', async (size, token, query) => {
    sidecar.on('GET /auth/users', { json: { users: [], nextPageToken: 't' } });
    await expect(serviceClient.getAuthUsers('p', size, token)).resolves.toEqual({ users: [], nextPageToken: 't' });
    expect(sidecar.requests.at(-1)!.query).toBe(query);
  });
});

describe('failures', () => {
  const members: [string, string, string, () => Promise<unknown>][] = [
    ['registerAdditionalProject', 'POST /register-project', 'Failed to register additional project', () => serviceClient.registerAdditionalProject({ project_id: 'p' } as never)],
    ['queryCollection', 'POST /query/c', 'Failed to query collection', () => serviceClient.queryCollection('p', 'c', { conditions: [] })],
    ['countCollection', 'POST /count/c', 'Failed to count documents', () => serviceClient.countCollection('p', 'c', { conditions: [] })],
    ['generateDocumentId', 'GET /generate-document-id', 'Failed to generate document ID', () => serviceClient.generateDocumentId('p')],
    ['updateDocument', 'PUT /documents/c/d', 'Failed to update document', () => serviceClient.updateDocument('p', 'c', { documentId: 'd', data: {} })],
    ['deleteDocument', 'DELETE /documents/c/d', 'Failed to delete document', () => serviceClient.deleteDocument('p', 'c', 'd')],
    ['getAuthUsers', 'GET /auth/users', 'Failed to fetch auth users', () => serviceClient.getAuthUsers('p')],
    ['getAuthUser', 'GET /auth/users/u1', 'Failed to fetch auth user: u1', () => serviceClient.getAuthUser('u1', 'p')],
    ['updateAuthUser', 'PUT /auth/users/u1', 'Failed to update auth user: u1', () => serviceClient.updateAuthUser('u1', {}, 'p')],
    ['deleteAuthUser', 'DELETE /auth/users/u1', 'Failed to delete auth user: u1', () => serviceClient.deleteAuthUser('u1', 'p')],
    ['getUserByUid', 'GET /auth/users/u1', 'Failed to fetch auth user by UID: u1', () => serviceClient.getUserByUid('u1', 'p')],
    ['getUserByEmail', 'GET /auth/users/email/a%40b.c', 'Failed to fetch auth user by email: a@b.c', () => serviceClient.getUserByEmail('a@b.c', 'p')],
  ];

  it.each(members)('%s: the error text, the fallback, or the JSON reader error', async (_name, route, fallback, run) => {
    sidecar.on(route, { status: 500, json: { error: 'Quota exceeded' } });
    await expect(run()).rejects.toMatchObject({ message: 'Quota exceeded' });
    sidecar.on(route, { status: 400, json: { error: '' } });
    await expect(run()).rejects.toMatchObject({ message: fallback });
    sidecar.on(route, { status: 502, text: '<html>Bad gateway</html>' });
    await expect(run()).rejects.toThrow(SyntaxError);
    sidecar.on(route, 'network-error');
    await expect(run()).rejects.toThrow(new TypeError('Load failed'));
  });

  it('never shows a private key that the sidecar echoes back', async () => {
    sidecar.on('POST /register-project', {
      status: 400,
      json: { error: 'Bad credential {"private_key":"-----BEGIN PRIVATE KEY-----\\nMIIEv\\n-----END PRIVATE KEY-----\\n"}' },
    });
    const failure = serviceClient.registerAdditionalProject({ project_id: 'p' } as never);
    await expect(failure).rejects.toThrow('Bad credential {"private_key":"[redacted]"}');
  });

  it('with the sidecar not ready, checked members send only the health request', async () => {
    sidecar.setInitialized(false);
    const checked = [
      () => serviceClient.getProjects(),
      () => serviceClient.getCollectionFields('p', 'c'),
      () => serviceClient.queryCollection('p', 'c', { conditions: [] }),
      () => serviceClient.countCollection('p', 'c', { conditions: [] }),
      () => serviceClient.generateDocumentId('p'),
      () => serviceClient.updateDocument('p', 'c', { documentId: 'd', data: {} }),
      () => serviceClient.deleteDocument('p', 'c', 'd'),
      () => serviceClient.getUserByUid('u', 'p'),
      () => serviceClient.getUserByEmail('e', 'p'),
    ];
    for (const run of checked) await expect(run()).rejects.toThrow(NOT_READY_MESSAGE);
    expect(sidecar.calls()).toEqual([]);
    sidecar.on('GET *', { json: { users: [], user: { uid: 'u' } } });
    sidecar.on('PUT *', { json: { user: { uid: 'u' } } });
    sidecar.on('DELETE *', { json: {} });
    await serviceClient.getAuthUsers('p');
    await serviceClient.getAuthUser('u', 'p');
    await serviceClient.updateAuthUser('u', {}, 'p');
    await serviceClient.deleteAuthUser('u', 'p');
    expect(sidecar.calls()).toEqual([
      'GET /auth/users?project_id=p&pageSize=100',
      'GET /auth/users/u?project_id=p',
      'PUT /auth/users/u?project_id=p',
      'DELETE /auth/users/u?project_id=p',
    ]);
  });

  it('getUserByUid and getUserByEmail give null for status 404 only', async () => {
    sidecar.on('GET /auth/users/missing', { status: 404, json: { error: 'no user' } });
    sidecar.on('GET /auth/users/email/x%40y.z', { status: 404, text: 'not json at all' });
    sidecar.on('GET /auth/users/odd', { status: 500, json: { error: 'upstream said 404' } });
    sidecar.on('GET /auth/users/u1', { json: { user: { uid: 'u1' } } });
    await expect(serviceClient.getUserByUid('missing', 'p')).resolves.toBeNull();
    await expect(serviceClient.getUserByEmail('x@y.z', 'p')).resolves.toBeNull();
    await expect(serviceClient.getUserByUid('odd', 'p')).rejects.toThrow('upstream said 404');
    await expect(serviceClient.getUserByUid('u1', 'p')).resolves.toEqual({ uid: 'u1' });
    expect(consoleError).toHaveBeenCalledWith('Error fetching auth user by UID odd:', expect.any(Error));
  });
});

describe('readiness', () => {
  it('notifies on change, and again for an answer without the member', async () => {
    const seen: boolean[] = [];
    const stop = serviceClient.onInitializationChange((v) => seen.push(v));
    expect(seen).toEqual([false]);
    await checkHealth();
    expect(serviceClient.isInitialized()).toBe(true);
    await checkHealth();
    sidecar.on('GET /health', { json: {} });
    await expect(checkHealth()).resolves.toBe(false);
    await expect(checkHealth()).resolves.toBe(false);
    sidecar.on('GET /health', 'network-error');
    await expect(checkHealth()).resolves.toBe(false);
    expect(seen).toEqual([false, true, false, false]);
    expect(consoleError).toHaveBeenCalledWith('Health check failed:', expect.any(TypeError));
    stop();
    initializationObserver.notify(true);
    expect(seen).toHaveLength(4);
  });

  it('reads the answer whatever its status', async () => {
    sidecar.on('GET /health', { status: 503, json: { initialized: true } });
    await expect(checkHealth()).resolves.toBe(true);
  });
});

describe('getProjects', () => {
  it('lists projects with names and their collections, asking for all at once', async () => {
    sidecar.on('GET /projects', { json: [{ id: 'alpha', name: 'Alpha' }, { id: 'beta', name: '' }, { id: 'primary' }] });
    let pending = 0;
    let peak = 0;
    sidecar.on('GET /collections', async (req) => {
      pending++;
      peak = Math.max(peak, pending);
      await new Promise((r) => setTimeout(r, 5));
      pending--;
      if (req.query === 'project_id=beta') return { status: 500, json: { error: 'denied' } };
      return { json: req.query ? ['users', 'orders'] : ['logs'] };
    });
    await expect(serviceClient.getProjects()).resolves.toEqual([
      { id: 'alpha', name: 'Alpha', collections: [{ id: 'users', name: 'users', documentCount: 0 }, { id: 'orders', name: 'orders', documentCount: 0 }] },
      { id: 'beta', name: 'Project beta', collections: [], collectionsError: 'denied' },
      { id: 'primary', name: 'Project primary', collections: [{ id: 'logs', name: 'logs', documentCount: 0 }] },
    ]);
    expect(peak).toBe(3);
    expect(consoleLog).toHaveBeenCalledWith('Collections for project alpha:', ['users', 'orders']);
    expect(consoleLog).toHaveBeenCalledWith('Collections for project beta:', []);
  });

  it.each([
    ['an empty list', { json: [] }, undefined],
    ['a failure status with the sidecar\'s text', { status: 503, json: { error: 'Firestore unreachable' } }, 'Firestore unreachable'],
    ['a failure status without a text', { status: 500, text: '' }, 'Failed to list collections'],
    ['a body that is not JSON', { text: 'oops' }, 'Failed to list collections'],
    ['a body that is not a list of ids', { json: { ids: ['a'] } }, 'Failed to list collections'],
    ['no answer', 'network-error' as const, 'Load failed'],
  ])('tells a failed collection listing from %s', async (_name, answer, failure) => {
    sidecar.on('GET /projects', { json: [{ id: 'alpha', name: 'Alpha' }] });
    sidecar.on('GET /collections', answer);
    const [project] = await serviceClient.getProjects();
    expect(project).toEqual({ id: 'alpha', name: 'Alpha', collections: [], ...(failure && { collectionsError: failure }) });
    expect(consoleLog).toHaveBeenCalledWith('Collections for project alpha:', []);
  });

  it.each([
    ['a failure status', { status: 500, json: { error: 'x' } }],
    ['a body that is not JSON', { text: 'oops' }],
    ['no answer', 'network-error' as const],
  ])('falls back to the default project on %s', async (_name, answer) => {
    sidecar.on('GET /projects', answer);
    sidecar.on('GET /collections', { json: ['c1'] });
    await expect(serviceClient.getProjects()).resolves.toEqual([
      { id: 'primary', name: 'Firebase Project', collections: [{ id: 'c1', name: 'c1', documentCount: 0 }] },
    ]);
    expect(sidecar.requests.at(-1)!.target).toBe('/collections');
  });

  it('fails on a project list that is not a list', async () => {
    sidecar.on('GET /projects', { json: { id: 'x' } });
    await expect(serviceClient.getProjects()).rejects.toThrow(TypeError);
    expect(consoleError).toHaveBeenCalledWith('Failed to get projects:', expect.any(TypeError));
  });

  it('getCollectionFields gives the first document\'s field names, or [] on failure', async () => {
    sidecar.on('POST /query/c', (req) => {
      expect(req.body).toBe('{"conditions":[],"limit":1}');
      return { json: { documents: [{ documentId: 'a', data: { x: 1, y: 2 } }] } };
    });
    await expect(serviceClient.getCollectionFields('p', 'c')).resolves.toEqual(['x', 'y']);
    sidecar.on('POST /query/c', { status: 500, json: {} });
    await expect(serviceClient.getCollectionFields('p', 'c')).resolves.toEqual([]);
    expect(sidecar.calls(true).filter((c) => c.startsWith('GET /health'))).toHaveLength(4);
  });
});

describe('backend commands', () => {
  it('initialize succeeds after the command and a ready health answer', async () => {
    invokeMock.mockResolvedValue(null);
    const seen: boolean[] = [];
    serviceClient.onInitializationChange((v) => seen.push(v));
    await serviceClient.initialize({ project_id: 'p' } as never);
    expect(invokeMock).toHaveBeenCalledWith('initialize_firebase', { serviceAccount: { project_id: 'p' } });
    expect(seen.at(-1)).toBe(true);
    expect(consoleLog).toHaveBeenCalledWith('Firebase initialized successfully');
  });

  it('initialize gives up after 30 seconds and leaves the state not ready', async () => {
    vi.useFakeTimers();
    invokeMock.mockReturnValue(new Promise(() => {}));
    initializationObserver.notify(true);
    const run = serviceClient.initialize({ project_id: 'p' } as never);
    const outcome = expect(run).rejects.toThrow(
      'Firebase initialization failed: Firebase initialization timed out after 30 seconds',
    );
    await vi.advanceTimersByTimeAsync(30_000);
    await outcome;
    expect(serviceClient.isInitialized()).toBe(false);
    expect(sidecar.requests).toEqual([]);
  });

  it.each([
    ['a rejection text', 'Sidecar said no', 'Firebase initialization failed: Sidecar said no'],
    ['nothing', undefined, 'Firebase initialization failed: Unknown error'],
  ])('initialize reports %s', async (_name, rejection, message) => {
    invokeMock.mockRejectedValue(rejection);
    await expect(serviceClient.initialize({} as never)).rejects.toThrow(message);
  });

  it('initialize fails when the health answer is not ready', async () => {
    invokeMock.mockResolvedValue(null);
    sidecar.setInitialized(false);
    await expect(serviceClient.initialize({} as never)).rejects.toThrow(
      'Firebase initialization failed - health check indicates server is not initialized',
    );
  });

  it('registerAdditionalProject fails when the sidecar is still not ready', async () => {
    sidecar.on('POST /register-project', { json: { ok: true } });
    sidecar.setInitialized(false);
    await expect(serviceClient.registerAdditionalProject({} as never)).rejects.toThrow(
      'Failed to register project - health check indicates server is not initialized',
    );
  });

  it('removeProject tells the listeners and refreshes readiness', async () => {
    invokeMock.mockResolvedValue(null);
    const removed: string[] = [];
    const stop = projectRemovalObserver.subscribe((id) => removed.push(id));
    await serviceClient.removeProject('beta');
    stop();
    expect(invokeMock).toHaveBeenCalledWith('remove_project', { projectId: 'beta' });
    expect(removed).toEqual(['beta']);
    expect(sidecar.calls(true)).toEqual(['GET /health']);
  });

  it.each([
    ['Failed to save accounts', 'Failed to remove project: Failed to save accounts'],
    [new Error(''), 'Failed to remove project: Unknown error during project removal'],
  ])('removeProject reports a rejection (%s)', async (rejection, message) => {
    invokeMock.mockRejectedValue(rejection);
    const removed: string[] = [];
    const stop = projectRemovalObserver.subscribe((id) => removed.push(id));
    await expect(serviceClient.removeProject('beta')).rejects.toThrow(message);
    stop();
    expect(removed).toEqual([]);
  });
});
