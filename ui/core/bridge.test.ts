import { afterEach, describe, expect, it, vi } from 'vitest';
import { BRIDGE_HEADER, invoke, IPC_BASE } from './bridge';

function answer(status: number, body: string) {
  return vi.fn(async () => new Response(body, { status }));
}

afterEach(() => vi.unstubAllGlobals());

describe('invoke', () => {
  it('posts the JSON arguments to the percent-encoded command path', async () => {
    const fetchMock = answer(200, '{"a":1}');
    vi.stubGlobal('fetch', fetchMock);
    await expect(invoke('plugin:log|log', { level: 3 })).resolves.toEqual({ a: 1 });
    const [url, init] = fetchMock.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${IPC_BASE}plugin%3Alog%7Clog`);
    expect(init.method).toBe('POST');
    expect(init.body).toBe('{"level":3}');
    expect((init.headers as Record<string, string>)['Content-Type']).toBe('application/json');
  });

  it('sends raw bytes with the given headers', async () => {
    const fetchMock = answer(200, 'null');
    vi.stubGlobal('fetch', fetchMock);
    const bytes = new TextEncoder().encode('a,b');
    await expect(invoke('plugin:fs|write_text_file', bytes, { headers: { path: '%2Ftmp%2Fx' } })).resolves.toBeNull();
    const init = (fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1];
    expect(init.body).toBe(bytes);
    expect(init.headers).toMatchObject({ 'Content-Type': 'application/octet-stream', path: '%2Ftmp%2Fx' });
  });

  it.each([
    ['JSON arguments', {}, {}],
    ['raw bytes', new Uint8Array([1]), {}],
    ['headers that try to replace it', {}, { [BRIDGE_HEADER]: '0', 'quorvanta-bridge': '' }],
  ])('marks every call with the bridge header, %s included', async (_name, args, headers) => {
    const fetchMock = answer(200, 'null');
    vi.stubGlobal('fetch', fetchMock);
    await invoke('stop_server', args, { headers });
    const init = (fetchMock.mock.calls[0] as unknown as [string, RequestInit])[1];
    const sent = new Headers(init.headers);
    expect(sent.get(BRIDGE_HEADER)).toBe('1');
  });

  it.each([
    ['a JSON string rejection', 400, '"Command nope not found"', 'Command nope not found'],
    ['a non-JSON error body', 500, 'boom', 'boom'],
    ['a non-string JSON error body', 403, '{"x":1}', '{"x":1}'],
  ])('rejects with a plain string for %s', async (_name, status, body, expected) => {
    vi.stubGlobal('fetch', answer(status, body));
    await expect(invoke('nope')).rejects.toBe(expected);
  });

  it('rejects with the message text when the request itself fails', async () => {
    vi.stubGlobal('fetch', vi.fn(async () => { throw new TypeError('Load failed'); }));
    await expect(invoke('start_server')).rejects.toBe('Load failed');
  });

  it('resolves null for an empty success body', async () => {
    vi.stubGlobal('fetch', answer(200, ''));
    await expect(invoke('stop_server')).resolves.toBeNull();
  });
});
