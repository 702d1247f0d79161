import { invoke } from '../core/bridge';
import { stringifyJson } from '../core/json';
import type { DocumentRecord, ExportOptions } from '../core/types';

export const DOCUMENT_ID_FIELD = 'Document ID';

function hasOwn(object: object, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, name);
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function isWhole(value: unknown): value is number | bigint {
  return typeof value === 'bigint' || (typeof value === 'number' && Number.isInteger(value));
}

function timestampToIso(value: Record<string, unknown>): string {
  const seconds = value._seconds;
  const nanos = value._nanoseconds === undefined ? 0 : value._nanoseconds;
  // In floating point, seconds × 1000 + 0.999999 ms can round up to the next millisecond;
  // whole nanoseconds in bigint truncate exactly.
  if (isWhole(seconds) && isWhole(nanos)) {
    const millis = (BigInt(seconds) * 1_000_000_000n + BigInt(nanos)) / 1_000_000n;
    return new Date(Number(millis)).toISOString();
  }
  return new Date(Math.trunc(Number(seconds) * 1000 + Number(nanos) / 1_000_000)).toISOString();
}

/** The text of one CSV cell, quoted when it holds a comma, a double quote or a line break. */
export function csvCell(value: unknown): string {
  let text: string;
  if (value === null || value === undefined) return '';
  if (isObject(value) && !Array.isArray(value) && hasOwn(value, '_seconds')) {
    text = timestampToIso(value);
  } else if (isObject(value)) {
    text = stringifyJson(value);
  } else {
    // Strings stay as they are; numbers (bigint included) and booleans print in their
    // shortest exact form, which is what String gives.
    text = String(value);
  }
  // A lone carriage return also starts a new record for most CSV readers, so it is quoted too.
  if (/[",\n\r]/.test(text)) return `"${text.replace(/"/g, '""')}"`;
  return text;
}

function fieldValue(document: DocumentRecord, name: string): unknown {
  if (name === DOCUMENT_ID_FIELD) return document.documentId;
  return hasOwn(document.data, name) ? document.data[name] : undefined;
}

export function toCsv(documents: DocumentRecord[], names: string[]): string {
  const lines = [names.map(csvCell).join(',')];
  for (const document of documents) {
    lines.push(names.map((name) => csvCell(fieldValue(document, name))).join(','));
  }
  return lines.join('\n');
}

export function toJson(documents: DocumentRecord[], names: string[]): string {
  const rows = documents.map((document) => {
    const row: Record<string, unknown> = {};
    for (const name of names) {
      const key = name === DOCUMENT_ID_FIELD ? 'documentId' : name;
      if (name !== DOCUMENT_ID_FIELD && !hasOwn(document.data, name)) continue;
      // defineProperty, not assignment: a field may be called "__proto__". Redefining an existing
      // member keeps its place, so "Document ID" and a `documentId` field share the first place.
      Object.defineProperty(row, key, {
        value: fieldValue(document, name),
        enumerable: true,
        writable: true,
        configurable: true,
      });
    }
    return row;
  });
  return stringifyJson(rows, 2);
}

/** The proposed file name: the collection id, "_" and the UTC time with ":" and "." as "-". */
export function exportFileName(collectionId: string, extension: string, now: Date = new Date()): string {
  return `${collectionId}_${now.toISOString().replace(/[:.]/g, '-')}.${extension}`;
}

/**
 * Renders the documents as the options ask and saves them. Rendering errors and a failed save
 * reach the caller (see downloadFile).
 */
export async function exportDocuments(
  collectionId: string,
  documents: DocumentRecord[],
  options: ExportOptions,
  now: Date = new Date(),
): Promise<void> {
  const isCsv = options.format === 'csv';
  const content = isCsv ? toCsv(documents, options.selectedFields) : toJson(documents, options.selectedFields);
  const mimeType = isCsv ? 'text/csv' : 'application/json';
  await downloadFile(exportFileName(collectionId, isCsv ? 'csv' : 'json', now), content, mimeType);
}

function browserDownload(fileName: string, content: string, mimeType: string): void {
  const url = URL.createObjectURL(new Blob([content], { type: mimeType }));
  const link = document.createElement('a');
  link.href = url;
  link.download = fileName;
  document.body.appendChild(link);
  link.click();
  link.remove();
  URL.revokeObjectURL(url);
}

/**
 * Saves the text where the user picks. A failing dialog or write falls back to a download and
 * then rejects with the failure's text: the shell never saves that download, so without the
 * message the user would see nothing happen.
 */
export async function downloadFile(fileName: string, content: string, mimeType: string): Promise<void> {
  console.log('downloadFile', fileName, content, mimeType);
  const filter =
    mimeType === 'text/csv' ? { name: 'CSV File', extensions: ['csv'] } : { name: 'JSON File', extensions: ['json'] };
  try {
    const path = await invoke<string | null>('plugin:dialog|save', {
      options: { filters: [filter], defaultPath: fileName },
    });
    if (path === null || path === undefined) {
      console.log('Save operation cancelled by user');
      return;
    }
    await invoke('plugin:fs|write_text_file', new TextEncoder().encode(content), {
      headers: { path: encodeURIComponent(path), options: '{}' },
    });
    console.log('File saved successfully to: ' + path);
  } catch (error) {
    console.error('Error saving file:', error);
    browserDownload(fileName, content, mimeType);
    throw error;
  }
}
