import { useEffect, useMemo, useRef, useState, type Ref } from 'react';
import { isTimestamp, isValidJson, localInputToTimestamp, timestampToPickerText } from '../core/firestoreValues';
import { parseJson, stringifyJson } from '../core/json';
import { isModalOpen } from '../core/ModalFrame';
import { shortcutLabel } from '../core/shortcutLabels';
import {
  DOCUMENT_ID_FIELD,
  QUERY_OPERATORS,
  QUERY_STORAGE_PREFIX,
  type CountQueryBody,
  type ExportOptions,
  type FieldDescriptor,
  type OrderBy,
  type QueryCondition,
  type QueryOperator,
  type QueryOptions,
  type ValueType,
} from '../core/types';
import { ExportDialog } from './ExportDialog';

/** Re-initialises on each new `initialQueryOptions` value. */
export interface QueryBuilderProps {
  projectId: string;
  collectionId: string;
  fields: FieldDescriptor[];
  initialQueryOptions?: QueryOptions;
  onQueryChange: (options: QueryOptions) => void | Promise<void>;
  onCountQuery?: (body: CountQueryBody) => void | Promise<void>;
  onExport?: (options: ExportOptions) => void | Promise<void>;
}

export { QUERY_OPERATORS, QUERY_STORAGE_PREFIX };

const DEFAULT_LIMIT = 50;
const LIST_OPERATORS: readonly string[] = ['in', 'not-in', 'array-contains-any'];
const ADD_KEYS = { key: 'F' };
const REFRESH_KEYS = { key: 'R' };
const RUN_KEYS = { key: 'Enter' };
const COUNT_KEYS = { key: 'Enter', shift: true };

export interface FieldOption {
  field: FieldDescriptor;
  displayPath: string;
}

/** Every field and nested field, depth first with each parent before its children. */
export function flattenFields(fields: FieldDescriptor[], parentPath = ''): FieldOption[] {
  const options: FieldOption[] = [];
  for (const field of fields) {
    const displayPath = parentPath ? `${parentPath}.${field.name}` : field.name;
    options.push({ field, displayPath });
    options.push(...flattenFields(field.subFields ?? [], displayPath));
  }
  return options;
}

function fieldTypeOf(path: string, options: FieldOption[]): ValueType {
  return options.find((option) => option.displayPath === path)?.field.type ?? 'string';
}

/** A condition as the builder holds it. */
export interface BuilderCondition extends QueryCondition {
  /**
   * The row came with a timestamp value (a saved query). It stays a timestamp condition when
   * its value is edited, and the picker's text becomes a text: the field list may not know the
   * field (a reopened collection whose query matched nothing knows no fields), or read it as a
   * text from other documents.
   */
  savedAsTimestamp?: boolean;
}

function conditionFieldType(condition: BuilderCondition, options: FieldOption[]): ValueType {
  const known = fieldTypeOf(condition.field, options);
  if (known !== 'string') return known;
  return condition.savedAsTimestamp || isTimestamp(condition.value) ? 'timestamp' : known;
}

function patchCondition(row: BuilderCondition, patch: Partial<QueryCondition>): BuilderCondition {
  const next: BuilderCondition = { ...row, ...patch };
  // Another field takes the kind that the field list gives it.
  if (patch.field !== undefined && patch.field !== row.field) delete next.savedAsTimestamp;
  return next;
}

/** Integer text beyond Number's safe range stays exact as a bigint. */
function parseNumberText(text: string): number | bigint | '' {
  const trimmed = text.trim();
  if (trimmed === '') return '';
  if (/^-?\d+$/.test(trimmed)) {
    const big = BigInt(trimmed);
    if (big > BigInt(Number.MAX_SAFE_INTEGER) || big < BigInt(Number.MIN_SAFE_INTEGER)) return big;
  }
  const number = Number(trimmed);
  return Number.isNaN(number) ? '' : number;
}

function valueText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') return stringifyJson(value);
  return String(value);
}

// ---------------------------------------------------------------------------------------------

