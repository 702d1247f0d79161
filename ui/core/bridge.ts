// The page's only way to the native side. Every call is a POST to our own origin; the
// native end answers 200 with the command's JSON result, or another status with the
// rejection message as a JSON string. The promise rejects with that plain string.

export const IPC_BASE = 'quorvanta://localhost/ipc/';
export const BRIDGE_HEADER = 'Quorvanta-Bridge';

/** A JSON argument object, or raw bytes for commands that take a body (the text-file write). */
export type InvokeArgs = Record<string, unknown> | Uint8Array | ArrayBuffer;

export interface InvokeOptions {
  /** Extra request headers; the text-file write passes its `path` and `options` here. */
  headers?: Record<string, string>;
}

/** The plain string a failed request rejects with. */
export function requestFailure(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  return String(error);
}

export async function invoke<T = unknown>(
  command: string,
  args: InvokeArgs = {},
  options: InvokeOptions = {},
): Promise<T> {
  // ArrayBuffer.isView and the tag check also hold for byte arrays made in another realm.
  const raw = ArrayBuffer.isView(args) || Object.prototype.toString.call(args) === '[object ArrayBuffer]';
  const headers: Record<string, string> = {
    'Content-Type': raw ? 'application/octet-stream' : 'application/json',
  };
  for (const [name, value] of Object.entries(options.headers ?? {})) {
    if (name.toLowerCase() !== BRIDGE_HEADER.toLowerCase()) headers[name] = value;
  }
  // The native end refuses calls without it: a `no-cors` request from a sandboxed frame
  // carries no Origin, and this is a header such a request cannot set.
  headers[BRIDGE_HEADER] = '1';
  let answer: RawAnswer;
  try {
    const response = await fetch(IPC_BASE + encodeURIComponent(command), {
      method: 'POST',
      headers,
      body: raw ? (args as BodyInit) : JSON.stringify(args),
    });
    answer = { ok: response.ok, text: await response.text() };
  } catch (error) {
    throw requestFailure(error);
  }
  return readAnswer<T>(command, answer);
}

/** A command's answer as it came: whether the native end accepted the call, and the body. */
export interface RawAnswer {
  ok: boolean;
  text: string;
}

/** The command's result, or throws its rejection message as a plain string. */
export function readAnswer<T = unknown>(command: string, { ok, text }: RawAnswer): T {
  let value: unknown;
  try {
    value = text === '' ? null : JSON.parse(text);
  } catch {
    if (!ok) throw text;
    throw `invalid answer to command ${command}`;
  }
  if (!ok) throw typeof value === 'string' ? value : text;
  return value as T;
}

