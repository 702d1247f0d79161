import { useEffect, useMemo, useRef, useState } from 'react';
import { ArrowPathIcon } from '@heroicons/react/24/outline';
import { CodeEditor, type CodeEditorOptions } from '../core/CodeEditor';
import { ModalFrame } from '../core/ModalFrame';
import { formatValueForEditing, isTimestamp, localInputToTimestamp } from '../core/firestoreValues';
import { parseJson, stringifyJson } from '../core/json';
import { DocumentChangedError, DocumentExistsError, serviceClient } from '../core/serviceClient';
import type { DocumentRecord, FieldDescriptor, ValueType } from '../core/types';
import { DocumentForm, editedFieldKinds, STRUCTURED_FIELD_KINDS } from './DocumentForm';

export interface SaveOptions {
  /** Duplicate mode: the user agreed to replace the document that holds the id. */
  replace?: boolean;
}

export interface DocumentDialogProps {
  document: DocumentRecord;
  fields: FieldDescriptor[];
  isOpen: boolean;
  onClose: () => void;
  /**
   * Awaited with the document to save and the document the dialog goes on from: the one it
   * opened, or the stored one a refusal brought (the edit writes only what differs between the
   * two; a copy names its source). Rejects when the save fails, and the dialog then stays open
   * with its own error box; a `DocumentChangedError` makes the dialog go on from the document
   * it carries; a `DocumentExistsError` in duplicate mode asks whether to replace, and only
   * after yes saves again with `replace`. The dialog calls `onClose` after it settles without
   * failure.
   */
  onSave: (document: DocumentRecord, opened: DocumentRecord, options?: SaveOptions) => Promise<void>;
  /** Awaited; called with the opened document's id (edit mode only). */
  onDelete: (documentId: string) => Promise<void>;
  isDuplicate?: boolean;
}

export const INVALID_JSON = 'Invalid JSON format';

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return isObject(value) && !Array.isArray(value);
}

function hasOwn(object: object, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, name);
}

function kindOf(fields: FieldDescriptor[], name: string): ValueType | undefined {
  return fields.find((field) => field.name === name)?.type;
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (typeof failure === 'string') return failure;
  if (isObject(failure) && typeof failure.message === 'string') return failure.message;
  return '';
}

function basicType(value: unknown): string {
  return typeof value === 'bigint' ? 'number' : typeof value;
}

function jsonOf(value: unknown): string | undefined {
  try {
    return stringifyJson(value);
  } catch {
    return undefined;
  }
}

/** Whether an edited value differs from the opened one (undefined: the field is absent). */
function isValueChanged(a: unknown, b: unknown): boolean {
  if (basicType(a) !== basicType(b)) return true;
  if (isObject(a)) {
    if (isObject(b) && hasOwn(a, '_seconds') && hasOwn(b, '_seconds')) {
      return a._seconds !== b._seconds || a._nanoseconds !== b._nanoseconds;
    }
    return jsonOf(a) !== jsonOf(b);
  }
  return a !== b;
}

const valueIn = (data: Record<string, unknown>, name: string) => (hasOwn(data, name) ? data[name] : undefined);

/** Whether the edited data differs from the opened data (edit mode). */
export function isDocumentChanged(original: Record<string, unknown>, edited: Record<string, unknown>): boolean {
  if (Object.keys(original).length !== Object.keys(edited).length) return true;
  return Object.keys(original).some((name) => isValueChanged(original[name], valueIn(edited, name)));
}

/** Where a dialog goes on after a refusal: the stored document, the user's edits on it, and what to tell. */
interface GoingOn {
  base: DocumentRecord;
  data: Record<string, unknown>;
  /** The fields the user changed; only their kinds are kept, the others follow the stored values. */
  own: Set<string>;
  /** A line for each field that someone else changed to a value other than the form's. */
  notes: Map<string, string>;
}

function noteValue(value: unknown): string {
  if (value === undefined) return 'no value (the field was removed)';
  if (value === null) return 'null';
  return formatValueForEditing(value);
}

/**
 * The dialog after a refusal that carried the stored document: the fields the user did not
 * change show the stored values, the user's own changes (additions and removals included)
 * stay, and each field that someone else changed otherwise than the form holds gets a line
 * with the value that the form no longer shows.
 */
