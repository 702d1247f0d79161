import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentRecord, FieldDescriptor, ValueType } from '../core/types';
import { columnTitle, DocumentTable, FIRST_ROWS, formatCell, placeTooltip, rowWindow, Tooltip } from './DocumentTable';

describe('columnTitle', () => {
  it.each([
    ['Document ID', 'Document ID'],
    ['created_at', 'Created At'],
    ['USER_ID', 'User Id'],
    ['_id', ' Id'],
    ['createdAt', 'Created At'],
    ['photoURL', 'Photo U R L'],
    ['name', 'Name'],
    ['URL', 'U R L'],
  ])('%s gives %j', (name, title) => {
    expect(columnTitle(name)).toBe(title);
  });
});

function cell(value: unknown, kind: ValueType) {
  const { container } = render(<div data-testid="cell">{formatCell(value, kind)}</div>);
  return container.firstElementChild as HTMLElement;
}

describe('formatCell', () => {
  const fifty = 'x'.repeat(50);
  it.each<[string, unknown, ValueType, string]>([
    ['null', null, 'string', ''],
    ['missing', undefined, 'timestamp', ''],
    ['zero', 0, 'number', '0'],
    ['big integer', 9007199254740993n, 'number', '9007199254740993'],
    ['false in a boolean column', false, 'boolean', 'false'],
    ['true', true, 'boolean', 'true'],
    ['three elements', [1, 2, 3], 'array', '[Array(3)]'],
    ['map', {}, 'map', '[Object]'],
    ['reference', { path: 'a/b' }, 'reference', '[Reference]'],
    ['geopoint', { latitude: 52.5, longitude: 13.4 }, 'geopoint', '[GeoPoint]'],
    ['list in a text column', [1], 'string', '[Object/Array?]'],
    ['map in a number column', { a: 1 }, 'number', '[Object/Array?]'],
    ['50 characters', fifty, 'string', fifty],
    ['51 characters', `${fifty}y`, 'string', `${fifty}...`],
    // Values of another kind than their column are shown by their own kind.
    ['five-letter text in an array column', 'hello', 'array', 'hello'],
    ['text in a timestamp column', 'soon', 'timestamp', 'soon'],
    ['number in a timestamp column', 5, 'timestamp', '5'],
    ['text in a boolean column', 'yes', 'boolean', 'yes'],
    ['list in a map column', [1, 2], 'map', '[Array(2)]'],
    ['reference in a text column', { _path: 'x/y' }, 'string', '[Reference]'],
  ])('%s', (_name, value, kind, text) => {
    expect(cell(value, kind).textContent).toBe(text);
  });

  it.each<[string, string]>([
    ['UTC', '1/1/1970, 12:00:00 AM'],
    ['Asia/Kolkata', '1/1/1970, 5:30:00 AM'],
  ])('shows a timestamp as local date and time in %s', (zone, text) => {
    const before = process.env.TZ;
    process.env.TZ = zone;
    try {
      expect(cell({ _seconds: 0, _nanoseconds: 999_999_999 }, 'timestamp').textContent).toBe(text);
      expect(cell({ seconds: 0, nanoseconds: 0 }, 'string').textContent).toBe(text);
    } finally {
      process.env.TZ = before;
    }
  });
});

