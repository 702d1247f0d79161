import { isInteger, isSafeNumber, parse, stringify } from 'lossless-json';

// Firestore holds 64-bit integers; Number would silently round those beyond 2^53, so they are
// kept as bigint end to end. Every other number stays a plain Number.
function parseNumber(text: string): number | bigint {
  if (isInteger(text) && !isSafeNumber(text)) return BigInt(text);
  return Number(text);
}

/**
 * Parses JSON text as JSON.parse would, except that integers outside Number's safe range
 * become `bigint`. A repeated member keeps its last value, as with JSON.parse.
 * Throws a SyntaxError for text that is not JSON.
 */
export function parseJson(text: string): unknown {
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
