import { useState } from 'react';
import {
  formatValueForEditing,
  inferValueType,
  isImageUrl,
  isTimestamp,
  localInputToTimestamp,
  localInputToUtcIso,
  localUtcOffsetLabel,
  timestampToLocalInput,
} from '../core/firestoreValues';
import { parseJson } from '../core/json';
import type { DocumentRecord, FieldDescriptor, ValueType } from '../core/types';

/** Kinds whose box holds JSON text that must parse to a value of the kind. */
export const STRUCTURED_FIELD_KINDS: readonly ValueType[] = ['array', 'map', 'geopoint', 'reference'];

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

/** The kind of a field that the collection's field list does not describe, from its opened value. */
export function kindOfOpenedValue(value: unknown): ValueType {
  if (value === null) return 'null';
  if (Array.isArray(value)) return 'array';
  if (typeof value === 'boolean') return 'boolean';
  if (typeof value === 'number' || typeof value === 'bigint') return 'number';
  if (isObject(value)) {
    if ('_seconds' in value || 'seconds' in value) return 'timestamp';
    if ('latitude' in value && 'longitude' in value) return 'geopoint';
    if ('_path' in value || 'path' in value) return 'reference';
    return 'map';
  }
  return 'string';
}

/** Reads a number box's text; an integer beyond Number's safe range stays exact as a bigint. */
export function parseNumberInput(text: string): number | bigint | null {
  const trimmed = text.trim();
  if (trimmed === '') return null;
  if (/^-?\d+$/.test(trimmed)) {
    const big = BigInt(trimmed);
    if (big > BigInt(Number.MAX_SAFE_INTEGER) || big < BigInt(Number.MIN_SAFE_INTEGER)) return big;
  }
  const number = Number(trimmed);
  return Number.isNaN(number) ? null : number;
}

function normaliseJsonText(text: string): string {
  return text
    .replace(/[\u2018\u2019]/g, "'")
    .replace(/[\u201C\u201D]/g, '"')
    .replace(/\r\n/g, '\n');
}

export interface FieldValueInputProps {
  field: string;
  value: unknown;
  originalValue: unknown;
  fieldType?: ValueType;
  error?: string;
  onChange: (field: string, value: unknown) => void;
}

const boxClass = (error?: string) =>
  `w-full rounded border px-2 py-1 text-sm ${error ? 'border-red-500' : 'border-gray-300'}`;

function TimestampInput({ field, value, error, onChange }: FieldValueInputProps) {
  const editText = typeof value === 'string' ? value : isTimestamp(value) ? timestampToLocalInput(value) : '';
  const separator = editText.indexOf('T');
  const datePart = editText === '' ? '' : separator < 0 ? editText : editText.slice(0, separator);
  const timePart = separator < 0 ? '' : editText.slice(separator + 1);

  const handOn = (text: string) => {
    if (localInputToTimestamp(text) !== null) onChange(field, text);
  };
  const onDate = (date: string) => {
    try {
      if (date === '') return;
      handOn(`${date}T${timePart || '00:00:00'}`);
    } catch (failure) {
      console.error('Error in timestamp component change handler:', failure);
    }
  };
  const onTime = (time: string) => {
    try {
      if (time === '') return;
      const date = datePart || new Date().toISOString().slice(0, 10);
      handOn(`${date}T${/^\d{1,2}:\d{2}$/.test(time) ? `${time}:00` : time}`);
    } catch (failure) {
      console.error('Error in timestamp component change handler:', failure);
    }
  };

  return (
    <div>
      <div className="flex flex-col gap-2 sm:flex-row">
        <div className="flex-1">
          <label htmlFor={`${field}-date`} className="block text-xs text-gray-500">
            Date
          </label>
          <input id={`${field}-date`} type="date" className={boxClass(error)} value={datePart} onChange={(event) => onDate(event.target.value)} />
        </div>
        <div className="flex-1">
          <label htmlFor={`${field}-time`} className="block text-xs text-gray-500">
            Time (Local {localUtcOffsetLabel()})
          </label>
          <input
            id={`${field}-time`}
            type="time"
            step={1}
            className={boxClass(error)}
            value={timePart}
            onChange={(event) => onTime(event.target.value)}
          />
        </div>
      </div>
      {editText !== '' && <p className="mt-1 text-xs text-gray-500">UTC storage: {localInputToUtcIso(editText)}</p>}
    </div>
  );
}

