import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type ReactNode } from 'react';
import { createPortal, flushSync } from 'react-dom';
import { inferValueType } from '../core/firestoreValues';
import { stringifyJson } from '../core/json';
import { DOCUMENT_ID_FIELD, type DocumentRecord, type FieldDescriptor, type ValueType } from '../core/types';
import { DocumentDialog } from './DocumentDialog';

export interface DocumentTableProps {
  documents: DocumentRecord[];
  fields: FieldDescriptor[];
  isLoading: boolean;
  /** Called with the saved and the opened document; rejects when the save fails (after showing
   *  the banner). The edit dialog gets it as `onSave`. */
  onUpdateDocument: (document: DocumentRecord, opened: DocumentRecord) => Promise<void>;
  onDeleteDocument: (documentId: string) => Promise<void>;
  onDuplicateDocument?: (document: DocumentRecord) => void;
}

const TOOLTIP_GAP = 10;
const SHOW_DELAY_MS = 150;
const HIDE_DELAY_MS = 100;
const LONG_TEXT = 50;

export type TooltipPosition = 'top' | 'bottom' | 'left' | 'right';

export interface TooltipProps {
  children: ReactNode;
  content: string;
  position?: TooltipPosition;
}

interface Rect {
  top: number;
  left: number;
  width: number;
  height: number;
}

/** Where the layer goes beside the trigger, kept inside the window except at the bottom. */
export function placeTooltip(trigger: Rect, layer: { width: number; height: number }, position: TooltipPosition, windowWidth: number) {
  let top: number;
  let left: number;
  if (position === 'top' || position === 'bottom') {
    top = position === 'top' ? trigger.top - layer.height - TOOLTIP_GAP : trigger.top + trigger.height + TOOLTIP_GAP;
    left = trigger.left + trigger.width / 2 - layer.width / 2;
  } else {
    top = trigger.top + trigger.height / 2 - layer.height / 2;
    left = position === 'left' ? trigger.left - layer.width - TOOLTIP_GAP : trigger.left + trigger.width + TOOLTIP_GAP;
  }
  if (left < 0) left = TOOLTIP_GAP;
  if (left + layer.width > windowWidth) left = windowWidth - layer.width - TOOLTIP_GAP;
  if (top < 0) top = TOOLTIP_GAP;
  return { top, left };
}

interface TooltipHandles {
  showTimer?: ReturnType<typeof setTimeout>;
  hideTimer?: ReturnType<typeof setTimeout>;
  trigger: HTMLSpanElement | null;
}

// A table holds thousands of these: a hidden one keeps one state value, one reference and one
// effect, and everything for showing lives in the layer, which exists only while shown.
export function Tooltip({ children, content, position = 'top', className }: TooltipProps & { className?: string }) {
  /** Counts the shows (0: hidden), so that each show places the layer afresh. */
  const [shown, setShown] = useState(0);
  const handles = useRef<TooltipHandles>({ trigger: null }).current;

  const cancelTimers = () => {
    clearTimeout(handles.showTimer);
    clearTimeout(handles.hideTimer);
    handles.showTimer = undefined;
    handles.hideTimer = undefined;
  };
  useEffect(() => cancelTimers, []);

  const startShow = () => {
    cancelTimers();
    handles.showTimer = setTimeout(() => {
      handles.showTimer = undefined;
      setShown((count) => Math.abs(count) + 1);
    }, SHOW_DELAY_MS);
  };
  const startHide = () => {
    cancelTimers();
    handles.hideTimer = setTimeout(() => {
      handles.hideTimer = undefined;
      setShown(0);
    }, HIDE_DELAY_MS);
  };
  // A press on the trigger opens its row's dialog, which covers the trigger: the pointer never
  // leaves it, so the tooltip (shown or still to come) would stand over the dialog.
  const hideNow = () => {
    cancelTimers();
    setShown(0);
  };

  return (
    <>
      <span
        ref={(element) => {
          handles.trigger = element;
        }}
        className={className}
        onMouseEnter={startShow}
        onMouseLeave={startHide}
        onPointerDown={hideNow}
      >
        {children}
      </span>
      {shown > 0 &&
        createPortal(
          <TooltipLayer
            key={shown}
            content={content}
            position={position}
            trigger={handles.trigger}
            onMouseEnter={cancelTimers}
            onMouseLeave={startHide}
          />,
          document.body,
        )}
    </>
  );
}

