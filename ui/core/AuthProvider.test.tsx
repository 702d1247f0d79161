import { act, render, renderHook } from '@testing-library/react';
import { AuthProvider, isValidServiceAccount, useAuth } from './AuthProvider';
import { invoke } from './bridge';
import { createFakeSidecar, type FakeSidecar } from '../testing/fakeSidecar';
import { initializationObserver, serviceClient } from './serviceClient';

vi.mock('./bridge', () => ({ invoke: vi.fn() }));
const invokeMock = vi.mocked(invoke);

const PEM = '-----BEGIN PRIVATE KEY-----\nMIIEsecretsecret\n-----END PRIVATE KEY-----\n';
const credential = (id: string) => ({
  type: 'service_account',
  project_id: id,
  private_key_id: 'kid',
  private_key: PEM,
  client_email: `sa@${id}.iam.gserviceaccount.com`,
});
const stored = (id: string) => ({
  client_email: `sa@${id}.iam.gserviceaccount.com`,
  private_key: PEM,
  private_key_id: 'kid',
  project_id: id,
});
// jsdom's FileReader waits on timers, which these tests fake; the file answers text() itself.
const keyFile = (value: unknown) => {
  const text = typeof value === 'string' ? value : JSON.stringify(value);
  return Object.assign(new File([text], 'key.json', { type: 'application/json' }), { text: async () => text });
};

let sidecar: FakeSidecar;
let events: string[];
let logs: string[];
let commands: Record<string, (args: Record<string, unknown> | undefined) => unknown>;
let storedAccounts: Record<string, unknown>;