function StructuredInput({ field, value, fieldType, error, onChange }: FieldValueInputProps) {
  return (
    <textarea
      id={field}
      rows={4}
      className={`${boxClass(error)} font-mono`}
      value={formatValueForEditing(value)}
      onChange={(event) => {
        const text = event.target.value;
        if (fieldType === 'reference' || fieldType === 'geopoint') {
          onChange(field, text === '' ? null : text);
          return;
        }
        if (text === '') {
          onChange(field, '');
          return;
        }
        const normalised = normaliseJsonText(text);
        try {
          const parsed = parseJson(normalised);
          const fits = fieldType === 'array' ? Array.isArray(parsed) : isObject(parsed) && !Array.isArray(parsed);
          // A value of the other kind is handed on as text, so the dialog marks it invalid and
          // the user can go on typing.
          onChange(field, fits ? parsed : text);
        } catch {
          onChange(field, text);
        }
      }}
    />
  );
}

const numberText = (value: unknown) => (typeof value === 'number' || typeof value === 'bigint' ? String(value) : '');

/**
 * The box keeps what the user types while it is not a number yet ("-", "1e", "-0."), and hands
 * on the number once it reads as one. The web view reports such partial entries as an empty
 * value (telling them apart only by `validity.badInput`), so the box must not be rewritten from
 * the edited value then, or "-7" could never be typed. An emptied box is 0; once the box is
 * left it shows the value it hands on, so what is seen is what gets saved.
 */
function NumberInput({ field, value, error, onChange }: FieldValueInputProps) {
  const [text, setText] = useState(() => numberText(value));
  // The number last handed on (or given); a different value from outside is shown afresh.
  const [known, setKnown] = useState(() => numberText(value));
  if (numberText(value) !== known) {
    setKnown(numberText(value));
    setText(numberText(value));
  }
  return (
    <input
      id={field}
      type="number"
      className={boxClass(error)}
      value={text}
      onChange={(event) => {
        const typed = event.target.value;
        setText(typed);
        const emptied = typed.trim() === '' && !event.target.validity?.badInput;
        const number = emptied ? 0 : parseNumberInput(typed);
        if (number === null) return;
        setKnown(String(number));
        onChange(field, number);
      }}
      onBlur={() => setText(numberText(value))}
    />
  );
}

function TextInput({ field, value, error, onChange, withPreview }: FieldValueInputProps & { withPreview: boolean }) {
  const [previewFailed, setPreviewFailed] = useState(false);
  const text = value === null || value === undefined ? '' : typeof value === 'object' ? formatValueForEditing(value) : String(value);
  const showPreview = withPreview && typeof value === 'string' && !previewFailed && isImageUrl(value);
  return (
    <div className="flex items-center gap-2">
      <input
        id={field}
        type="text"
        className={boxClass(error)}
        value={text}
        onChange={(event) => onChange(field, event.target.value === '' ? null : event.target.value)}
      />
      {showPreview && (
        <img
          src={value}
          alt="Preview"
          className="h-[2.5rem] w-[2.5rem] shrink-0 rounded object-cover"
          onError={() => setPreviewFailed(true)}
        />
      )}
    </div>
  );
}

export function FieldValueInput(props: FieldValueInputProps) {
  const { field, value, originalValue, fieldType, error, onChange } = props;
  const kind = fieldType ?? inferValueType(originalValue);
  switch (kind) {
    case 'timestamp':
      return <TimestampInput {...props} fieldType={kind} />;
    case 'boolean':
      return (
        <select
          id={field}
          className={`${boxClass(error)} select-with-icon`}
          value={typeof value === 'boolean' ? String(value) : ''}
          onChange={(event) => onChange(field, event.target.value === 'true')}
        >
          {/* A missing or null value shows no choice, so that picking either one is a change. */}
          {typeof value !== 'boolean' && (
            <option value="" disabled>
              Select value
            </option>
          )}
          <option value="true">true</option>
          <option value="false">false</option>
        </select>
      );
    case 'number':
      return <NumberInput {...props} />;
    case 'array':
    case 'map':
    case 'reference':
    case 'geopoint':
      return <StructuredInput {...props} fieldType={kind} />;
    default:
      return <TextInput {...props} withPreview={kind === 'string'} />;
  }
}

