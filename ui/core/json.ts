import { isInteger, isSafeNumber, parse, stringify } from 'lossless-json';

// Firestore holds 64-bit integers; Number would silently round those beyond 2^53, so they are
// kept as bigint end to end. Every other number stays a plain Number.
function parseNumber(text: string): number | bigint {
  if (isInteger(text) && !isSafeNumber(text)) return BigInt(text);
  return Number(text);
}

// An integer of at most 15 digits is below 10^15 < 2^53, so Number holds it exactly. A run of
// 16 or more digits that does not follow a decimal point may be an integer Number would
// round. Runs after a point are fraction digits (common in stored doubles) and Number reads
// those as JSON.parse does. A run inside a string only costs the fast path, never exactness.
const POSSIBLY_UNSAFE_INTEGER = /(?:^|[^.\d])\d{16}/;

/**
 * Parses JSON text as JSON.parse would, except that integers outside Number's safe range
 * become `bigint`. A repeated member keeps its last value, as with JSON.parse.
 * Throws a SyntaxError for text that is not JSON.
 */
export function parseJson(text: string): unknown {
  // The lossless reader is many times slower than the built-in one; large answers almost
  // never hold such integers, so they only pay for it when they might.
  if (!POSSIBLY_UNSAFE_INTEGER.test(text)) {
    try {
      return JSON.parse(text);
    } catch {
      // Fall through: the built-in reader's message quotes a snippet of the text, which may
      // be part of a credential; the lossless reader's error quotes at most one character.
    }
  }
  return parse(text, null, {
    parseNumber,
    onDuplicateKey: ({ newValue }) => newValue,
  });
}

/** Writes JSON text as JSON.stringify would, with `bigint` written as a plain JSON integer. */
export function stringifyJson(value: unknown, indent?: number | string): string {
  const text = stringify(value, null, indent);
  // lossless-json gives undefined for values JSON cannot hold (a lone undefined or function);
  // callers always pass a JSON value, so an empty text would only hide a mistake.
  if (text === undefined) throw new TypeError('Value cannot be written as JSON');
  return text;
}