interface TooltipLayerProps {
  content: string;
  position: TooltipPosition;
  trigger: HTMLElement | null;
  onMouseEnter: () => void;
  onMouseLeave: () => void;
}

function TooltipLayer({ content, position, trigger, onMouseEnter, onMouseLeave }: TooltipLayerProps) {
  const [place, setPlace] = useState<{ top: number; left: number } | null>(null);
  const layerRef = useRef<HTMLDivElement>(null);
  // The layer is first laid out out of sight so that its size can be measured; it is placed on
  // each show (a new layer) and when the position changes, and otherwise stays where it is.
  useLayoutEffect(() => {
    if (!trigger || !layerRef.current) return;
    setPlace(placeTooltip(trigger.getBoundingClientRect(), layerRef.current.getBoundingClientRect(), position, window.innerWidth));
  }, [position, trigger]);
  return (
    <div
      ref={layerRef}
      role="tooltip"
      className="fixed z-50 rounded bg-gray-800 px-2 py-1 text-sm text-white shadow-lg dark:bg-gray-700"
      style={place ? { top: place.top, left: place.left } : { top: -10000, left: -10000, visibility: 'hidden' }}
      onMouseEnter={onMouseEnter}
      onMouseLeave={onMouseLeave}
      onClick={(event) => event.stopPropagation()}
    >
      <div className="max-h-[15rem] max-w-[20rem] overflow-y-auto">
        <pre className="whitespace-pre-wrap break-words text-xs">{content}</pre>
      </div>
    </div>
  );
}

// ---------------------------------------------------------------------------------------------

/** A column's heading text: snake case and camel case split into capitalised words. */
export function columnTitle(name: string): string {
  if (name === DOCUMENT_ID_FIELD) return name;
  if (name.includes('_')) {
    return name
      .split('_')
      .map((piece) => (piece === '' ? '' : piece[0]!.toUpperCase() + piece.slice(1).toLowerCase()))
      .join(' ');
  }
  const spaced = name.replace(/[A-Z]/g, (letter) => ` ${letter}`);
  return (spaced.charAt(0).toUpperCase() + spaced.slice(1)).trim();
}

function jsonText(value: unknown): string {
  try {
    return stringifyJson(value, 2);
  } catch {
    return 'Error stringifying value';
  }
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null;
}

function label(text: string, tooltip: string): ReactNode {
  return (
    <Tooltip content={tooltip} position="bottom" className="cursor-default">
      {text}
    </Tooltip>
  );
}

let dateTimeFormat: Intl.DateTimeFormat | null = null;

/**
 * The date's `toLocaleString()` text. That makes a new formatter on every call, which was most
 * of the cost of rendering rows; one formatter serves the cells of one rendering and is dropped
 * after it, so that a change of time zone or locale still shows.
 */
function localDateTime(date: Date): string {
  if (!dateTimeFormat) {
    dateTimeFormat = new Intl.DateTimeFormat(undefined, {
      year: 'numeric',
      month: 'numeric',
      day: 'numeric',
      hour: 'numeric',
      minute: 'numeric',
      second: 'numeric',
    });
    queueMicrotask(() => {
      dateTimeFormat = null;
    });
  }
  return dateTimeFormat.format(date);
}

function timestampText(value: Record<string, unknown>): string | null {
  const seconds = '_seconds' in value ? value._seconds : value.seconds;
  const nanosRaw = '_seconds' in value ? value._nanoseconds : value.nanoseconds;
  const nanos = nanosRaw === undefined ? 0 : nanosRaw;
  const whole = (part: unknown) => typeof part === 'bigint' || (typeof part === 'number' && Number.isInteger(part));
  // Whole nanoseconds in bigint, so that 0.9999999 s never rounds up into the next second.
  const millis =
    whole(seconds) && whole(nanos)
      ? Number((BigInt(seconds as number) * 1_000_000_000n + BigInt(nanos as number)) / 1_000_000n)
      : Number(seconds) * 1000 + Number(nanos) / 1_000_000;
  const date = new Date(millis);
  return Number.isNaN(date.getTime()) ? null : localDateTime(date);
}