describe('Tooltip', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const hover = (element: Element) => fireEvent.mouseEnter(element);
  const leave = (element: Element) => fireEvent.mouseLeave(element);
  const advance = (ms: number) => act(() => vi.advanceTimersByTime(ms));

  it('shows after 150 ms of rest, survives a move onto the layer and hides 100 ms after leaving', () => {
    render(
      <Tooltip content={'{\n  "a": 1\n}'} position="bottom">
        <span>label</span>
      </Tooltip>,
    );
    const trigger = screen.getByText('label');
    hover(trigger);
    advance(149);
    expect(screen.queryByRole('tooltip')).toBeNull();
    advance(1);
    const layer = screen.getByRole('tooltip');
    expect(layer.querySelector('pre')!.textContent).toBe('{\n  "a": 1\n}');
    leave(trigger);
    advance(99);
    hover(layer);
    advance(500);
    expect(screen.getByRole('tooltip')).toBeInTheDocument();
    leave(layer);
    advance(100);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it('a short rest shows nothing', () => {
    render(
      <Tooltip content="x">
        <span>label</span>
      </Tooltip>,
    );
    hover(screen.getByText('label'));
    advance(100);
    leave(screen.getByText('label'));
    advance(1000);
    expect(screen.queryByRole('tooltip')).toBeNull();
  });

  it.each<[string, 'top' | 'bottom' | 'left' | 'right', { top: number; left: number; width: number; height: number }, { top: number; left: number }]>([
    ['top', 'top', { top: 100, left: 100, width: 40, height: 20 }, { top: 60, left: 70 }],
    ['bottom', 'bottom', { top: 100, left: 100, width: 40, height: 20 }, { top: 130, left: 70 }],
    ['left', 'left', { top: 100, left: 200, width: 40, height: 20 }, { top: 95, left: 90 }],
    ['right', 'right', { top: 100, left: 100, width: 40, height: 20 }, { top: 95, left: 150 }],
    ['past the left edge', 'bottom', { top: 100, left: 0, width: 10, height: 20 }, { top: 130, left: 10 }],
    ['past the right edge', 'bottom', { top: 100, left: 990, width: 10, height: 20 }, { top: 130, left: 890 }],
    ['above the top', 'top', { top: 5, left: 100, width: 40, height: 20 }, { top: 10, left: 70 }],
    ['below the bottom stays', 'bottom', { top: 2000, left: 100, width: 40, height: 20 }, { top: 2030, left: 70 }],
  ])('places %s', (_name, position, trigger, expected) => {
    expect(placeTooltip(trigger, { width: 100, height: 30 }, position, 1000)).toEqual(expected);
  });
});

const fields: FieldDescriptor[] = [
  { name: 'name', type: 'string' },
  { name: 'age', type: 'number' },
  { name: 'unseen', type: 'boolean' },
];
const docs: DocumentRecord[] = [
  { documentId: 'a', data: { name: 'Ann', age: 0, extra: null, tags: [1, 2] } },
  { documentId: 'b', data: { name: 'Bo', extra: 'later' } },
];

function renderTable(overrides: Partial<Parameters<typeof DocumentTable>[0]> = {}) {
  const props = {
    documents: docs,
    fields,
    isLoading: false,
    onUpdateDocument: vi.fn(async () => {}),
    onDeleteDocument: vi.fn(async () => {}),
    onDuplicateDocument: vi.fn(),
    ...overrides,
  };
  render(<DocumentTable {...props} />);
  return props;
}

describe('DocumentTable', () => {
  it('shows the spinner while loading, even with documents', () => {
    renderTable({ isLoading: true });
    expect(screen.getByText('Loading documents...')).toBeInTheDocument();
    expect(screen.queryByRole('table')).toBeNull();
  });

  it('shows the empty panel without documents', () => {
    renderTable({ documents: [] });
    expect(screen.getByText('No documents found')).toBeInTheDocument();
  });

  it.each([
    [1, '1 document'],
    [2, '2 documents'],
  ])('counts %i rows', (count, text) => {
    renderTable({ documents: docs.slice(0, count) });
    expect(screen.getByText(text)).toBeInTheDocument();
  });

  it('lists the known fields first, then new fields with the kind of their first value', () => {
    renderTable();
    const headers = screen.getAllByRole('columnheader').map((header) => header.textContent);
    expect(headers).toEqual([
      'Document ID(string)',
      'Name(string)',
      'Age(number)',
      'Unseen(boolean)',
      'Extra(null)',
      'Tags(array)',
      'Actions',
    ]);
    const secondRow = screen.getAllByRole('row')[2]!;
    expect(within(secondRow).getAllByRole('cell').map((c) => c.textContent)).toEqual(['b', 'Bo', '', '', 'later', '', 'DuplicateEdit']);
  });

  it('duplicates without opening the dialog, and opens it from Edit or a row click', () => {
    const props = renderTable();
    fireEvent.click(screen.getAllByRole('button', { name: 'Duplicate' })[0]!);
    expect(props.onDuplicateDocument).toHaveBeenCalledTimes(1);
    expect(props.onDuplicateDocument).toHaveBeenCalledWith(docs[0]);
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getAllByRole('button', { name: 'Edit' })[1]!);
    expect(screen.getAllByRole('dialog')).toHaveLength(1);
    expect(screen.getByLabelText(/Document ID/)).toHaveValue('b');
    fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();

    fireEvent.click(screen.getByText('Ann'));
    expect(screen.getByLabelText(/Document ID/)).toHaveValue('a');
  });

  it.each([
    ['fill the window', 768, Math.ceil(768 / 37) + 10],
    ['come first while the window has no height', 0, FIRST_ROWS],
  ])('a large answer shows the rows that %s, with the rest held by a spacer', (_, height, shown) => {
    const many = Array.from({ length: 120 }, (_, index) => ({ documentId: `d${index}`, data: { n: index } }));
    const innerHeight = vi.spyOn(window, 'innerHeight', 'get').mockReturnValue(height);
    try {
      renderTable({ documents: many });
      expect(screen.getByText('120 documents')).toBeInTheDocument();
      expect(screen.getByRole('table')).toHaveAttribute('aria-rowcount', '121');
      const rows = screen.getAllByRole('row').slice(1);
      expect(rows.map((row) => row.firstElementChild!.textContent)).toEqual(Array.from({ length: shown }, (_, i) => `d${i}`));
      const spacer = document.querySelector('tbody > tr[aria-hidden]') as HTMLElement;
      expect(spacer.style.height).toBe(`${(120 - shown) * 37}px`);
    } finally {
      innerHeight.mockRestore();
    }
  });

  it('keeps the rows at the top when a row changes in place, and places the window afresh after loading', () => {
    const many = (tag: string) => Array.from({ length: 120 }, (_, index) => ({ documentId: `d${index}`, data: { n: `${tag}${index}` } }));
    const props = { fields: [], onUpdateDocument: vi.fn(async () => {}), onDeleteDocument: vi.fn(async () => {}) };
    const { rerender } = render(<DocumentTable {...props} documents={many('a')} isLoading={false} />);
    const row = (id: string) => screen.getByText(id).closest('tr');
    const third = row('d3');
    // A saved row: a new list with one document replaced; the rows in view stay the same elements.
    const saved = many('a');
    saved[5] = { documentId: 'd5', data: { n: 'saved' } };
    rerender(<DocumentTable {...props} documents={saved} isLoading={false} />);
    expect(row('d3')).toBe(third);
    expect(screen.getByText('saved')).toBeInTheDocument();
    // A new answer after the loading display shows the rows that fill the window.
    rerender(<DocumentTable {...props} documents={saved} isLoading />);
    rerender(<DocumentTable {...props} documents={many('b')} isLoading={false} />);
    expect(screen.getByText('b0')).toBeInTheDocument();
    expect(screen.getAllByRole('row').slice(1)).toHaveLength(Math.ceil(window.innerHeight / 37) + 10);
  });

  it('keeps a bounded number of a 10,000-row answer in the document and follows the scrolling', () => {
    const many = Array.from({ length: 10_000 }, (_, index) => ({ documentId: `d${index}`, data: { n: index, tags: [index] } }));
    // jsdom lays nothing out: the scrolling box is 370 px high and the table body starts 40 px
    // below its top, moving up as it scrolls.
    let scroller: HTMLDivElement | null = null;
    const box = (top: number, height: number) => ({ top, bottom: top + height, left: 0, right: 0, width: 0, height, x: 0, y: top, toJSON: () => ({}) });
    const rects = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.tagName === 'TBODY') return box(40 - (scroller?.scrollTop ?? 0), 0) as DOMRect;
      return box(0, this === scroller ? 370 : 0) as DOMRect;
    });
    try {
      const props = {
        documents: many,
        fields: [],
        isLoading: false,
        onUpdateDocument: vi.fn(async () => {}),
        onDeleteDocument: vi.fn(async () => {}),
      };
      render(
        <div
          style={{ overflowY: 'auto' }}
          ref={(element) => {
            if (!element || scroller) return;
            scroller = element;
            Object.defineProperty(element, 'clientHeight', { configurable: true, value: 370 });
            Object.defineProperty(element, 'scrollTop', { configurable: true, writable: true, value: 0 });
          }}
        >
          <DocumentTable {...props} />
        </div>,
      );
      const rowIds = () => screen.getAllByRole('row').slice(1).map((row) => row.firstElementChild!.textContent);
      const scrollTo = (top: number) => {
        scroller!.scrollTop = top;
        fireEvent.scroll(scroller!);
      };
      expect(screen.getByText('10000 documents')).toBeInTheDocument();
      expect(rowIds()[0]).toBe('d0');
      expect(rowIds().length).toBeLessThanOrEqual(FIRST_ROWS);

      scrollTo(5000 * 37);
      const middle = rowIds();
      expect(middle).toContain('d5000');
      expect(middle).toContain('d5008');
      expect(middle).not.toContain('d0');
      expect(middle.length).toBeLessThanOrEqual(40);
      const [firstShown] = screen.getAllByRole('row').slice(1);
      expect(Number(firstShown!.getAttribute('aria-rowindex'))).toBe(Number(middle[0]!.slice(1)) + 2);
      // The spacer before the shown rows stands for exactly the rows left out.
      const spacer = document.querySelector('tbody > tr[aria-hidden]') as HTMLElement;
      expect(spacer.style.height).toBe(`${Number(middle[0]!.slice(1)) * 37}px`);

      // A shown row still opens its own document and labels keep their tooltips.
      expect(screen.getAllByText('[Array(1)]').length).toBe(middle.length);
      fireEvent.click(screen.getByText('d5003'));
      expect(screen.getByLabelText(/Document ID/)).toHaveValue('d5003');
      fireEvent.click(screen.getByRole('button', { name: 'Cancel' }));

      scrollTo(10_000 * 37);
      expect(rowIds().at(-1)).toBe('d9999');
      expect(rowIds().length).toBeLessThanOrEqual(40);
    } finally {
      rects.mockRestore();
    }
  });

  it('offers no Duplicate without a handler', () => {
    renderTable({ onDuplicateDocument: undefined });
    expect(screen.queryByRole('button', { name: 'Duplicate' })).toBeNull();
  });

  it.each([
    ['shown', 150],
    ['still to come', 100],
  ])('a tooltip %s closes when a click on its label opens the edit dialog', (_state, rest) => {
    vi.useFakeTimers();
    try {
      renderTable();
      const label = screen.getByText('[Array(2)]');
      fireEvent.mouseEnter(label);
      act(() => vi.advanceTimersByTime(rest));
      fireEvent.pointerDown(label);
      fireEvent.click(label);
      act(() => vi.advanceTimersByTime(1000));
      expect(screen.getByRole('dialog', { name: 'Edit Document' })).toBeInTheDocument();
      expect(screen.queryByRole('tooltip')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });

  it('a click inside an open tooltip does not open the edit dialog', () => {
    vi.useFakeTimers();
    try {
      renderTable();
      fireEvent.mouseEnter(screen.getByText('[Array(2)]'));
      act(() => vi.advanceTimersByTime(150));
      fireEvent.click(screen.getByRole('tooltip'));
      expect(screen.queryByRole('dialog')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('rowWindow', () => {
  it.each<[string, number, number, number, { start: number; end: number } | undefined, { start: number; end: number }]>([
    ['no layout: the first rows', 10_000, 0, 0, undefined, { start: 0, end: FIRST_ROWS }],
    ['no layout keeps the current window', 10_000, 0, 0, { start: 300, end: 350 }, { start: 300, end: 350 }],
    ['few rows', 3, 0, 500, undefined, { start: 0, end: 3 }],
    ['top of the table', 10_000, 0, 370, undefined, { start: 0, end: 20 }],
    ['scrolled into the middle', 10_000, 3700, 4070, undefined, { start: 90, end: 120 }],
    ['within the current window nothing changes', 10_000, 3700, 4070, { start: 90, end: 140 }, { start: 90, end: 140 }],
    ['past the current window', 10_000, 3700, 4070, { start: 0, end: 100 }, { start: 90, end: 120 }],
    ['scrolled past the end', 10_000, 400_000, 400_370, undefined, { start: 9989, end: 10_000 }],
    ['table below the visible part', 10_000, -900, -530, undefined, { start: 0, end: 11 }],
    ['fewer rows than the current window reaches', 10, 0, 370, { start: 0, end: 50 }, { start: 0, end: 10 }],
  ])('%s', (_name, count, top, bottom, current, expected) => {
    expect(rowWindow(count, 37, top, bottom, current)).toEqual(expected);
  });
});
