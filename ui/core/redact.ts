// Failure texts can quote whatever a reader or the sidecar echoed back, and a key file's
// content may be among it. Private keys must never reach the screen, the console or the
// log, so every such text passes through here first.

const PEM_BLOCK = /-----BEGIN [A-Z0-9 ]*-----[\s\S]*?(?:-----END [A-Z0-9 ]*-----|$)/g;
// Matches the member in plain JSON and inside JSON that was itself quoted one or more
// times (\" or \\\" around the name and value), and a value cut off by the end of the text.
const PRIVATE_KEY_MEMBER = /(private_key(\\*)"\s*:\s*\\*")((?:(?!\\*").)*)(\\*"|$)/gs;

export const REDACTED = '[redacted]';

export function redactSecrets(text: string): string {
  return text.replace(PEM_BLOCK, REDACTED).replace(PRIVATE_KEY_MEMBER, (_m, head, _bs, _value, tail) => {
    return `${head}${REDACTED}${tail}`;
  });
}

/** Copies a failure with its message redacted; other values pass unchanged. */
export function redactFailure(failure: unknown): unknown {
  if (typeof failure === 'string') return redactSecrets(failure);
  if (failure instanceof Error) {
    const clean = redactSecrets(failure.message);
    if (clean === failure.message) return failure;
    const copy = new Error(clean);
    copy.name = failure.name;
    return copy;
  }
  return failure;
}
