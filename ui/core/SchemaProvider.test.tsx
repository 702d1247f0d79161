import { act, render, renderHook } from '@testing-library/react';
import type { ReactNode } from 'react';
import { describeFields } from './firestoreValues';
import { fieldsFromDocuments, lastFieldsFromDocuments, mergeFields, SchemaProvider, useSchema } from './SchemaProvider';
import type { FieldDescriptor } from './types';

const f = (name: string, type: FieldDescriptor['type']): FieldDescriptor => ({ name, type });
const wrapper = ({ children }: { children: ReactNode }) => <SchemaProvider>{children}</SchemaProvider>;

describe('mergeFields', () => {
  it.each<[string, FieldDescriptor[], FieldDescriptor[] | Record<string, unknown>, FieldDescriptor[]]>([
    ['a typed field replaces a null one in place', [f('a', 'null'), f('b', 'number')], [f('a', 'string')], [f('a', 'string'), f('b', 'number')]],
    ['null never overrides a type', [f('a', 'string')], [f('a', 'null')], [f('a', 'string')]],
    ['new fields are appended in input order', [f('a', 'string')], [f('c', 'map'), f('b', 'null')], [f('a', 'string'), f('c', 'map'), f('b', 'null')]],
    ['the last type wins', [], [f('a', 'null'), f('a', 'number'), f('a', 'string')], [f('a', 'string')]],
    ['a data object keeps listed types for null and equal values', [f('a', 'string'), f('b', 'number')], { b: null, a: 'x', c: [] }, [f('a', 'string'), f('b', 'number'), f('c', 'array')]],
    ['a data object retypes a changed value', [f('a', 'string')], { a: { _seconds: 1, _nanoseconds: 2 } }, [f('a', 'timestamp')]],
  ])('%s', (_name, current, input, expected) => {
    expect(mergeFields(current, input)).toEqual(expected);
  });
});

describe('fieldsFromDocuments', () => {
  it('keeps the first type other than null, in order of first appearance', () => {
    const docs = [{ a: null }, { a: 1, b: true }, { a: 'x', c: undefined }].map((data, i) => ({ documentId: `d${i}`, data }));
    expect(fieldsFromDocuments(docs)).toEqual([f('a', 'number'), f('b', 'boolean'), f('c', 'unknown')]);
    expect(mergeFields([], [f('a', 'null'), f('a', 'number'), f('a', 'string')])).toEqual([f('a', 'string')]);
  });
});

describe('lastFieldsFromDocuments', () => {
  const docs = (...data: (Record<string, unknown> | null)[]) =>
    data.map((d, i) => ({ documentId: `d${i}`, data: d as Record<string, unknown> }));
  // A query's answer is merged as the descriptors of every document in turn; the short list
  // must come to the same field list from any starting list.
  it.each<[string, FieldDescriptor[], ReturnType<typeof docs>]>([
    ['types change and the last one other than null wins', [], docs({ a: null }, { a: 1 }, { a: 'x' }, { a: null })],
    ['a field only ever null', [f('b', 'number')], docs({ a: null, b: null }, { a: null })],
    ['a listed type is replaced and changed back', [f('a', 'string'), f('b', 'map')], docs({ a: 1 }, { a: 'x', c: [] })],
    ['new fields in order of first appearance across documents', [f('z', 'string')], docs({ b: 1 }, { a: true, b: 2 }, { c: { path: 'x' }, a: false })],
    ['documents without data and absent values', [f('a', 'boolean')], docs(null, { a: undefined, n: { latitude: 1, longitude: 2 } }, null)],
    ['member names that are numbers or __proto__', [], [{ documentId: 'p', data: JSON.parse('{"b":1,"2":"x","__proto__":[1],"1":null}') }]],
  ])('%s', (_name, current, documents) => {
    const all = documents.filter((d) => d.data).flatMap((d) => describeFields(d.data));
    expect(mergeFields(current, lastFieldsFromDocuments(documents))).toEqual(mergeFields(current, all));
  });
});

describe('SchemaProvider', () => {
  it('keeps lists per project and collection and drops an emptied project', async () => {
    const { result } = renderHook(() => useSchema(), { wrapper });
    act(() => {
      result.current.updateCollectionFields('p', 'users', [f('a', 'string')]);
      result.current.updateCollectionFields('p', 'orders', [f('n', 'number')]);
      result.current.addFieldsToCollection('q', 'users', { z: 1 });
    });
    expect(result.current.getFieldNames('p', 'users')).toEqual(['a']);
    expect(result.current.getCollectionFields('q', 'users')).toEqual([f('z', 'number')]);
    await act(() => result.current.loadSchema('p', 'users', [{ documentId: 'x', data: { b: null } }]));
    expect(result.current.getCollectionFields('p', 'users')).toEqual([f('b', 'null')]);
    act(() => result.current.clearSchema('q', 'users'));
    expect(result.current.schemas).not.toHaveProperty('q');
    expect(result.current.getCollectionFields('q', 'users')).toEqual([]);
    await act(() => result.current.loadSchema('p', 'orders', undefined));
    expect(result.current.getCollectionFields('p', 'orders')).toEqual([]);
  });

  it('chains changes made in one go', () => {
    const { result } = renderHook(() => useSchema(), { wrapper });
    act(() => {
      result.current.clearSchema('p', 'c');
      result.current.addFieldsToCollection('p', 'c', [f('a', 'null')]);
      result.current.addFieldsToCollection('p', 'c', [f('a', 'number'), f('b', 'string')]);
    });
    expect(result.current.getCollectionFields('p', 'c')).toEqual([f('a', 'number'), f('b', 'string')]);
  });

  it('refuses use outside the provider', () => {
    const Probe = () => {
      useSchema();
      return null;
    };
    vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(() => render(<Probe />)).toThrow('useSchema must be used within a SchemaProvider');
    vi.restoreAllMocks();
  });
});