function setUp() {
  sidecar = createFakeSidecar();
  events = [];
  logs = [];
  storedAccounts = {};
  commands = {
    load_service_accounts: () => ({ ...storedAccounts }),
    start_server: () => null,
    clear_service_account: () => {
      storedAccounts = {};
      return null;
    },
    store_service_account: (args) => {
      const account = args!.serviceAccount as { project_id: string };
      storedAccounts[account.project_id] = account;
      return null;
    },
    add_service_account: (args) => commands.store_service_account(args),
    stop_server: () => null,
  };
  vi.stubGlobal('fetch', async (input: RequestInfo | URL, init?: RequestInit) => {
    const target = String(input).replace('http://127.0.0.1:45565', '');
    if (target !== '/health') events.push(`${init?.method ?? 'GET'} ${target}`);
    return sidecar.fetch(input, init);
  });
  sidecar.on('POST /register-project', { json: { success: true } });
  invokeMock.mockImplementation(async (command: string, args?: unknown) => {
    const payload = args as Record<string, unknown> | undefined;
    if (command === 'plugin:log|log') {
      logs.push(`${payload!.level} ${payload!.message}`);
      return null;
    }
    const handler = commands[command];
    if (!handler) throw `Command ${command} not found`;
    const project = (payload?.serviceAccount as { project_id?: string } | undefined)?.project_id;
    events.push(project ? `${command} ${project}` : command);
    return handler(payload);
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  setUp();
  initializationObserver.notify(false);
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  vi.useRealTimers();
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

const flush = (ms = 0) => act(async () => void (await vi.advanceTimersByTimeAsync(ms)));

async function mount() {
  const hook = renderHook(() => useAuth(), { wrapper: AuthProvider });
  await flush();
  return hook;
}

async function run(promise: () => Promise<void>) {
  let pending!: Promise<void>;
  act(() => void (pending = promise()));
  await flush(1000);
  await act(() => pending);
}

describe('isValidServiceAccount', () => {
  it.each<[string, unknown, boolean]>([
    ['a whole key file', credential('p'), true],
    ['five keys with empty values', { type: '', project_id: '', private_key_id: '', private_key: '', client_email: '' }, true],
    ['a stored record without type', stored('p'), false],
    ['a list', [credential('p')], false],
    ['a text', 'key', false],
    ['a number', 1, false],
    ['true', true, false],
    ['null', null, false],
  ])('%s → %s', (_name, value, expected) => {
    expect(isValidServiceAccount(value)).toBe(expected);
  });
});

describe('start-up', () => {
  it('with no stored accounts ends signed out without starting the sidecar', async () => {
    const { result } = await mount();
    expect(result.current).toMatchObject({ isAuthenticated: false, isLoading: false, error: null, loadedAccounts: null });
    expect(events).toEqual(['load_service_accounts']);
    expect(logs).toEqual([
      '3 Auth: Attempting to load saved service accounts...',
      '3 Auth: Loaded 0 accounts from native storage: []',
      '3 Auth: No saved service accounts found in native storage.',
      '3 Auth: Account loading/registration process finished.',
    ]);
  });

  it('registers in key order; a project that fails is dropped and the next becomes active', async () => {
    storedAccounts = { alpha: stored('alpha'), beta: stored('beta') };
    let attempt = 0;
    sidecar.on('POST /register-project', () =>
      attempt++ === 0 ? { status: 400, json: { error: 'Invalid PEM formatted message' } } : { json: {} },
    );
    const { result } = await mount();
    expect(result.current).toMatchObject({
      isAuthenticated: true,
      isLoading: false,
      error: null,
      activeProjectId: 'beta',
      loadedAccounts: { beta: stored('beta') },
    });
    expect(events).toEqual(['load_service_accounts', 'start_server', 'POST /register-project', 'POST /register-project']);
    expect(Object.keys(storedAccounts)).toEqual(['alpha', 'beta']);
    expect(logs).toEqual([
      '3 Auth: Attempting to load saved service accounts...',
      '3 Auth: Loaded 2 accounts from native storage: ["alpha","beta"]',
      '3 Auth: Ensuring server is started...',
      '3 Auth: Server start command finished.',
      '3 Auth: Registering loaded accounts with backend service...',
      '3 Auth: Registering project: alpha...',
      '4 Auth: Failed to register project alpha: Invalid PEM formatted message',
      '3 Auth: Registering project: beta...',
      '3 Auth: Successfully registered project: beta',
      '3 Auth: Authentication successful. Active project: beta',
      '3 Auth: Account loading/registration process finished.',
    ]);
  });

  it('with no project registering ends signed out without an error and keeps the stored accounts', async () => {
    storedAccounts = { alpha: stored('alpha') };
    sidecar.on('POST /register-project', 'network-error');
    const { result } = await mount();
    expect(result.current).toMatchObject({ isAuthenticated: false, error: null, loadedAccounts: null, activeProjectId: null });
    expect(storedAccounts).toHaveProperty('alpha');
    expect(logs).toContain('4 Auth: Failed to register project alpha: Load failed');
    expect(logs).toContain('4 Auth: No projects could be successfully registered.');
  });

  it('reports a sidecar that does not start', async () => {
    storedAccounts = { alpha: stored('alpha') };
    commands.start_server = () => {
      throw 'Server failed to start after maximum attempts';
    };
    const { result } = await mount();
    expect(result.current).toMatchObject({
      isAuthenticated: false,
      isLoading: false,
      loadedAccounts: null,
      error: 'Failed to start server: Server failed to start after maximum attempts',
    });
    expect(logs).toContain('5 Auth: Failed to start server: Server failed to start after maximum attempts');
    expect(events).not.toContain('POST /register-project');
  });

  it('logs with a code location and goes on when logging fails', async () => {
    const payloads: unknown[] = [];
    const base = invokeMock.getMockImplementation()!;
    invokeMock.mockImplementation(async (command, args) => {
      if (command === 'plugin:log|log') {
        payloads.push(args);
        throw 'log facility unavailable';
      }
      return base(command, args);
    });
    const { result } = await mount();
    expect(result.current.isLoading).toBe(false);
    expect(payloads[0]).toEqual({
      level: 3,
      message: 'Auth: Attempting to load saved service accounts...',
      location: expect.stringMatching(/AuthProvider\.tsx:\d+:\d+$/),
    });
  });
});

describe('upload', () => {
  it('replaces every stored account by the uploaded one, in order', async () => {
    storedAccounts = { old: stored('old') };
    sidecar.on('POST /register-project', (req) =>
      JSON.parse(req.body!).project_id === 'old' ? { status: 500, json: { error: 'gone' } } : { json: {} },
    );
    const { result } = await mount();
    events.length = 0;
    logs.length = 0;
    await run(() => result.current.handleServiceAccountUpload(keyFile(credential('fresh'))));
    expect(events).toEqual([
      'clear_service_account',
      'store_service_account fresh',
      'start_server',
      'POST /register-project',
    ]);
    expect(storedAccounts).toEqual({ fresh: credential('fresh') });
    expect(result.current).toMatchObject({
      isAuthenticated: true,
      isLoading: false,
      error: null,
      activeProjectId: 'fresh',
      loadedAccounts: { fresh: credential('fresh') },
    });
    expect(logs).toEqual([
      '1 Auth: handleServiceAccountUpload',
      '3 Auth: Clearing existing accounts (initial upload)...',
      '3 Auth: Storing initial account in native storage: fresh',
      '3 Auth: Ensuring server is started...',
      '3 Auth: Registering initial account with backend: fresh',
      '3 Auth: Initial account registered successfully.',
      '3 Auth: Initial upload complete. Active project: fresh',
    ]);
  });

  it('waits a second after starting the sidecar before registering', async () => {
    const { result } = await mount();
    let pending!: Promise<void>;
    act(() => void (pending = result.current.handleServiceAccountUpload(keyFile(credential('p')))));
    await flush(999);
    expect(events).not.toContain('POST /register-project');
    await flush(1);
    expect(events).toContain('POST /register-project');
    await act(() => pending);
  });

  it.each([
    ['not JSON', '{ "type": ', /^Could not parse the file as JSON \(at position 10\)$/],
    ['cut short inside the key', '{ "private_key": "-----BEGIN PRIVATE KEY-----\\nMIIEv', /^Could not parse the file as JSON \(at position 52\)$/],
    ['without private_key_id', { ...credential('p'), private_key_id: undefined }, /^missing required fields$/],
  ])('a file %s changes nothing stored', async (_name, content, message) => {
    storedAccounts = { old: stored('old') };
    sidecar.on('POST /register-project', { status: 500, json: { error: 'down' } });
    const { result } = await mount();
    events.length = 0;
    await run(() => result.current.handleServiceAccountUpload(keyFile(content)));
    expect(result.current.error).toMatch(message);
    expect(result.current).toMatchObject({ isAuthenticated: false, isLoading: false });
    expect(events).toEqual([]);
    expect(storedAccounts).toEqual({ old: stored('old') });
  });

  it('puts the former accounts back when the new one fails to register', async () => {
    storedAccounts = { old: stored('old'), other: stored('other') };
    sidecar.on('POST /register-project', { status: 400, json: { error: 'Invalid credential' } });
    const { result } = await mount();
    events.length = 0;
    logs.length = 0;
    await run(() => result.current.handleServiceAccountUpload(keyFile(credential('fresh'))));
    expect(result.current).toMatchObject({ isAuthenticated: false, isLoading: false, error: 'Invalid credential' });
    expect(events).toEqual([
      'clear_service_account',
      'store_service_account fresh',
      'start_server',
      'POST /register-project',
      'clear_service_account',
      'store_service_account old',
      'store_service_account other',
    ]);
    expect(storedAccounts).toEqual({ old: stored('old'), other: stored('other') });
    expect(logs).toContain('5 Auth: Initial upload failed: Error: Invalid credential');
  });

  it('logs a failed clean-up and changes nothing else', async () => {
    const { result } = await mount();
    commands.start_server = () => {
      throw 'Server failed to start after maximum attempts';
    };
    commands.clear_service_account = () => {
      if (events.filter((e) => e === 'clear_service_account').length > 1) throw 'Failed to delete service accounts file: busy';
      return null;
    };
    await run(() => result.current.handleServiceAccountUpload(keyFile(credential('p'))));
    expect(result.current.error).toBe('Server failed to start after maximum attempts');
    expect(logs).toContain('5 Auth: Cleanup failed: Failed to delete service accounts file: busy');
  });

  it('never shows or logs a private key quoted by a failure', async () => {
    const { result } = await mount();
    commands.store_service_account = (args) => {
      throw `Invalid service account format: ${JSON.stringify(args!.serviceAccount)}`;
    };
    await run(() => result.current.handleServiceAccountUpload(keyFile(credential('p'))));
    expect(result.current.error).toMatch(/^Invalid service account format: /);
    expect(result.current.error).not.toContain('MIIEsecret');
    expect(logs.join('\n')).not.toContain('MIIEsecret');
  });
});

describe('addition', () => {
  async function signedIn() {
    storedAccounts = { alpha: stored('alpha') };
    const hook = await mount();
    events.length = 0;
    logs.length = 0;
    return hook;
  }

  it('adds a project while signed in without starting the sidecar again', async () => {
    const { result } = await signedIn();
    await run(() => result.current.addServiceAccount(keyFile(credential('beta'))));
    expect(events).toEqual(['add_service_account beta', 'POST /register-project']);
    expect(result.current).toMatchObject({
      isAuthenticated: true,
      isLoading: false,
      error: null,
      activeProjectId: 'alpha',
      loadedAccounts: { alpha: stored('alpha'), beta: credential('beta') },
    });
    expect(logs).toEqual([
      '1 Auth: addServiceAccount',
      '3 Auth: Adding account to native storage: beta',
      '3 Auth: Added account to native storage successfully: beta',
      '3 Auth: Registering added account with backend: beta',
      '3 Auth: Registered added account successfully: beta',
      '3 Auth: Project beta added. Active project: alpha',
    ]);
  });

  it('starts the sidecar first when signed out', async () => {
    const { result } = await mount();
    events.length = 0;
    await run(() => result.current.addServiceAccount(keyFile(credential('beta'))));
    expect(events).toEqual(['add_service_account beta', 'start_server', 'POST /register-project']);
    expect(result.current).toMatchObject({ isAuthenticated: true, activeProjectId: 'beta' });
  });

  it('refuses a loaded project, and accepts it again once removed', async () => {
    const { result } = await signedIn();
    await run(() => result.current.addServiceAccount(keyFile(credential('alpha'))));
    expect(result.current.error).toBe("Project 'alpha' already exists.");
    expect(events).toEqual([]);
    commands.remove_project = () => null;
    await act(() => serviceClient.removeProject('alpha'));
    await run(() => result.current.addServiceAccount(keyFile(credential('alpha'))));
    expect(result.current.error).toBeNull();
    expect(events).toEqual(['remove_project', 'add_service_account alpha', 'POST /register-project']);
    expect(result.current.loadedAccounts).toEqual({ alpha: credential('alpha') });
  });

  it('a failed addition changes only the error', async () => {
    const { result } = await signedIn();
    const before = result.current;
    sidecar.on('POST /register-project', { status: 500, json: {} });
    await run(() => result.current.addServiceAccount(keyFile(credential('beta'))));
    expect(result.current).toMatchObject({
      isAuthenticated: true,
      isLoading: false,
      error: 'Failed to register additional project',
      activeProjectId: before.activeProjectId,
      loadedAccounts: before.loadedAccounts,
    });
    expect(storedAccounts).toHaveProperty('beta');
    expect(logs).toContain('5 Auth: Adding service account failed: Error: Failed to register additional project');
  });
});

describe('logout and use', () => {
  it('stops the sidecar and forgets every account', async () => {
    storedAccounts = { alpha: stored('alpha') };
    const { result } = await mount();
    events.length = 0;
    await act(() => result.current.logout());
    expect(events).toEqual(['stop_server', 'clear_service_account']);
    expect(result.current).toMatchObject({ isAuthenticated: false, loadedAccounts: null, activeProjectId: null, error: null });
    expect(logs.slice(-2)).toEqual(['3 Auth: Logging out...', '3 Auth: Logout complete.']);
  });

  it('keeps the state when signing out fails', async () => {
    storedAccounts = { alpha: stored('alpha') };
    const { result } = await mount();
    commands.stop_server = () => {
      throw 'Failed to free port: lsof missing';
    };
    await act(() => result.current.logout());
    expect(result.current).toMatchObject({ isAuthenticated: true, error: 'Failed to free port: lsof missing' });
    expect(logs.at(-1)).toBe('5 Auth: Logout failed: Failed to free port: lsof missing');
  });

  it('useAuth outside the provider fails', () => {
    const Probe = () => {
      useAuth();
      return null;
    };
    expect(() => render(<Probe />)).toThrow('useAuth must be used within an AuthProvider');
  });
});