const STRUCTURED_KINDS: ReadonlySet<ValueType> = new Set(['timestamp', 'boolean', 'array', 'map', 'reference', 'geopoint']);

/**
 * A data cell's content. A value whose own kind differs from the column's (documents of one
 * collection may disagree) is shown by its own kind, so a text never reads "[Array(5)]" and a
 * number never "Invalid Date".
 */
export function formatCell(value: unknown, kind: ValueType): ReactNode {
  if (value === null || value === undefined) return '';
  const own = inferValueType(value);
  let effective: ValueType = kind;
  if (own !== kind) {
    if (STRUCTURED_KINDS.has(kind)) effective = own;
    // In a column of plain kinds only timestamps, geopoints and references get their own form;
    // arrays and maps keep the generic label there.
    else if (own === 'timestamp' || own === 'geopoint' || own === 'reference') effective = own;
  }
  switch (effective) {
    case 'timestamp': {
      const text = isObject(value) ? timestampText(value) : null;
      if (text !== null) return text;
      return label('[Object/Array?]', jsonText(value));
    }
    case 'boolean':
      return value === true ? 'true' : 'false';
    case 'array':
      return label(`[Array(${(value as unknown[]).length})]`, jsonText(value));
    case 'map':
      return label('[Object]', jsonText(value));
    case 'reference': {
      const reference = value as Record<string, unknown>;
      const path = reference.path ?? reference._path ?? '[Reference]';
      return label('[Reference]', typeof path === 'string' ? path : jsonText(path));
    }
    case 'geopoint': {
      const point = value as Record<string, unknown>;
      return label('[GeoPoint]', `Lat: ${String(point.latitude)}, Lon: ${String(point.longitude)}`);
    }
    default:
      if (isObject(value)) return label('[Object/Array?]', jsonText(value));
      if (typeof value === 'string' && value.length > LONG_TEXT) return label(`${value.slice(0, LONG_TEXT)}...`, value);
      return String(value);
  }
}

/** The known fields, then every further field of the documents with the kind of its first value. */
export function columnList(documents: DocumentRecord[], fields: FieldDescriptor[]): FieldDescriptor[] {
  const columns = fields.map((field) => ({ name: field.name, type: field.type }));
  const seen = new Set(columns.map((column) => column.name));
  // Usually every field is known already; `for...in` visits the own members in Object.entries'
  // order without allocating per document, and only a new name needs its value.
  for (const document of documents) {
    const data = document.data;
    if (!data) continue;
    for (const name in data) {
      if (seen.has(name) || !hasOwn(data, name)) continue;
      seen.add(name);
      columns.push({ name, type: inferValueType(data[name]) });
    }
  }
  return columns;
}

function hasOwn(object: object, name: string): boolean {
  return Object.prototype.hasOwnProperty.call(object, name);
}

/** Rows shown before the table's place on screen is known (and always without a layout). */
export const FIRST_ROWS = 50;
/** A row's height until one has been measured: one line of small text with its padding. */
const ROW_HEIGHT_GUESS = 37;
/** Rows kept beyond each edge of the visible part, so that scrolling rarely meets an unrendered row. */
const OVERSCAN = 10;

export interface RowWindow {
  start: number;
  end: number;
}

/**
 * Which rows to keep in the document, given the visible part of the table's body in pixels
 * from its first row. The current window stays while it still covers the visible rows, so a
 * scroll within it renders nothing; otherwise the visible rows plus the overscan are taken.
 * Without a visible part (no layout) the current window, or the first rows, stay.
 */