function goOnFrom(stored: DocumentRecord, opened: Record<string, unknown>, edited: Record<string, unknown>): GoingOn {
  const storedData = openedData(stored);
  const names = [...Object.keys(storedData), ...Object.keys(edited).filter((name) => !hasOwn(storedData, name))];
  const data: Record<string, unknown> = {};
  const own = new Set<string>();
  const notes = new Map<string, string>();
  for (const name of names) {
    const was = valueIn(opened, name);
    const mine = valueIn(edited, name);
    const now = valueIn(storedData, name);
    const isMine = isValueChanged(was, mine);
    if (isMine) own.add(name);
    const shown = isMine ? mine : now;
    if (shown !== undefined) setField(data, name, shown);
    if (!isValueChanged(was, now) || !isValueChanged(now, mine)) continue;
    notes.set(
      name,
      isMine
        ? `Changed by someone else; stored now: ${noteValue(now)}`
        : `Changed by someone else; the form shows it as stored now (it was ${noteValue(was)})`,
    );
  }
  return { base: { documentId: stored.documentId, data: storedData }, data, own, notes };
}

function refusalAdvice(isDuplicate: boolean, stored: DocumentRecord | null): string {
  if (stored === null) {
    return isDuplicate
      ? 'Create is off: without its source the copy could not keep the stored kinds of its values. Close the dialog to go on.'
      : 'Save is off, so that the document is not created again. Close the dialog to go on.';
  }
  return isDuplicate
    ? 'The dialog has reloaded the source: the form shows it as stored, with your changes kept, and Create makes the copy from it.'
    : 'The dialog has reloaded it: the form shows the document as stored, with your changes kept, and Save writes your changes over it.';
}

/** The document handed to the opener: timestamp fields edited as local text become timestamps again. */
export function prepareDocumentForSave(
  document: DocumentRecord,
  originalDocument: DocumentRecord,
  fields: FieldDescriptor[],
): DocumentRecord {
  const data: Record<string, unknown> = { ...document.data };
  for (const name of Object.keys(data)) {
    const value = data[name];
    if (kindOf(fields, name) !== 'timestamp' || typeof value !== 'string') continue;
    const opened = hasOwn(originalDocument.data, name) ? originalDocument.data[name] : undefined;
    // A text the user never touched goes back as the text it is stored as: the collection's
    // field list calls the field a timestamp because of other documents, not this one.
    if (value === opened) continue;
    try {
      if (value.trim() === '') {
        data[name] = null;
        continue;
      }
      const timestamp = localInputToTimestamp(value);
      if (timestamp) data[name] = timestamp;
      else if (isTimestamp(opened)) data[name] = opened;
    } catch (failure) {
      console.error(`Failed to convert timestamp field ${name}:`, failure);
      if (isTimestamp(opened)) data[name] = opened;
    }
  }
  return { ...document, data };
}

/**
 * The JSON view's text: the data through JSON, with map and array fields that hold their JSON
 * as text (after an invalid form edit) shown as structures. A text field that happens to hold
 * JSON text stays a text.
 */
export function jsonViewText(data: Record<string, unknown>, fields: FieldDescriptor[]): string {
  const shown: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(data)) {
    setField(shown, name, shownValue(value, kindOf(fields, name)));
  }
  return stringifyJson(shown, 2);
}

