import { useState } from 'react';
import { isTimestamp, timestampToPickerText } from '../core/firestoreValues';
import { stringifyJson } from '../core/json';
import { ModalFrame } from '../core/ModalFrame';
import type { ExportOptions, FieldDescriptor, QueryCondition } from '../core/types';

/** Opened by the query builder. */
export interface ExportDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onExport: (options: ExportOptions) => void | Promise<void>;
  /** "Document ID" (type "string") first, then the collection's fields. */
  fields: FieldDescriptor[];
  conditions: QueryCondition[];
}

const DEFAULT_LIMIT = 1000;

function conditionValueText(value: unknown): string {
  if (Array.isArray(value)) return value.map(conditionValueText).join(',');
  if (value === null || value === undefined) return String(value);
  // As the builder's date-and-time picker shows it.
  if (isTimestamp(value)) return timestampToPickerText(value);
  if (typeof value === 'object') return stringifyJson(value);
  return String(value);
}

export function ExportDialog({ isOpen, onClose, onExport, fields, conditions }: ExportDialogProps) {
  if (!isOpen) return null;
  return <ExportPanel onClose={onClose} onExport={onExport} fields={fields} conditions={conditions} />;
}

// The panel exists only while the dialog is open, so each opening starts from the defaults
// with the fields offered at that moment.
function ExportPanel({ onClose, onExport, fields, conditions }: Omit<ExportDialogProps, 'isOpen'>) {
  const [offered] = useState(() => fields.map((field) => ({ name: field.name, type: field.type })));
  const [format, setFormat] = useState<'csv' | 'json'>('csv');
  const [selectedFields, setSelectedFields] = useState(() => offered.map((field) => field.name));
  const [limit, setLimit] = useState<number | null>(DEFAULT_LIMIT);
  const [useLimit, setUseLimit] = useState(true);

  const toggle = (name: string) =>
    setSelectedFields((current) =>
      current.includes(name) ? current.filter((selected) => selected !== name) : [...current, name],
    );

  return (
    <ModalFrame
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4"
      panelClassName="flex max-h-full w-full max-w-[32rem] flex-col rounded-lg bg-white shadow-xl"
      aria-labelledby="export-title"
    >
        <h2 id="export-title" className="shrink-0 px-6 pb-4 pt-6 text-left text-lg font-semibold">
          Export Data
        </h2>
        <div className="min-h-0 flex-1 overflow-y-auto px-6">
        {conditions.length > 0 && (
          <div className="mb-4 rounded bg-gray-100 p-3 text-sm">
            <h3 className="mb-1 font-medium">Applied Filters</h3>
            <ul className="list-inside list-disc">
              {conditions.map((condition, index) => (
                <li key={index}>
                  <code>{condition.field}</code> {condition.operator} <code>{conditionValueText(condition.value)}</code>
                </li>
              ))}
            </ul>
          </div>
        )}
        <fieldset className="mb-4">
          <legend className="mb-1 text-sm font-medium">Export Format</legend>
          <div className="flex gap-4 text-sm">
            {(['csv', 'json'] as const).map((value) => (
              <label key={value} className="flex items-center gap-1">
                <input type="radio" name="export-format" checked={format === value} onChange={() => setFormat(value)} />
                {value.toUpperCase()}
              </label>
            ))}
          </div>
        </fieldset>
        <div className="mb-4">
          <div className="mb-1 flex items-center justify-between">
            <span className="text-sm font-medium">Export Limit</span>
            <label className="flex items-center gap-1 text-sm">
              <input
                type="checkbox"
                checked={useLimit}
                onChange={(event) => {
                  setUseLimit(event.target.checked);
                  setLimit(event.target.checked ? DEFAULT_LIMIT : null);
                }}
              />
              Use limit
            </label>
          </div>
          {useLimit ? (
            <input
              type="number"
              min={1}
              placeholder="Limit"
              aria-label="Limit"
              className="w-full rounded border border-gray-300 px-2 py-1 text-sm"
              value={limit === null ? '' : String(limit)}
              onChange={(event) => {
                const text = event.target.value.trim();
                const number = text === '' ? NaN : Number(text);
                setLimit(Number.isNaN(number) || number === 0 ? null : number);
              }}
            />
          ) : (
            <div className="rounded border border-yellow-300 bg-yellow-50 p-3 text-sm text-yellow-800">
              <p className="font-medium">⚠️ Warning</p>
              <p>
                Exporting all documents could result in a large number of read operations on your Firebase account,
                which may affect your billing. Each document read counts as one read operation.
              </p>
            </div>
          )}
        </div>
        <div>
          <div className="mb-1 flex items-center justify-between">
            <span className="text-sm font-medium">Fields to Export</span>
            <span className="flex gap-2 text-xs">
              <button
                type="button"
                className="border-0 bg-transparent p-0 text-blue-600 hover:underline"
                onClick={() => setSelectedFields(offered.map((field) => field.name))}
              >
                Select All
              </button>
              <button
                type="button"
                className="border-0 bg-transparent p-0 text-blue-600 hover:underline"
                onClick={() => setSelectedFields([])}
              >
                Deselect All
              </button>
            </span>
          </div>
          <div className="max-h-[10rem] overflow-y-auto rounded border border-gray-200 p-2">
            {offered.map((field) => (
              <div key={field.name} className="flex items-center gap-2 py-0.5 text-sm">
                <input
                  type="checkbox"
                  id={`field-${field.name}`}
                  checked={selectedFields.includes(field.name)}
                  onChange={() => toggle(field.name)}
                />
                <label htmlFor={`field-${field.name}`}>
                  {field.name} <span className="text-xs text-gray-500">({field.type})</span>
                </label>
              </div>
            ))}
          </div>
        </div>
        </div>
        <div className="flex shrink-0 justify-end gap-2 px-6 pb-6 pt-4">
          <button type="button" onClick={onClose}>
            Cancel
          </button>
          <button
            type="button"
            disabled={selectedFields.length === 0}
            className={`border-0 text-white ${selectedFields.length === 0 ? 'bg-gray-400' : 'bg-blue-600 hover:bg-blue-700'}`}
            onClick={() => {
              void onExport({ format, selectedFields, limit: useLimit ? limit : null });
              onClose();
            }}
          >
            Export
          </button>
        </div>
    </ModalFrame>
  );
}
