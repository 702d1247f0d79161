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

function losslessParse(text: string): unknown {
  return parse(text, null, {
    parseNumber,
    onDuplicateKey: ({ newValue }) => newValue,
  });
}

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
  return losslessParse(text);
}

// The sidecar writes integers beyond Number's safe range as texts and lists where they stand
// in this member of the answer: one path per integer, from the answer's root, of member names
// and list positions.
const BIG_INTEGERS = 'bigIntegers';
const INTEGER_TEXT = /^-?\d+$/;

const owns = (holder: object, key: PropertyKey) => Object.prototype.hasOwnProperty.call(holder, key);

/** The member or list item `key` of `holder`, only where it really holds one. */
function child(holder: unknown, key: unknown): unknown {
  if (Array.isArray(holder)) return typeof key === 'number' ? holder[key] : undefined;
  if (holder === null || typeof holder !== 'object' || typeof key !== 'string' || !owns(holder, key)) return undefined;
  return (holder as Record<string, unknown>)[key];
}

function reviveBigIntegers(answer: unknown): unknown {
  if (answer === null || typeof answer !== 'object' || Array.isArray(answer) || !owns(answer, BIG_INTEGERS)) return answer;
  const record = answer as Record<string, unknown>;
  const paths = record[BIG_INTEGERS];
  delete record[BIG_INTEGERS];
  if (!Array.isArray(paths)) return answer;
  for (const path of paths) {
    if (!Array.isArray(path) || path.length === 0) continue;
    let holder: unknown = answer;
    for (let i = 0; i < path.length - 1 && holder !== undefined; i += 1) holder = child(holder, path[i]);
    const key: unknown = path[path.length - 1];
    const text = child(holder, key);
    if (typeof text === 'string' && INTEGER_TEXT.test(text)) {
      (holder as Record<string | number, unknown>)[key as string | number] = BigInt(text);
    }
  }
  return answer;
}

/**
 * Reads a sidecar answer: JSON.parse, then every integer that the answer's `bigIntegers`
 * member lists becomes a `bigint` again, and the member itself goes. Other texts stay texts,
 * however much they look like numbers. Throws a SyntaxError, which never quotes the text, for
 * text that is not JSON.
 */
export function parseSidecarAnswer(text: string): unknown {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    // The built-in reader's message may quote part of the text (see parseJson).
    return losslessParse(text);
  }
  return reviveBigIntegers(value);
}

/** Writes JSON text as JSON.stringify would, with `bigint` written as a plain JSON integer. */
export function stringifyJson(value: unknown, indent?: number | string): string {
  const text = stringify(value, null, indent);
  // lossless-json gives undefined for values JSON cannot hold (a lone undefined or function);
  // callers always pass a JSON value, so an empty text would only hide a mistake.
  if (text === undefined) throw new TypeError('Value cannot be written as JSON');
  return text;
}