function shownValue(value: unknown, kind: ValueType | undefined): unknown {
  if ((kind === 'map' || kind === 'array') && typeof value === 'string' && /^[[{]/.test(value)) {
    try {
      return parseJson(value);
    } catch {
      return value;
    }
  }
  return value;
}

function setField(data: Record<string, unknown>, name: string, value: unknown) {
  Object.defineProperty(data, name, { value, enumerable: true, writable: true, configurable: true });
}

/**
 * The edited data after a JSON view change: a field the user has not touched, in this view or
 * the form, keeps its opened value itself wherever its JSON text reads as before, so that
 * re-reading the text can change neither its kind nor its form (a text holding JSON stays a
 * text, a big integer or a whole-valued number stays as it came).
 */
export function mergeJsonEdit(
  parsed: Record<string, unknown>,
  current: Record<string, unknown>,
  opened: Record<string, unknown>,
  fields: FieldDescriptor[],
): Record<string, unknown> {
  const data: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(parsed)) {
    const untouched =
      hasOwn(opened, name) &&
      hasOwn(current, name) &&
      current[name] === opened[name] &&
      jsonOf(value) !== undefined &&
      jsonOf(value) === jsonOf(shownValue(opened[name], kindOf(fields, name)));
    setField(data, name, untouched ? opened[name] : value);
  }
  return data;
}

export const JSON_EDITOR_OPTIONS: CodeEditorOptions = {
  minimap: { enabled: false },
  fontSize: 12,
  tabSize: 2,
  wordWrap: 'on',
  wrappingStrategy: 'advanced',
  formatOnPaste: true,
  formatOnType: true,
  automaticLayout: true,
};

export interface DocumentJsonEditorProps {
  document: DocumentRecord;
  fields: FieldDescriptor[];
  onChange: (document: DocumentRecord) => void;
  onError: (error: string) => void;
  error: string;
}

export function DocumentJsonEditor({ document, fields, onChange, onError, error }: DocumentJsonEditorProps) {
  const text = useMemo(() => jsonViewText(document.data, fields), [document.data, fields]);
  return (
    <div>
      <CodeEditor
        language="json"
        height="60vh"
        value={text}
        options={JSON_EDITOR_OPTIONS}
        onChange={(next) => {
          if (next.trim() === '') return;
          let parsed: unknown;
          try {
            parsed = parseJson(next);
          } catch {
            onError(INVALID_JSON);
            return;
          }
          // A document's data is an object of fields; anything else keeps the last object.
          if (!isPlainObject(parsed)) {
            onError(INVALID_JSON);
            return;
          }
          onChange({ documentId: document.documentId, data: parsed });
          onError('');
        }}
      />
      {error && <p className="mt-1 text-sm text-red-600">{error}</p>}
    </div>
  );
}

function openedData(document: DocumentRecord): Record<string, unknown> {
  const data: Record<string, unknown> = {};
  for (const [name, value] of Object.entries(document.data ?? {})) setField(data, name, value);
  return data;
}

export function DocumentDialog(props: DocumentDialogProps) {
  if (!props.isOpen) return null;
  return <DocumentDialogPanel {...props} />;
}

function DocumentDialogPanel({
  document,
  fields,
  isOpen,
  onClose,
  onSave,
  onDelete,
  isDuplicate = false,
}: DocumentDialogProps) {
  // The document the dialog goes on from: the one it opened, until a refused save brings the
  // stored one. Saves compare with it and the form shows it as the opened document.
  const [base, setBase] = useState<DocumentRecord>(document);
  const [edited, setEdited] = useState<DocumentRecord>(() => ({
    documentId: isDuplicate ? '' : document.documentId,
    data: openedData(document),
  }));
  // Each field keeps the kind it was first shown as, whatever the field list says later (a
  // save or refusal may merge another kind into it): a date picked as a timestamp is saved as
  // one. Only a field that takes a stored value after a refusal starts over.
  const [pinnedKinds, setPinnedKinds] = useState<ReadonlyMap<string, ValueType>>(() => new Map());
  const [notes, setNotes] = useState<ReadonlyMap<string, string>>(() => new Map());
  // The document (or the copy's source) was deleted meanwhile: saving would create it again.
  const [isGone, setIsGone] = useState(false);
  const [isSaving, setIsSaving] = useState(false);
  const [isConfirmingDelete, setIsConfirmingDelete] = useState(false);
  const [fieldErrors, setFieldErrors] = useState<Record<string, string>>({});
  const [view, setView] = useState<'form' | 'json'>('form');
  const [jsonError, setJsonError] = useState('');
  const [isGenerating, setIsGenerating] = useState(false);
  // A new object for each failure, so that each one is brought into view.
  const [saveError, setSaveError] = useState<{ message: string } | null>(null);
  const saveErrorRef = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  // Opening again for another document (or mode) starts over from it.
  const [openedFor, setOpenedFor] = useState({ document, isOpen, isDuplicate });
  if (openedFor.document !== document || openedFor.isOpen !== isOpen || openedFor.isDuplicate !== isDuplicate) {
    setOpenedFor({ document, isOpen, isDuplicate });
    setBase(document);
    setEdited({ documentId: isDuplicate ? '' : document.documentId, data: openedData(document) });
    setPinnedKinds(new Map());
    setNotes(new Map());
    setIsGone(false);
    setIsConfirmingDelete(false);
    setFieldErrors({});
    setJsonError('');
    setSaveError(null);
  }

  const listed = editedFieldKinds(edited, base, fields);
  const unpinned = listed.filter((field) => !pinnedKinds.has(field.name));
  if (unpinned.length > 0) {
    const next = new Map(pinnedKinds);
    for (const field of unpinned) next.set(field.name, field.type);
    setPinnedKinds(next);
  }
  // One list of kinds for the form, the field handler, the JSON view and the save, so that a
  // field is never shown as one kind and saved as another.
  const kinds = listed.map((field) => ({ name: field.name, type: pinnedKinds.get(field.name) ?? field.type }));
  // The latest edits, for a save's answer that comes after the user typed on.
  const editedRef = useRef(edited);
  editedRef.current = edited;

  const isChanged = isDuplicate || isDocumentChanged(base.data ?? {}, edited.data);
  const canSave =
    !isGone &&
    (!isDuplicate || edited.documentId.trim() !== '') &&
    (view === 'json' ? jsonError === '' : Object.values(fieldErrors).every((error) => !error));
  const isPrimaryEnabled = !isSaving && canSave && isChanged;

  const handleFieldChange = (name: string, value: unknown) => {
    setFieldErrors((errors) => ({ ...errors, [name]: '' }));
    const kind = kindOf(kinds, name);
    let next = value;
    if (kind && STRUCTURED_FIELD_KINDS.includes(kind) && typeof value === 'string') {
      let fits = false;
      try {
        next = parseJson(value);
        fits = kind === 'array' ? Array.isArray(next) : isPlainObject(next);
      } catch {
        fits = false;
      }
      if (!fits) {
        next = value;
        setFieldErrors((errors) => ({ ...errors, [name]: INVALID_JSON }));
      }
    }
    setEdited((current) => {
      const data = { ...current.data };
      setField(data, name, next);
      return { ...current, data };
    });
  };

  // A refusal that carries the stored document is where the dialog goes on from, so that the
  // next save writes the user's changes over what the user has now been shown, and a change
  // made after that is refused again. A document that is gone is not created again.
  const goOnAfter = (refusal: DocumentChangedError, from: DocumentRecord) => {
    if (refusal.document === null) {
      setIsGone(true);
      return;
    }
    const next = goOnFrom(refusal.document, from.data ?? {}, editedRef.current.data);
    setBase(next.base);
    setEdited((current) => ({ ...current, data: next.data }));
    setPinnedKinds((pinned) => new Map([...pinned].filter(([name]) => next.own.has(name))));
    setNotes(next.notes);
  };

  const handleSave = async () => {
    setIsSaving(true);
    setSaveError(null);
    const from = base;
    const saved = prepareDocumentForSave(edited, from, kinds);
    try {
      try {
        await onSave(saved, from);
      } catch (failure) {
        // A copy is created only under a free id, loaded or not; taking one that is in use
        // needs the user's word, and a dialog that is gone asks nothing.
        if (!isDuplicate || !(failure instanceof DocumentExistsError)) throw failure;
        if (!mounted.current) return;
        if (!window.confirm(`A document with the ID "${saved.documentId}" already exists. Replace it with this copy?`)) return;
        await onSave(saved, from, { replace: true });
      }
      onClose();
    } catch (failure) {
      console.error('Failed to save document:', failure);
      if (!mounted.current) return;
      let message = messageOf(failure) || 'An unknown error occurred while saving';
      if (failure instanceof DocumentChangedError) {
        goOnAfter(failure, from);
        message = `${message} ${refusalAdvice(isDuplicate, failure.document)}`;
      }
      setSaveError({ message });
    } finally {
      if (mounted.current) setIsSaving(false);
    }
  };

  // The box stands above the form, and the body may be scrolled to its last field: otherwise
  // the user sees only the primary button enabled again.
  useEffect(() => {
    // jsdom has no scrollIntoView.
    if (saveError) saveErrorRef.current?.scrollIntoView?.({ block: 'nearest' });
  }, [saveError]);

  const handleDelete = async () => {
    if (!isConfirmingDelete) {
      setIsConfirmingDelete(true);
      return;
    }
    setIsSaving(true);
    try {
      await onDelete(base.documentId);
      onClose();
    } catch (failure) {
      console.error('Failed to delete document:', failure);
    } finally {
      if (mounted.current) {
        setIsSaving(false);
        setIsConfirmingDelete(false);
      }
    }
  };

  const handleGenerate = async () => {
    if (isGenerating) return;
    setIsGenerating(true);
    try {
      const id = await serviceClient.generateDocumentId('');
      if (mounted.current) setEdited((current) => ({ ...current, documentId: id }));
    } catch (failure) {
      console.error('Error generating document ID:', failure);
    } finally {
      if (mounted.current) setIsGenerating(false);
    }
  };

  const title = isDuplicate ? 'Duplicate Document' : 'Edit Document';

  return (
    <ModalFrame
      className="fixed inset-0 z-40 flex items-center justify-center bg-black/50 p-[1rem]"
      panelClassName="flex max-h-[90vh] w-full max-w-[42rem] flex-col rounded-lg bg-white shadow-xl"
      aria-label={title}
    >
        <div className="flex items-center justify-between border-b border-gray-200 px-6 py-4">
          <h2 className="text-lg font-semibold">{title}</h2>
          <div className="flex items-center gap-3">
            <button
              type="button"
              className="border-0 bg-transparent p-0 text-sm text-blue-600 hover:text-blue-800"
              onClick={() => setView((current) => (current === 'form' ? 'json' : 'form'))}
            >
              {view === 'form' ? 'JSON View' : 'Form View'}
            </button>
            <button type="button" aria-label="Close" className="border-0 bg-transparent p-0 text-gray-500" onClick={onClose}>
              ✕
            </button>
          </div>
        </div>
        <div className="overflow-y-auto px-6 py-4">
          <label htmlFor="document-id" className="mb-1 block text-sm font-medium text-gray-700">
            Document ID{' '}
            <span className="text-xs font-normal text-gray-400">
              {isDuplicate ? '(Enter new ID or generate one)' : '(Firestore Document ID)'}
            </span>
          </label>
          <div className="flex items-center gap-2">
            <input
              id="document-id"
              type="text"
              readOnly={!isDuplicate}
              // A copy needs its new id first.
              data-autofocus={isDuplicate ? '' : undefined}
              placeholder={isDuplicate ? 'Enter new document ID or click generate' : undefined}
              className={`w-full rounded border border-gray-300 px-2 py-1 text-sm ${isDuplicate ? '' : 'bg-gray-100'}`}
              value={edited.documentId}
              onChange={(event) => {
                if (!isDuplicate) return;
                const id = event.target.value;
                setEdited((current) => ({ ...current, documentId: id }));
              }}
            />
            {isDuplicate && (
              <button
                type="button"
                title="Generate Firebase document ID"
                aria-label="Generate Firebase document ID"
                disabled={isGenerating}
                className="shrink-0 px-2"
                onClick={() => void handleGenerate()}
              >
                {isGenerating ? (
                  <span className="inline-block h-4 w-4 animate-spin rounded-full border-2 border-gray-300 border-t-blue-600" />
                ) : (
                  <ArrowPathIcon className="h-4 w-4" />
                )}
              </button>
            )}
          </div>
          {saveError !== null && (
            <div ref={saveErrorRef} role="alert" className="mt-4 rounded border border-red-200 bg-red-50 p-3 text-sm text-red-700">
              <p className="font-medium">Error saving document:</p>
              <p>{saveError.message}</p>
            </div>
          )}
          {view === 'form' ? (
            <DocumentForm
              document={edited}
              originalDocument={base}
              fields={kinds}
              jsonErrors={fieldErrors}
              notes={notes}
              onChange={handleFieldChange}
            />
          ) : (
            <div className="mt-4">
              <DocumentJsonEditor
                document={edited}
                fields={kinds}
                error={jsonError}
                onError={setJsonError}
                onChange={(next) =>
                  setEdited((current) => ({
                    ...current,
                    data: mergeJsonEdit(next.data, current.data, base.data ?? {}, kinds),
                  }))
                }
              />
            </div>
          )}
        </div>
        <div className="flex items-center justify-between border-t border-gray-200 px-6 py-4">
          <div>
            {!isDuplicate && (
              <button
                type="button"
                disabled={isSaving}
                className={`border-0 ${isConfirmingDelete ? 'bg-red-600 text-white' : 'bg-red-100 text-red-700'}`}
                onClick={() => void handleDelete()}
              >
                {isConfirmingDelete ? 'Confirm Delete' : 'Delete'}
              </button>
            )}
          </div>
          <div className="flex gap-2">
            <button type="button" disabled={isSaving} onClick={onClose}>
              Cancel
            </button>
            <button
              type="button"
              disabled={!isPrimaryEnabled}
              className={`border-0 bg-blue-600 text-white ${isPrimaryEnabled ? 'hover:bg-blue-700' : 'opacity-50'}`}
              onClick={() => void handleSave()}
            >
              {isSaving ? 'Saving...' : isDuplicate ? 'Create' : 'Save'}
            </button>
          </div>
        </div>
    </ModalFrame>
  );
}
