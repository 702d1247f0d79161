import { fireEvent, render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { FieldDescriptor, QueryOptions, ValueType } from '../core/types';
import { ConditionValueInput, flattenFields, QUERY_OPERATORS, QueryBuilder } from './QueryBuilder';

const fields: FieldDescriptor[] = [
  { name: 'name', type: 'string' },
  { name: 'age', type: 'number' },
  { name: 'active', type: 'boolean' },
  { name: 'createdAt', type: 'timestamp' },
  { name: 'address', type: 'map', subFields: [{ name: 'city', type: 'string' }, { name: 'geo', type: 'map', subFields: [{ name: 'lat', type: 'number' }] }] },
];

describe('flattenFields', () => {
  it('walks depth first with each parent before its children', () => {
    expect(flattenFields(fields).map((option) => `${option.displayPath}:${option.field.type}`)).toEqual([
      'name:string',
      'age:number',
      'active:boolean',
      'createdAt:timestamp',
      'address:map',
      'address.city:string',
      'address.geo:map',
      'address.geo.lat:number',
    ]);
  });

  it('gives nothing for an empty list', () => {
    expect(flattenFields([])).toEqual([]);
  });
});

describe('QUERY_OPERATORS', () => {
  it('lists the ten operators in menu order', () => {
    expect(QUERY_OPERATORS).toEqual(['==', '!=', '<', '<=', '>', '>=', 'array-contains', 'in', 'not-in', 'array-contains-any']);
  });
});

function ValueHarness({ fieldType, operator, initial = '' }: { fieldType: ValueType; operator: string; initial?: unknown }) {
  const [value, setValue] = useState<unknown>(initial);
  return (
    <>
      <ConditionValueInput value={value} fieldType={fieldType} operator={operator} onChange={setValue} />
      <output data-testid="value">{typeof value === 'bigint' ? `${value}n` : JSON.stringify(value)}</output>
    </>
  );
}

describe('ConditionValueInput', () => {
  it.each<[string, ValueType, string, string, string]>([
    ['array box parses a JSON list', 'string', 'in', '[1, 2]', '[1,2]'],
    ['array box takes a lone number', 'number', 'not-in', '5', '5'],
    ['array box keeps invalid text', 'boolean', 'array-contains-any', '[1,', '"[1,"'],
    ['text input', 'string', '==', 'abc', '"abc"'],
    ['unknown kind is a text input', 'map', '==', '{"a":1}', '"{\\"a\\":1}"'],
    ['number input', 'number', '>', '42.5', '42.5'],
    ['number input keeps a big integer exact', 'number', '==', '9007199254740993', '9007199254740993n'],
    ['timestamp input hands on its text', 'timestamp', '<', '2024-03-05T10:30', '"2024-03-05T10:30"'],
  ])('%s', async (_name, fieldType, operator, typed, expected) => {
    render(<ValueHarness fieldType={fieldType} operator={operator} />);
    const box = screen.getByLabelText('Condition value');
    fireEvent.change(box, { target: { value: typed } });
    expect(screen.getByTestId('value').textContent).toBe(expected);
  });

  it('shows a list taken from the array box again as compact JSON', () => {
    render(<ValueHarness fieldType="string" operator="in" />);
    const box = screen.getByLabelText('Condition value');
    fireEvent.change(box, { target: { value: '[ "a",  "b" ]' } });
    expect(box).toHaveValue('["a","b"]');
  });

  it.each([
    ['true', 'true'],
    ['false', 'false'],
    ['', 'false'],
  ])('boolean choice %j hands on %s', (choice, expected) => {
    render(<ValueHarness fieldType="boolean" operator="==" initial={true} />);
    fireEvent.change(screen.getByLabelText('Condition value'), { target: { value: choice } });
    expect(screen.getByTestId('value').textContent).toBe(expected);
  });

  it('an emptied number box hands on the empty text', () => {
    render(<ValueHarness fieldType="number" operator="==" initial={3} />);
    fireEvent.change(screen.getByLabelText('Condition value'), { target: { value: '' } });
    expect(screen.getByTestId('value').textContent).toBe('""');
  });
});

function renderBuilder(props: Partial<Parameters<typeof QueryBuilder>[0]> = {}) {
  const onQueryChange = vi.fn<(options: QueryOptions) => void>();
  const onCountQuery = vi.fn();
  const onExport = vi.fn();
  const all = { projectId: 'p1', collectionId: 'users', fields, onQueryChange, onCountQuery, onExport, ...props };
  const view = render(<QueryBuilder {...all} />);
  return { ...view, onQueryChange, onCountQuery, onExport };
}

const key = (k: string, init: KeyboardEventInit = {}) => fireEvent.keyDown(window, { key: k, ...init });

describe('QueryBuilder', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it('starts from the initial query, runs it and saves it compactly in fixed member order', () => {
    const initial: QueryOptions = {
      limit: 10,
      orderBy: { direction: 'desc', field: 'age' },
      conditions: [{ value: 'Ann', operator: '==', field: 'name' } as never],
    };
    const { onQueryChange } = renderBuilder({ initialQueryOptions: initial });
    expect(screen.getByRole('button', { name: /Run/ })).toBeDisabled();
    key('Enter', { metaKey: true });
    const expected = { conditions: [{ field: 'name', operator: '==', value: 'Ann' }], orderBy: { field: 'age', direction: 'desc' }, limit: 10 };
    expect(onQueryChange).toHaveBeenCalledWith(expected);
    expect(localStorage.getItem('quorvanta_query_p1_users')).toBe(
      '{"conditions":[{"field":"name","operator":"==","value":"Ann"}],"orderBy":{"field":"age","direction":"desc"},"limit":10}',
    );
  });

  it.each([
    ['0 sends no limit', '0', undefined],
    ['an empty box gives 50', '', 50],
    ['a negative number is taken', '-3', -3],
    ['a fraction is taken', '2.5', 2.5],
  ])('limit: %s', (_name, typed, limit) => {
    const { onQueryChange } = renderBuilder();
    const box = screen.getByLabelText('Limit');
    fireEvent.change(box, { target: { value: typed } });
    if (typed === '') expect(box).toHaveValue(50);
    fireEvent.click(screen.getByRole('button', { name: /Run/ }));
    const sent = onQueryChange.mock.calls[0]![0] as QueryOptions;
    expect('limit' in sent).toBe(limit !== undefined);
    expect(sent.limit).toBe(limit);
  });

  it('starts with limit 50 when the initial query has limit 0 or none', () => {
    renderBuilder({ initialQueryOptions: { conditions: [], limit: 0 } });
    expect(screen.getByLabelText('Limit')).toHaveValue(50);
  });

  it('refresh and count never save; count sends the conditions only and keeps Run as it was', () => {
    const { onQueryChange, onCountQuery } = renderBuilder({ initialQueryOptions: { conditions: [{ field: 'age', operator: '>', value: 3 }], limit: 5 } });
    key('r', { ctrlKey: true });
    expect(onQueryChange).toHaveBeenCalledWith({ conditions: [{ field: 'age', operator: '>', value: 3 }], limit: 5 });
    key('Enter', { ctrlKey: true, shiftKey: true });
    expect(onCountQuery).toHaveBeenCalledWith({ conditions: [{ field: 'age', operator: '>', value: 3 }] });
    expect(onQueryChange).toHaveBeenCalledTimes(1);
    expect(localStorage.length).toBe(0);
    expect(screen.getByRole('button', { name: /Run/ })).toBeDisabled();
  });

  it('ignores shortcuts without Command or Control, and Shift with R or F', () => {
    const { onQueryChange } = renderBuilder();
    key('r');
    key('R', { metaKey: true, shiftKey: true });
    key('F', { metaKey: true, shiftKey: true });
    expect(onQueryChange).not.toHaveBeenCalled();
    expect(screen.getByText('No filters applied')).toBeInTheDocument();
  });

  it('prevents the web view default of matching shortcuts', () => {
    renderBuilder();
    const event = new KeyboardEvent('keydown', { key: 'r', metaKey: true, cancelable: true });
    window.dispatchEvent(event);
    expect(event.defaultPrevented).toBe(true);
  });

  it('adds a condition with Control+F, focuses its field box, and does nothing without fields', () => {
    renderBuilder();
    key('f', { ctrlKey: true });
    const box = screen.getByPlaceholderText('Search fields...');
    expect(box).toHaveFocus();
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    expect(screen.getByRole('button', { name: /Run/ })).toBeEnabled();
  });

  it('does not add a condition while the field list is empty', () => {
    renderBuilder({ fields: [] });
    fireEvent.click(screen.getByRole('button', { name: /Add/ }));
    expect(screen.getByText('No filters applied')).toBeInTheDocument();
  });

  it('sends and saves a timestamp condition as a timestamp, and shows it again in the picker', () => {
    const before = process.env.TZ;
    process.env.TZ = 'UTC';
    try {
      const { onQueryChange, unmount } = renderBuilder({
        initialQueryOptions: { conditions: [{ field: 'createdAt', operator: '>=', value: '2024-03-05T10:30' }], limit: 50 },
      });
      key('Enter', { metaKey: true });
      const sent = onQueryChange.mock.calls[0]![0];
      expect(sent.conditions[0]!.value).toEqual({ _seconds: 1709634600, _nanoseconds: 0 });
      const saved = localStorage.getItem('quorvanta_query_p1_users')!;
      expect(JSON.parse(saved)).toEqual(sent);
      unmount();

      // Reopened before the collection's fields are known, the value is still a timestamp.
      const again = renderBuilder({ fields: [], initialQueryOptions: JSON.parse(saved) as QueryOptions });
      expect(screen.getByLabelText('Condition value')).toHaveValue('2024-03-05T10:30');
      key('Enter', { metaKey: true });
      expect(again.onQueryChange).toHaveBeenLastCalledWith(sent);
    } finally {
      process.env.TZ = before;
    }
  });

  it('does not call onQueryChange when the saved query cannot be written, and stays dirty', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('quota');
    });
    const { onQueryChange } = renderBuilder();
    fireEvent.change(screen.getByLabelText('Limit'), { target: { value: '7' } });
    fireEvent.click(screen.getByRole('button', { name: /Run/ }));
    expect(onQueryChange).not.toHaveBeenCalled();
    expect(screen.getByRole('button', { name: /Run/ })).toBeEnabled();
  });

  it('writes nothing without a project or collection id but still runs', () => {
    const { onQueryChange } = renderBuilder({ projectId: '' });
    key('Enter', { metaKey: true });
    expect(onQueryChange).toHaveBeenCalled();
    expect(localStorage.length).toBe(0);
  });

  it('orders by a field, changes direction and removes the ordering', () => {
    const { onQueryChange } = renderBuilder();
    fireEvent.change(screen.getByLabelText('Order by'), { target: { value: 'age' } });
    fireEvent.change(screen.getByLabelText('Direction'), { target: { value: 'desc' } });
    key('r', { metaKey: true });
    expect(onQueryChange).toHaveBeenLastCalledWith({ conditions: [], orderBy: { field: 'age', direction: 'desc' }, limit: 50 });
    fireEvent.click(screen.getByRole('button', { name: 'Remove order by' }));
    key('r', { metaKey: true });
    expect(onQueryChange).toHaveBeenLastCalledWith({ conditions: [], limit: 50 });
  });

  it('re-initialises from a new initial query and focuses the last restored row', () => {
    const { rerender, onQueryChange, onCountQuery, onExport } = renderBuilder();
    rerender(
      <QueryBuilder
        projectId="p1"
        collectionId="users"
        fields={fields}
        onQueryChange={onQueryChange}
        onCountQuery={onCountQuery}
        onExport={onExport}
        initialQueryOptions={{ conditions: [{ field: 'name', operator: '==', value: 'a' }, { field: 'age', operator: '<', value: 2 }], limit: 50 }}
      />,
    );
    const boxes = screen.getAllByPlaceholderText('Search fields...');
    expect(boxes.map((box) => (box as HTMLInputElement).value)).toEqual(['name', 'age']);
    expect(boxes[1]).toHaveFocus();
  });

  it('hides Count and Export without their handlers', () => {
    renderBuilder({ onCountQuery: undefined, onExport: undefined });
    expect(screen.queryByRole('button', { name: /Count/ })).toBeNull();
    expect(screen.queryByRole('button', { name: 'Export' })).toBeNull();
    key('Enter', { metaKey: true, shiftKey: true });
  });

  it('opens the export dialog with Document ID first and hands its options on', () => {
    const { onExport } = renderBuilder({ initialQueryOptions: { conditions: [{ field: 'tags', operator: 'in', value: ['a', 'b'] }], limit: 50 } });
    fireEvent.click(screen.getByRole('button', { name: 'Export' }));
    const dialog = screen.getByRole('dialog', { name: 'Export Data' });
    expect(within(dialog).getByText('Applied Filters').parentElement!.textContent).toContain('tags in a,b');
    expect(within(dialog).getAllByRole('checkbox').map((box) => box.id).filter(Boolean)).toEqual([
      'field-Document ID',
      'field-name',
      'field-age',
      'field-active',
      'field-createdAt',
      'field-address',
    ]);
    fireEvent.click(within(dialog).getByRole('button', { name: 'Export' }));
    expect(onExport).toHaveBeenCalledWith({
      format: 'csv',
      selectedFields: ['Document ID', 'name', 'age', 'active', 'createdAt', 'address'],
      limit: 1000,
    });
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});