export function rowWindow(count: number, rowHeight: number, visibleTop: number, visibleBottom: number, current?: RowWindow): RowWindow {
  const clamp = (value: number) => Math.min(count, Math.max(0, value));
  if (!(visibleBottom > visibleTop) || !(rowHeight > 0)) {
    if (current && current.end <= count && current.start < current.end) return current;
    return { start: 0, end: Math.min(count, FIRST_ROWS) };
  }
  const first = clamp(Math.floor(visibleTop / rowHeight));
  const last = clamp(Math.ceil(visibleBottom / rowHeight));
  if (current && current.end <= count && current.start <= first && current.end >= last && current.start < current.end) return current;
  const start = clamp(Math.min(first, count - 1) - OVERSCAN);
  return { start, end: clamp(Math.max(last, start + 1) + OVERSCAN) };
}

const CLIPPING = new Set(['auto', 'scroll', 'hidden', 'clip', 'overlay']);

/** The elements that may cut off the table vertically: every ancestor that does not let overflow show. */
function clippingAncestors(element: Element): Element[] {
  const found: Element[] = [];
  for (let node = element.parentElement; node && node !== document.documentElement; node = node.parentElement) {
    if (node === document.body) break;
    if (CLIPPING.has(getComputedStyle(node).overflowY)) found.push(node);
  }
  return found;
}

/** The visible part of `body` in pixels from its top: the window cut by the clipping ancestors. */
function visibleSpan(body: HTMLElement, clips: Element[]): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (const clip of clips) {
    const rect = clip.getBoundingClientRect();
    const clipTop = rect.top + clip.clientTop;
    top = Math.max(top, clipTop);
    bottom = Math.min(bottom, clipTop + clip.clientHeight);
  }
  const origin = body.getBoundingClientRect().top;
  return { top: top - origin, bottom: bottom - origin };
}

/**
 * The window of an answer that replaces the loading display (or comes with a new table) until
 * the table's place is known: no rows, only the spacer. The layout effect places it before the
 * first paint, so the rows that the screen shows are the first to be styled and laid out, not
 * the first rows of the answer and then those.
 */
const UNPLACED: RowWindow = { start: 0, end: 0 };

/**
 * Keeps only the rows in and near the visible part of the table in the document, with spacer
 * rows holding the height of the others: laying out every row of a large answer blocks the page
 * for seconds. The table may sit in any scrolling container, so scrolls are caught for the whole
 * document and the visible part is worked out from the clipping ancestors.
 */
function useRowWindow(count: number, resetKey: unknown, shown: boolean) {
  const bodyRef = useRef<HTMLTableSectionElement | null>(null);
  const [state, setState] = useState({ resetKey, shown, rowHeight: ROW_HEIGHT_GUESS, measured: false, range: UNPLACED });
  let current = state;
  if (state.resetKey !== resetKey || state.shown !== shown) {
    // Rows that change while the table stays on screen (a row saved or deleted) start again
    // from the first rows, which keeps the rows at the table's top, and the focus in them.
    const renewed = state.resetKey !== resetKey;
    const range = !renewed ? state.range : state.shown && shown ? rowWindow(count, 0, 0, 0) : UNPLACED;
    current = { resetKey, shown, rowHeight: state.rowHeight, measured: renewed ? false : state.measured, range };
    setState(current);
  }
  const latest = useRef(current);
  latest.current = current;

  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body) return;
    const clips = clippingAncestors(body);
    const update = (now: typeof current) => {
      const span = visibleSpan(body, clips);
      const range = rowWindow(count, now.rowHeight, span.top, span.bottom, now.range);
      return range === now.range ? null : { ...now, range };
    };
    // A scroll's rows are rendered at once, before the frame that shows the new scroll position
    // is painted, so that a quick scroll never shows an empty stretch.
    const onScroll = () => {
      const next = update(latest.current);
      if (next) flushSync(() => setState(next));
    };
    const first = update(latest.current);
    if (first) setState(first);
    document.addEventListener('scroll', onScroll, { capture: true, passive: true });
    window.addEventListener('resize', onScroll);
    return () => {
      document.removeEventListener('scroll', onScroll, { capture: true });
      window.removeEventListener('resize', onScroll);
    };
  }, [count, resetKey, shown, current.rowHeight]);

  // The real row height, taken once per answer from the rendered rows, places the spacers exactly.
  useLayoutEffect(() => {
    const body = bodyRef.current;
    if (!body || current.measured) return;
    const rows = body.querySelectorAll<HTMLTableRowElement>(':scope > tr[data-row]');
    if (rows.length === 0) return;
    const height = (rows[rows.length - 1]!.getBoundingClientRect().bottom - rows[0]!.getBoundingClientRect().top) / rows.length;
    setState((now) => ({ ...now, measured: true, rowHeight: height > 0 ? height : now.rowHeight }));
  });

  return { bodyRef, range: current.range, rowHeight: current.rowHeight };
}

