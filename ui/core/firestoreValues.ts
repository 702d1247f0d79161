import { stringifyJson } from './json';
import type { FieldDescriptor, TimestampValue, ValueType } from './types';

function isObject(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object';
}

/** A Firestore timestamp in either wire form; members are tested for presence only. */
export function isTimestamp(value: unknown): boolean {
  if (!isObject(value)) return false;
  return ('_seconds' in value && '_nanoseconds' in value) || ('seconds' in value && 'nanoseconds' in value);
}

export function inferValueType(value: unknown): ValueType {
  if (value === null) return 'null';
  if (value === undefined) return 'unknown';
  switch (typeof value) {
    case 'string':
      return 'string';
    case 'number':
    case 'bigint':
      return 'number';
    case 'boolean':
      return 'boolean';
    case 'object':
      break;
    default:
      return 'unknown';
  }
  if (isTimestamp(value)) return 'timestamp';
  if (Array.isArray(value)) return 'array';
  const object = value as Record<string, unknown>;
  if ('latitude' in object && 'longitude' in object) return 'geopoint';
  if ('_path' in object || 'path' in object) return 'reference';
  return 'map';
}

export function describeField(name: string, value: unknown): FieldDescriptor {
  return { name, type: inferValueType(value) };
}

export function describeFields(data: Record<string, unknown>): FieldDescriptor[] {
  return Object.entries(data).map(([name, value]) => describeField(name, value));
}

export function formatValueForEditing(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (isTimestamp(value)) return timestampToLocalInput(value);
  if (typeof value === 'object') return stringifyJson(value, 2);
  return String(value);
}

const two = (n: number) => String(n).padStart(2, '0');

/** The timestamp as local "YYYY-MM-DDTHH:MM:SS" (the datetime-local form), or ''. */
export function timestampToLocalInput(value: unknown): string {
  if (!isTimestamp(value)) return '';
  const v = value as Record<string, unknown>;
  const seconds = Number('_seconds' in v ? v._seconds : v.seconds);
  const nanos = Number('_nanoseconds' in v ? v._nanoseconds : v.nanoseconds);
  // Truncating the nanoseconds on their own first: in the sum, 999,999,999 ns would round
  // up to the next whole second in double precision.
  const date = new Date(Math.trunc(seconds * 1000 + Math.trunc(nanos / 1_000_000)));
  if (Number.isNaN(date.getTime())) return '';
  return (
    `${date.getFullYear()}-${two(date.getMonth() + 1)}-${two(date.getDate())}` +
    `T${two(date.getHours())}:${two(date.getMinutes())}:${two(date.getSeconds())}`
  );
}

/** The timestamp as a date-and-time picker to the minute shows it: seconds only when there are any. */
export function timestampToPickerText(value: unknown): string {
  return timestampToLocalInput(value).replace(/:00$/, '');
}

/**
 * Reads "YYYY-MM-DD[THH:MM[:SS]]" as a local date and time. Out-of-range parts carry over
 * (month 13 is January of the next year) and the year is taken as written, so year 24 is
 * the year 24, not 1924 as the Date constructor would make it. Null when unreadable.
 */
function readLocalDateTime(text: string): Date | null {
  const [datePart, timePart] = text.split('T');
  const [year, month, day] = datePart.split('-').map((p) => parseInt(p, 10));
  let hours = 0;
  let minutes = 0;
  let seconds = 0;
  if (timePart !== undefined && timePart !== '') {
    const parts = timePart.split(':').map((p) => parseInt(p, 10));
    [hours, minutes] = parts;
    seconds = Number.isNaN(parts[2]) || parts[2] === undefined ? 0 : parts[2];
  }
  if ([year, month, day, hours, minutes].some((n) => n === undefined || Number.isNaN(n))) return null;
  const date = new Date(0);
  date.setFullYear(year, month - 1, day);
  date.setHours(hours, minutes, seconds, 0);
  return Number.isNaN(date.getTime()) ? null : date;
}

export function localInputToTimestamp(text: string): TimestampValue | null {
  try {
    if (text.trim() === '') return null;
    const date = readLocalDateTime(text);
    if (!date) return null;
    const ms = date.getTime();
    const whole = Math.floor(ms / 1000);
    return { _seconds: whole, _nanoseconds: (ms - whole * 1000) * 1_000_000 };
  } catch (error) {
    console.error('Error converting datetime to timestamp:', error);
    return null;
  }
}

/** The local zone's current offset from UTC, as "+05:30". */
export function localUtcOffsetLabel(): string {
  const offset = -new Date().getTimezoneOffset();
  const sign = offset >= 0 ? '+' : '-';
  const abs = Math.abs(offset);
  return `${sign}${two(Math.floor(abs / 60))}:${two(abs % 60)}`;
}

export function localInputToUtcIso(text: string): string {
  if (text === '') return '';
  try {
    const date = readLocalDateTime(text);
    if (!date) throw new Error(`Invalid date and time: ${text}`);
    return date.toISOString();
  } catch (error) {
    console.error('Error converting local datetime to UTC:', error);
    return '';
  }
}

const IMAGE_EXTENSION = /\.(jpg|jpeg|png|gif|webp|svg)/i;

export function isImageUrl(text: string): boolean {
  try {
    new URL(text);
  } catch {
    return false;
  }
  return IMAGE_EXTENSION.test(text);
}

export function isValidJson(text: string): boolean {
  try {
    JSON.parse(text);
    return true;
  } catch {
    return false;
  }
}