describe('FieldCombobox through a condition row', () => {
  const initial: QueryOptions = { conditions: [{ field: 'age', operator: '==', value: '' }], limit: 50 };
  async function openRow() {
    const user = userEvent.setup();
    const props = renderBuilder({ initialQueryOptions: initial });
    const box = screen.getByPlaceholderText('Search fields...') as HTMLInputElement;
    return { user, box, ...props };
  }

  it('filters case-insensitively, moves with the arrows and chooses with Enter', async () => {
    const { user, box, onQueryChange } = await openRow();
    await user.clear(box);
    await user.type(box, 'CIT');
    expect(within(screen.getByRole('listbox')).getAllByRole('option').map((option) => option.textContent)).toEqual(['address.city(string)']);
    await user.keyboard('{Enter}');
    expect(box.value).toBe('address.city');
    expect(screen.queryByRole('listbox')).toBeNull();
    key('Enter', { metaKey: true });
    expect(onQueryChange.mock.calls[0]![0].conditions[0].field).toBe('address.city');
  });

  it('keeps its list open when the box loses focus, and typing alone does not change the condition', async () => {
    const { user, box, onQueryChange } = await openRow();
    await user.clear(box);
    await user.type(box, 'name');
    await user.click(screen.getByLabelText('Limit'));
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    key('r', { metaKey: true });
    expect(onQueryChange.mock.calls[0]![0].conditions[0].field).toBe('age');
    await user.click(box);
    await user.keyboard('{Escape}');
    expect(screen.queryByRole('listbox')).toBeNull();
  });

  it('highlights with the arrows within the shown entries', async () => {
    const { user, box } = await openRow();
    await user.click(box);
    const highlighted = () => within(screen.getByRole('listbox')).getAllByRole('option').findIndex((option) => option.getAttribute('aria-selected') === 'true');
    expect(highlighted()).toBe(1);
    await user.keyboard('{ArrowUp}{ArrowUp}{ArrowUp}');
    expect(highlighted()).toBe(0);
    for (let i = 0; i < 12; i += 1) await user.keyboard('{ArrowDown}');
    expect(highlighted()).toBe(7);
  });

  it('shows no list when nothing matches, and Enter then changes nothing', async () => {
    const { user, box } = await openRow();
    await user.clear(box);
    await user.type(box, 'zzz');
    expect(screen.queryByRole('listbox')).toBeNull();
    await user.keyboard('{ArrowDown}{Enter}');
    expect(box.value).toBe('zzz');
  });

  it('a new field list resets the typed text to the condition field and closes the list', async () => {
    const { user, box, rerender, onQueryChange } = await openRow();
    await user.clear(box);
    await user.type(box, 'na');
    rerender(
      <QueryBuilder
        projectId="p1"
        collectionId="users"
        fields={[...fields, { name: 'extra', type: 'string' }]}
        onQueryChange={onQueryChange}
        initialQueryOptions={initial}
      />,
    );
    expect(box.value).toBe('age');
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});