export interface FieldComboboxProps {
  field: string;
  fields: FieldDescriptor[];
  onFieldChange: (path: string) => void;
  ref?: Ref<HTMLInputElement>;
}

// A stock combobox closes on blur and commits whatever was typed; this chooser keeps its list
// open until Escape or a choice, and only a chosen entry changes the condition.
export function FieldCombobox({ field, fields, onFieldChange, ref }: FieldComboboxProps) {
  const flattenedOptions = useMemo(() => flattenFields(fields), [fields]);
  // Re-initialise on a change of content, not of identity, so a parent that rebuilds an equal
  // list on each render does not close the list under the user's fingers.
  const optionsKey = flattenedOptions.map((option) => `${option.displayPath}\u0000${option.field.type}`).join('\u0001');
  const indexOfField = (path: string) => Math.max(0, flattenedOptions.findIndex((option) => option.displayPath === path));
  const [inputValue, setInputValue] = useState(field);
  const [filteredOptions, setFilteredOptions] = useState(flattenedOptions);
  const [highlightedIndex, setHighlightedIndex] = useState(() => indexOfField(field));
  const [isOpen, setIsOpen] = useState(false);
  const [initKey, setInitKey] = useState(`${field}\u0002${optionsKey}`);
  const listId = useMemo(() => `field-list-${Math.random().toString(36).slice(2)}`, []);

  const currentKey = `${field}\u0002${optionsKey}`;
  if (currentKey !== initKey) {
    setInitKey(currentKey);
    setInputValue(field);
    setFilteredOptions(flattenedOptions);
    setHighlightedIndex(indexOfField(field));
    setIsOpen(false);
  }

  const choose = (option: FieldOption) => {
    onFieldChange(option.displayPath);
    setInputValue(option.displayPath);
    setFilteredOptions(flattenedOptions);
    setHighlightedIndex(indexOfField(option.displayPath));
    setIsOpen(false);
  };

  const showList = isOpen && filteredOptions.length > 0;

  return (
    <div className="relative min-w-[min(8rem,100%)] flex-1">
      <input
        ref={ref}
        type="text"
        role="combobox"
        aria-expanded={showList}
        aria-controls={listId}
        aria-autocomplete="list"
        placeholder="Search fields..."
        className="h-[2.25rem] w-full rounded border border-gray-300 px-2 text-sm"
        value={inputValue}
        onFocus={() => setIsOpen(true)}
        onChange={(event) => {
          const text = event.target.value;
          const needle = text.toLowerCase();
          setInputValue(text);
          setFilteredOptions(flattenedOptions.filter((option) => option.displayPath.toLowerCase().includes(needle)));
          setHighlightedIndex(0);
          setIsOpen(true);
        }}
        onKeyDown={(event) => {
          if (event.key === 'ArrowDown') {
            event.preventDefault();
            setHighlightedIndex((index) => Math.max(0, Math.min(index + 1, filteredOptions.length - 1)));
            setIsOpen(true);
          } else if (event.key === 'ArrowUp') {
            event.preventDefault();
            setHighlightedIndex((index) => Math.max(index - 1, 0));
            setIsOpen(true);
          } else if (event.key === 'Enter') {
            event.preventDefault();
            // With Command or Control, Enter belongs to the builder's run and count shortcuts.
            if (event.metaKey || event.ctrlKey) return;
            const option = filteredOptions[highlightedIndex];
            if (isOpen && option) choose(option);
          } else if (event.key === 'Escape') {
            event.preventDefault();
            setIsOpen(false);
          }
        }}
      />
      {showList && (
        <ul
          id={listId}
          role="listbox"
          className="absolute left-0 right-0 top-full z-20 mt-1 max-h-[15rem] overflow-y-auto overflow-x-hidden rounded border border-gray-200 bg-white shadow-lg"
        >
          {filteredOptions.map((option, index) => (
            <li
              key={option.displayPath}
              role="option"
              aria-selected={index === highlightedIndex}
              // As wide as the box: a long entry wraps (anywhere, if it must) rather than being cut.
              className={`flex cursor-pointer flex-wrap items-baseline gap-x-2 px-3 py-1.5 text-sm [overflow-wrap:anywhere] ${
                index === highlightedIndex ? 'bg-blue-100' : 'hover:bg-gray-100'
              }`}
              onMouseEnter={() => setHighlightedIndex(index)}
              // Keep the focus in the box while an entry is clicked.
              onMouseDown={(event) => event.preventDefault()}
              onClick={() => choose(option)}
            >
              <span className="min-w-0">{option.displayPath}</span>
              <span className="min-w-0 text-xs text-gray-400">({option.field.type})</span>
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

// ---------------------------------------------------------------------------------------------

export interface ConditionValueInputProps {
  value: unknown;
  fieldType: ValueType;
  operator: string;
  onChange: (value: unknown) => void;
}

const inputClass = 'h-[2.25rem] w-full min-w-0 rounded border border-gray-300 px-2 text-sm';

export function ConditionValueInput({ value, fieldType, operator, onChange }: ConditionValueInputProps) {
  if (LIST_OPERATORS.includes(operator)) {
    return (
      <input
        type="text"
        aria-label="Condition value"
        placeholder="Enter array values as JSON"
        className={inputClass}
        value={valueText(value)}
        onChange={(event) => {
          const text = event.target.value;
          onChange(isValidJson(text) ? parseJson(text) : text);
        }}
      />
    );
  }
  if (fieldType === 'boolean') {
    return (
      <select
        aria-label="Condition value"
        className={`${inputClass} select-with-icon`}
        value={value === true || value === false ? String(value) : ''}
        onChange={(event) => onChange(event.target.value === 'true')}
      >
        <option value="">Select value</option>
        <option value="true">true</option>
        <option value="false">false</option>
      </select>
    );
  }
  if (fieldType === 'number') {
    return (
      <input
        type="number"
        aria-label="Condition value"
        placeholder="Value"
        className={inputClass}
        value={typeof value === 'number' || typeof value === 'bigint' ? String(value) : ''}
        onChange={(event) => onChange(parseNumberText(event.target.value))}
      />
    );
  }
  if (fieldType === 'timestamp') {
    const text = isTimestamp(value)
      ? timestampToPickerText(value)
      : typeof value === 'string' && /^\d{4,}-\d{2}-\d{2}T\d{2}:\d{2}/.test(value)
        ? value
        : '';
    return (
      <input
        type="datetime-local"
        aria-label="Condition value"
        className={inputClass}
        value={text}
        onChange={(event) => onChange(event.target.value)}
      />
    );
  }
  return (
    <input
      type="text"
      aria-label="Condition value"
      placeholder="Value"
      className={inputClass}
      value={valueText(value)}
      onChange={(event) => onChange(event.target.value)}
    />
  );
}

// ---------------------------------------------------------------------------------------------

export interface ConditionRowProps {
  condition: BuilderCondition;
  fields: FieldDescriptor[];
  onChange: (patch: Partial<QueryCondition>) => void;
  onRemove: () => void;
  inputRef?: Ref<HTMLInputElement>;
}

export function ConditionRow({ condition, fields, onChange, onRemove, inputRef }: ConditionRowProps) {
  const fieldType = conditionFieldType(condition, flattenFields(fields));
  return (
    <div className="flex flex-wrap items-center gap-2">
      <FieldCombobox
        ref={inputRef}
        field={condition.field}
        fields={fields}
        onFieldChange={(path) => onChange({ field: path })}
      />
      {/* At least 11 rem, and as wide as its longest operator needs in the font at hand. */}
      <select
        aria-label="Operator"
        className="select-with-icon h-[2.25rem] min-w-[min(11rem,100%)] max-w-full shrink-0 rounded border border-gray-300 px-2 text-sm"
        value={condition.operator}
        onChange={(event) => onChange({ operator: event.target.value as QueryOperator })}
      >
        {QUERY_OPERATORS.map((operator) => (
          <option key={operator} value={operator}>
            {operator}
          </option>
        ))}
      </select>
      <div className="min-w-[min(8rem,100%)] flex-1">
        <ConditionValueInput
          value={condition.value}
          fieldType={fieldType}
          operator={condition.operator}
          onChange={(value) => onChange({ value })}
        />
      </div>
      <button
        type="button"
        aria-label="Remove condition"
        className="shrink-0 border-0 bg-transparent px-2 text-gray-400 hover:text-red-600"
        onClick={() => onRemove()}
      >
        ✕
      </button>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------

export interface OrderByPickerProps {
  fields: FieldDescriptor[];
  value: OrderBy | undefined;
  onChange: (value: OrderBy | undefined) => void;
}

export function OrderByPicker({ fields, value, onChange }: OrderByPickerProps) {
  return (
    <div className="flex min-w-[min(12rem,100%)] flex-[3] flex-col gap-1">
      <label className="text-sm font-medium text-gray-700" htmlFor="order-by-field">
        Order by
      </label>
      <div className="flex flex-wrap items-center gap-2">
        <select
          id="order-by-field"
          className="select-with-icon h-[2.25rem] min-w-[min(8rem,100%)] flex-1 rounded border border-gray-300 px-2 text-sm"
          value={value?.field ?? ''}
          onChange={(event) => {
            const name = event.target.value;
            onChange(name === '' ? undefined : { field: name, direction: value?.direction ?? 'asc' });
          }}
        >
          <option value="">Select field</option>
          {fields.map((field) => (
            <option key={field.name} value={field.name}>
              {field.name}
            </option>
          ))}
        </select>
        {value && (
          <>
            <select
              aria-label="Direction"
              className="select-with-icon h-[2.25rem] w-[8rem] max-w-full shrink-0 rounded border border-gray-300 px-2 text-sm"
              value={value.direction}
              onChange={(event) => onChange({ field: value.field, direction: event.target.value as 'asc' | 'desc' })}
            >
              <option value="asc">Asc</option>
              <option value="desc">Desc</option>
            </select>
            <button
              type="button"
              aria-label="Remove order by"
              className="shrink-0 border-0 bg-transparent px-2 text-gray-400 hover:text-red-600"
              onClick={() => onChange(undefined)}
            >
              ✕
            </button>
          </>
        )}
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------

interface BuilderState {
  conditions: BuilderCondition[];
  orderBy: OrderBy | undefined;
  limit: number;
}

function stateFrom(options: QueryOptions | undefined): BuilderState {
  return {
    conditions: (options?.conditions ?? []).map((condition) =>
      isTimestamp(condition.value) ? { ...condition, savedAsTimestamp: true } : condition,
    ),
    orderBy: options?.orderBy,
    limit: options?.limit === undefined || options.limit === 0 ? DEFAULT_LIMIT : options.limit,
  };
}

/** The query as saved and sent: members and condition members in their fixed order. */
function queryFrom(state: BuilderState): QueryOptions {
  const query: QueryOptions = {
    conditions: state.conditions.map(({ field, operator, value }) => ({ field, operator, value })),
  };
  if (state.orderBy) query.orderBy = { field: state.orderBy.field, direction: state.orderBy.direction };
  if (state.limit !== 0) query.limit = state.limit;
  return query;
}

// The picker's text is local time; the sidecar compares timestamps only with timestamps, so
// the request carries the converted value. The saved query is that same request: the dashboard
// sends it as stored when the collection is opened again, before its fields are known.
function withTimestamps(conditions: BuilderCondition[], options: FieldOption[]): BuilderCondition[] {
  return conditions.map((condition) => {
    if (typeof condition.value !== 'string' || condition.value.trim() === '') return condition;
    if (LIST_OPERATORS.includes(condition.operator)) return condition;
    if (conditionFieldType(condition, options) !== 'timestamp') return condition;
    const timestamp = localInputToTimestamp(condition.value);
    return timestamp ? { ...condition, value: timestamp } : condition;
  });
}

function Badge({ children }: { children: string }) {
  return <span className="rounded bg-black/20 px-1 text-[0.7rem]">{children}</span>;
}

// In a narrow main area (a wide sidebar) the badge goes under the label, broken if it must be,
// so the button never sticks out of the builder.
const BADGE_BUTTON = 'inline-flex max-w-full flex-wrap items-center justify-center gap-x-1.5 [overflow-wrap:anywhere]';

export function QueryBuilder({
  projectId,
  collectionId,
  fields,
  initialQueryOptions,
  onQueryChange,
  onCountQuery,
  onExport,
}: QueryBuilderProps) {
  const [initial, setInitial] = useState(initialQueryOptions);
  const [state, setState] = useState<BuilderState>(() => stateFrom(initialQueryOptions));
  const [isDirty, setIsDirty] = useState(false);
  const [isExportDialogOpen, setIsExportDialogOpen] = useState(false);
  if (initial !== initialQueryOptions) {
    setInitial(initialQueryOptions);
    setState(stateFrom(initialQueryOptions));
    setIsDirty(false);
  }
  // The export dialog offers the fields and rows of the collection it was opened for.
  const [exportFor, setExportFor] = useState(`${projectId}/${collectionId}`);
  if (exportFor !== `${projectId}/${collectionId}`) {
    setExportFor(`${projectId}/${collectionId}`);
    setIsExportDialogOpen(false);
  }

  const change = (update: (current: BuilderState) => BuilderState) => {
    setState(update);
    setIsDirty(true);
  };

  // The shortcuts act on the state of the moment of the key press.
  const latest = useRef({ state, fields, projectId, collectionId, onQueryChange, onCountQuery });
  latest.current = { state, fields, projectId, collectionId, onQueryChange, onCountQuery };

  const actions = useMemo(() => {
    const request = (current: BuilderState): QueryOptions =>
      queryFrom({ ...current, conditions: withTimestamps(current.conditions, flattenFields(latest.current.fields)) });
    return {
      addCondition() {
        if (latest.current.fields.length === 0) return;
        setState((current) => ({ ...current, conditions: [...current.conditions, { field: '', operator: '==', value: '' }] }));
        setIsDirty(true);
      },
      runQuery() {
        const { state: current, projectId: project, collectionId: collection } = latest.current;
        const query = request(current);
        if (project && collection) {
          try {
            localStorage.setItem(`${QUERY_STORAGE_PREFIX}${project}_${collection}`, stringifyJson(query));
          } catch {
            return;
          }
        }
        void latest.current.onQueryChange(query);
        setIsDirty(false);
      },
      refreshQuery() {
        void latest.current.onQueryChange(request(latest.current.state));
        setIsDirty(false);
      },
      countQuery() {
        const { onCountQuery: count, state: current } = latest.current;
        if (!count) return;
        void count({ conditions: request(current).conditions });
      },
    };
  }, []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (!(event.metaKey || event.ctrlKey)) return;
      let action: (() => void) | undefined;
      if (event.shiftKey && event.key === 'Enter') action = actions.countQuery;
      else if (event.key === 'Enter') action = actions.runQuery;
      else if (event.key === 'r') action = actions.refreshQuery;
      else if (event.key === 'f') action = actions.addCondition;
      if (!action) return;
      // Behind an open dialog these would reload or reshape what the dialog was opened from.
      // The dialog keeps its own use of the keys; only the web view's page reload is held back.
      if (isModalOpen()) {
        if (action === actions.refreshQuery) event.preventDefault();
        return;
      }
      event.preventDefault();
      action();
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, [actions]);

  // Each new row (added, or brought back by a saved query) takes the focus in its field box.
  const rowInputs = useRef<(HTMLInputElement | null)[]>([]);
  const shownRows = useRef(0);
  useEffect(() => {
    const count = state.conditions.length;
    if (count > shownRows.current) rowInputs.current[count - 1]?.focus();
    shownRows.current = count;
  }, [state.conditions.length]);

  const exportFields = useMemo<FieldDescriptor[]>(() => [{ name: DOCUMENT_ID_FIELD, type: 'string' }, ...fields], [fields]);

  return (
    <div className="rounded-lg bg-white p-4 shadow">
      <div className="mb-3 flex flex-wrap items-center justify-between gap-2">
        <span className="text-sm font-medium text-gray-700">Filter by</span>
        <button
          type="button"
          title={`Add Filter (${shortcutLabel(ADD_KEYS, 'plus')})`}
          className="rounded border-0 bg-blue-500 px-3 py-1 text-sm text-white hover:bg-blue-600"
          onClick={actions.addCondition}
        >
          Add <span className="text-blue-100">({shortcutLabel(ADD_KEYS)})</span>
        </button>
      </div>
      {state.conditions.length === 0 ? (
        <p className="text-sm italic text-gray-500">No filters applied</p>
      ) : (
        <div className="flex flex-col gap-2">
          {state.conditions.map((condition, index) => (
            <ConditionRow
              key={index}
              condition={condition}
              fields={fields}
              inputRef={(element) => {
                rowInputs.current[index] = element;
              }}
              onChange={(patch) =>
                change((current) => ({
                  ...current,
                  conditions: current.conditions.map((row, place) => (place === index ? patchCondition(row, patch) : row)),
                }))
              }
              onRemove={() =>
                change((current) => ({
                  ...current,
                  conditions: current.conditions.filter((_, place) => place !== index),
                }))
              }
            />
          ))}
        </div>
      )}
      {/* Rows wrap when a wide sidebar leaves the builder little room, so every control stays
          in reach without a sideways scroll. */}
      <div className="mt-4 flex flex-wrap gap-4 border-t border-gray-200 pt-4">
        <OrderByPicker
          fields={fields}
          value={state.orderBy}
          onChange={(orderBy) => change((current) => ({ ...current, orderBy }))}
        />
        <div className="flex min-w-[min(6rem,100%)] flex-1 flex-col gap-1">
          <label className="text-sm font-medium text-gray-700" htmlFor="query-limit">
            Limit
          </label>
          <input
            id="query-limit"
            type="number"
            min={1}
            placeholder="Limit"
            className="h-[2.25rem] w-full rounded border border-gray-300 px-2 text-sm"
            value={String(state.limit)}
            onChange={(event) => {
              const text = event.target.value.trim();
              const number = text === '' ? NaN : Number(text);
              change((current) => ({ ...current, limit: Number.isNaN(number) ? DEFAULT_LIMIT : number }));
            }}
          />
        </div>
      </div>
      <div className="mt-4 flex flex-wrap items-center justify-end gap-2">
        <span className="mr-2 text-xs italic text-gray-500" title={`Refresh Data (${shortcutLabel(REFRESH_KEYS, 'plus')})`}>
          Refresh: {shortcutLabel(REFRESH_KEYS, 'plus')}
        </span>
        {onExport && (
          <button
            type="button"
            className="rounded border-0 bg-green-600 px-4 py-1.5 text-sm text-white hover:bg-green-700"
            onClick={() => setIsExportDialogOpen(true)}
          >
            Export
          </button>
        )}
        {onCountQuery && (
          <button
            type="button"
            title={`Count Documents (${shortcutLabel(COUNT_KEYS, 'plus')})`}
            className={`${BADGE_BUTTON} rounded border-0 bg-purple-600 px-4 py-1.5 text-sm text-white hover:bg-purple-700`}
            onClick={actions.countQuery}
          >
            Count<Badge>{shortcutLabel(COUNT_KEYS)}</Badge>
          </button>
        )}
        <button
          type="button"
          title={`Run (${shortcutLabel(RUN_KEYS, 'plus')})`}
          disabled={!isDirty}
          className={`${BADGE_BUTTON} rounded border-0 px-4 py-1.5 text-sm text-white ${
            isDirty ? 'bg-blue-600 hover:bg-blue-700' : 'cursor-not-allowed bg-gray-400'
          }`}
          onClick={actions.runQuery}
        >
          Run<Badge>{shortcutLabel(RUN_KEYS)}</Badge>
        </button>
      </div>
      {isExportDialogOpen && onExport && (
        <ExportDialog
          isOpen
          fields={exportFields}
          conditions={state.conditions}
          onExport={onExport}
          onClose={() => setIsExportDialogOpen(false)}
        />
      )}
    </div>
  );
}
