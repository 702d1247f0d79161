// An in-process stand-in for the sidecar's HTTP answers, installed as the global fetch in
// tests. It records every request exactly as the page sent it (raw path and query, method,
// headers, body), so tests can check encoding and order without a network.

export interface FakeRequest {
  method: string;
  /** Path and query exactly as written by the page, after the base address. */
  target: string;
  path: string;
  query: string;
  headers: Record<string, string>;
  body: string | undefined;
  credentials: RequestCredentials | undefined;
}

export type FakeAnswer = { status?: number; json?: unknown; text?: string } | 'network-error';
export type FakeRoute = (request: FakeRequest) => FakeAnswer | Promise<FakeAnswer>;

export function createFakeSidecar(base = 'http://127.0.0.1:45565') {
  const requests: FakeRequest[] = [];
  const routes = new Map<string, FakeRoute>();
  let initialized = true;

  const fetch = async (input: RequestInfo | URL, init: RequestInit = {}): Promise<Response> => {
    const url = String(input);
    if (!url.startsWith(base)) throw new TypeError(`unexpected address ${url}`);
    const target = url.slice(base.length);
    const [path, query = ''] = target.split('?');
    const request: FakeRequest = {
      method: init.method ?? 'GET',
      target,
      path,
      query,
      headers: { ...((init.headers as Record<string, string>) ?? {}) },
      body: init.body === undefined ? undefined : String(init.body),
      credentials: init.credentials,
    };
    requests.push(request);
    const key = `${request.method} ${path}`;
    const route =
      routes.get(key) ??
      [...routes.entries()].find(([k]) => k.endsWith('*') && key.startsWith(k.slice(0, -1)))?.[1] ??
      (key === 'GET /health' ? () => ({ json: { initialized } }) : undefined);
    const answer: FakeAnswer = route ? await route(request) : { status: 404, json: { error: `no route ${key}` } };
    if (answer === 'network-error') throw new TypeError('Load failed');
    const text = answer.text ?? (answer.json === undefined ? '' : JSON.stringify(answer.json));
    return new Response(text, { status: answer.status ?? 200 });
  };

  return {
    fetch,
    requests,
    /** Answers `METHOD /path` (a trailing * matches any rest of the path). */
    on(key: string, route: FakeRoute | FakeAnswer) {
      routes.set(key, typeof route === 'function' ? route : () => route);
    },
    setInitialized(value: boolean) {
      initialized = value;
    },
    /** "METHOD target" of every request, in order, leaving out the health checks. */
    calls(withHealth = false) {
      return requests.filter((r) => withHealth || r.path !== '/health').map((r) => `${r.method} ${r.target}`);
    },
  };
}

export type FakeSidecar = ReturnType<typeof createFakeSidecar>;