/**
 * Column widths only grow while rows come and go, so that scrolling does not make the columns
 * jump; a window resize lets them settle afresh.
 */
function useSteadyColumns(resetKey: unknown, hasRows: boolean) {
  const headRef = useRef<HTMLTableRowElement | null>(null);
  const widths = useRef<{ resetKey: unknown; values: number[] }>({ resetKey, values: [] });
  useLayoutEffect(() => {
    const head = headRef.current;
    // Before the row window is placed only the header is there; widths taken then would hold
    // the columns at the header's widths rather than those of the rows.
    if (!head || !hasRows) return;
    const cells = Array.from(head.cells);
    if (widths.current.resetKey !== resetKey) {
      widths.current = { resetKey, values: [] };
      for (const cell of cells) {
        cell.style.minWidth = '';
        cell.style.width = '';
      }
    }
    // All widths are read before any is written: a write between two reads would make the
    // browser lay the whole table out again for each header cell.
    const measured = cells.map((cell) => cell.getBoundingClientRect().width);
    cells.forEach((cell, index) => {
      const width = measured[index]!;
      if (width > (widths.current.values[index] ?? 0)) {
        widths.current.values[index] = width;
        cell.style.boxSizing = 'border-box';
        cell.style.minWidth = `${width}px`;
        cell.style.width = `${width}px`;
      }
    });
  });
  useEffect(() => {
    const settle = () => {
      widths.current.values = [];
      for (const cell of Array.from(headRef.current?.cells ?? [])) {
        cell.style.minWidth = '';
        cell.style.width = '';
      }
    };
    window.addEventListener('resize', settle);
    return () => window.removeEventListener('resize', settle);
  }, []);
  return headRef;
}

/**
 * The id whole. A cell drops the blanks at its ends from view, so " sp", "sp " and "sp" would
 * read alike: such blanks are kept and shaded, and the cell's text is still the id exactly.
 */
function DocumentIdText({ id }: { id: string }) {
  const core = id.trim();
  if (core.length === id.length) return id;
  const start = id.length - id.trimStart().length;
  const lead = id.slice(0, start);
  const trail = id.slice(start + core.length);
  const blanks = (text: string) => <span className="whitespace-pre rounded-sm bg-gray-200">{text}</span>;
  return (
    <>
      {lead && blanks(lead)}
      {core}
      {trail && blanks(trail)}
    </>
  );
}

function SpacerRow({ height, columns }: { height: number; columns: number }) {
  if (height <= 0) return null;
  return (
    <tr aria-hidden="true" style={{ height }}>
      <td colSpan={columns} style={{ padding: 0, border: 0 }} />
    </tr>
  );
}

export function DocumentTable({ documents, fields, isLoading, onUpdateDocument, onDeleteDocument, onDuplicateDocument }: DocumentTableProps) {
  // Each opening of the edit dialog is numbered: a save or deletion that answers after the
  // user closed it (and perhaps opened another row) closes only its own opening.
  const [open, setOpen] = useState<{ document: DocumentRecord; opening: number } | null>(null);
  const openings = useRef(0);
  const dataColumns = useMemo(() => columnList(documents, fields), [documents, fields]);
  const openDocument = useCallback((document: DocumentRecord) => setOpen({ document, opening: ++openings.current }), []);
  // The dialog stands beside the display, so a reload of the rows (a creation's, say) keeps
  // it open on the record it was opened for, with the user's edits.
  return (
    <>
      <TableDisplay
        documents={documents}
        dataColumns={dataColumns}
        isLoading={isLoading}
        onDuplicateDocument={onDuplicateDocument}
        setOpenDocument={openDocument}
      />
      {open && (
        <DocumentDialog
          key={open.opening}
          document={open.document}
          fields={dataColumns}
          isOpen
          onClose={() => setOpen((current) => (current?.opening === open.opening ? null : current))}
          onSave={onUpdateDocument}
          onDelete={onDeleteDocument}
        />
      )}
    </>
  );
}