export interface DocumentFormProps {
  document: DocumentRecord;
  originalDocument: DocumentRecord;
  fields: FieldDescriptor[];
  jsonErrors: Record<string, string>;
  /** A line under a field, such as what is stored now after a refused save. */
  notes?: ReadonlyMap<string, string>;
  onChange: (field: string, value: unknown) => void;
}

/** Kinds a value carries by its shape, which no text box may stand in for. */
const SHAPED_KINDS: readonly ValueType[] = ['timestamp', ...STRUCTURED_FIELD_KINDS];

/**
 * The kind a field is edited as. A timestamp or a structure that the opened document holds
 * keeps its own kind whatever the collection's list says (the list speaks for other documents
 * too, and may lack the field): a text box would save it as text. Any other value takes the
 * list's kind, so a text in a timestamp column still gets the pickers.
 */
export function fieldKind(listed: ValueType | undefined, opened: unknown): ValueType {
  const own = opened === undefined ? undefined : kindOfOpenedValue(opened);
  if (own !== undefined && SHAPED_KINDS.includes(own)) return own;
  return listed ?? own ?? 'string';
}

/** The fields the form lists: the given ones with their kinds, then the data's others by their opened values. */
export function formFieldList(document: DocumentRecord, originalDocument: DocumentRecord, fields: FieldDescriptor[]): FieldDescriptor[] {
  const listed = fields.map((field) => ({ name: field.name, type: field.type }));
  const known = new Set(listed.map((field) => field.name));
  for (const name of Object.keys(document.data)) {
    if (known.has(name)) continue;
    known.add(name);
    listed.push({ name, type: fieldKind(undefined, valueIn(originalDocument.data, name)) });
  }
  return listed;
}

/** Every field of the form with the kind it is edited as; the dialog hands the form this list. */
export function editedFieldKinds(document: DocumentRecord, originalDocument: DocumentRecord, fields: FieldDescriptor[]): FieldDescriptor[] {
  const listed = fields.map((field) => ({ name: field.name, type: fieldKind(field.type, valueIn(originalDocument.data, field.name)) }));
  return formFieldList(document, originalDocument, listed);
}

function valueIn(data: Record<string, unknown>, name: string): unknown {
  return Object.prototype.hasOwnProperty.call(data, name) ? data[name] : undefined;
}

export function DocumentForm({ document, originalDocument, fields, jsonErrors, notes, onChange }: DocumentFormProps) {
  const list = formFieldList(document, originalDocument, fields);
  const valueOf = (record: DocumentRecord, name: string) =>
    Object.prototype.hasOwnProperty.call(record.data, name) ? record.data[name] : undefined;

  const handOn = (kind: ValueType) => (name: string, value: unknown) => {
    const current = valueOf(document, name);
    // A structure's box gives text; it goes on as the parsed value when it parses.
    // Array and map boxes parse and check their text themselves.
    const parseText =
      kind !== 'timestamp' &&
      kind !== 'array' &&
      kind !== 'map' &&
      typeof value === 'string' &&
      (isObject(current) || kind === 'reference' || kind === 'geopoint');
    if (parseText && value !== '') {
      try {
        onChange(name, parseJson(normaliseJsonText(value)));
        return;
      } catch {
        // The dialog keeps the text and marks the field invalid.
      }
    }
    onChange(name, value);
  };

  return (
    <div className="mt-4 border-t border-gray-200 pt-4">
      <h3 className="mb-3 text-sm font-semibold text-gray-700">Document Data</h3>
      <div className="flex flex-col gap-4">
        {list.map((field) => (
          <div key={field.name}>
            <label htmlFor={field.name} className="mb-1 block text-sm font-medium text-gray-700">
              {field.name} <span className="text-xs font-normal text-gray-400">({field.type})</span>
            </label>
            <FieldValueInput
              field={field.name}
              value={valueOf(document, field.name)}
              originalValue={valueOf(originalDocument, field.name)}
              fieldType={field.type}
              error={jsonErrors[field.name]}
              onChange={handOn(field.type)}
            />
            {jsonErrors[field.name] ? <p className="mt-1 text-xs text-red-600">{jsonErrors[field.name]}</p> : null}
            {notes?.has(field.name) ? (
              <p className="mt-1 whitespace-pre-wrap text-xs text-amber-700">{notes.get(field.name)}</p>
            ) : null}
          </div>
        ))}
      </div>
    </div>
  );
}