interface TableDisplayProps {
  documents: DocumentRecord[];
  dataColumns: FieldDescriptor[];
  isLoading: boolean;
  onDuplicateDocument?: (document: DocumentRecord) => void;
  setOpenDocument: (document: DocumentRecord) => void;
}

function TableDisplay({ documents, dataColumns, isLoading, onDuplicateDocument, setOpenDocument }: TableDisplayProps) {
  const { bodyRef, range, rowHeight } = useRowWindow(documents.length, documents, !isLoading);
  const headRef = useSteadyColumns(dataColumns, range.end > range.start);

  if (isLoading) {
    return (
      <div className="flex flex-col items-center justify-center gap-3 py-16 text-gray-500">
        <div className="h-[2.5rem] w-[2.5rem] animate-spin rounded-full border-4 border-blue-200 border-t-blue-600" />
        <p>Loading documents...</p>
      </div>
    );
  }
  if (documents.length === 0) {
    return <div className="rounded-lg bg-white p-8 text-center text-gray-500 shadow">No documents found</div>;
  }

  const count = documents.length;
  const columnCount = dataColumns.length + 2;

  return (
    <div>
      <p className="mb-2 text-left text-sm text-gray-600">
        {count} document{count === 1 ? '' : 's'}
      </p>
      <div className="table-scroller relative overflow-x-auto rounded-lg bg-white shadow">
        <table className="min-w-full divide-y divide-gray-200 text-sm" aria-rowcount={count + 1}>
          <thead className="bg-gray-50">
            <tr ref={headRef} aria-rowindex={1}>
              {[{ name: DOCUMENT_ID_FIELD, type: 'string' as ValueType }, ...dataColumns].map((column) => (
                <th key={column.name} scope="col" className="whitespace-nowrap px-4 py-2 text-left font-medium text-gray-600">
                  <span className="uppercase tracking-wider">{columnTitle(column.name)}</span>
                  <span className="ml-1 text-xs font-normal normal-case text-gray-400">({column.type})</span>
                </th>
              ))}
              <th scope="col" className="relative px-4 py-2">
                <span className="sr-only">Actions</span>
              </th>
            </tr>
          </thead>
          <tbody ref={bodyRef} className="divide-y divide-gray-100">
            <SpacerRow height={range.start * rowHeight} columns={columnCount} />
            {documents.slice(range.start, range.end).map((document, offset) => (
              <tr
                key={`${range.start + offset}:${document.documentId}`}
                data-row=""
                aria-rowindex={range.start + offset + 2}
                className="cursor-pointer hover:bg-gray-50"
                onClick={() => setOpenDocument(document)}
              >
                <td className="whitespace-nowrap px-4 py-2 font-mono text-xs">
                  <DocumentIdText id={document.documentId} />
                </td>
                {dataColumns.map((column) => (
                  <td key={column.name} className="whitespace-nowrap px-4 py-2">
                    {formatCell(hasOwn(document.data ?? {}, column.name) ? document.data[column.name] : undefined, column.type)}
                  </td>
                ))}
                <td className="whitespace-nowrap px-4 py-2 text-right">
                  {onDuplicateDocument && (
                    <button
                      type="button"
                      className="mr-3 border-0 bg-transparent p-0 text-green-600 hover:text-green-800"
                      onClick={(event) => {
                        event.stopPropagation();
                        onDuplicateDocument(document);
                      }}
                    >
                      Duplicate
                    </button>
                  )}
                  <button
                    type="button"
                    className="border-0 bg-transparent p-0 text-blue-600 hover:text-blue-800"
                    onClick={(event) => {
                      event.stopPropagation();
                      setOpenDocument(document);
                    }}
                  >
                    Edit
                  </button>
                </td>
              </tr>
            ))}
            <SpacerRow height={(count - range.end) * rowHeight} columns={columnCount} />
          </tbody>
        </table>
      </div>
    </div>
  );
}
