import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { describeField, inferValueType } from './firestoreValues';
import type { DocumentRecord, FieldDescriptor } from './types';

/** Project id → collection id → the collection's fields in order of first appearance. */
export type SchemaStore = Record<string, Record<string, FieldDescriptor[]>>;

export interface SchemaContextValue {
  schemas: SchemaStore;
  getCollectionFields: (projectId: string, collectionId: string) => FieldDescriptor[];
  updateCollectionFields: (projectId: string, collectionId: string, fields: FieldDescriptor[]) => void;
  addFieldsToCollection: (
    projectId: string,
    collectionId: string,
    input: FieldDescriptor[] | Record<string, unknown>,
  ) => void;
  getFieldNames: (projectId: string, collectionId: string) => string[];
  loadSchema: (projectId: string, collectionId: string, documents?: DocumentRecord[] | null) => Promise<void>;
  clearSchema: (projectId: string, collectionId: string) => void;
}

const SchemaContext = createContext<SchemaContextValue | null>(null);

const EMPTY: FieldDescriptor[] = [];

function fieldsOf(store: SchemaStore, projectId: string, collectionId: string): FieldDescriptor[] {
  const project = Object.prototype.hasOwnProperty.call(store, projectId) ? store[projectId] : undefined;
  if (!project || !Object.prototype.hasOwnProperty.call(project, collectionId)) return EMPTY;
  return project[collectionId];
}

function withFields(store: SchemaStore, projectId: string, collectionId: string, fields: FieldDescriptor[]): SchemaStore {
  return { ...store, [projectId]: { ...(store[projectId] ?? {}), [collectionId]: fields } };
}

/**
 * Merges new descriptors (or a document's data) into a field list: fields keep the place
 * where they first appeared, and take the last type other than "null" the input gives.
 */
export function mergeFields(
  current: FieldDescriptor[],
  input: FieldDescriptor[] | Record<string, unknown>,
): FieldDescriptor[] {
  const list = [...current];
  const position = new Map(list.map((field, i) => [field.name, i]));
  const descriptors = Array.isArray(input)
    ? input
    : Object.entries(input).map(([name, value]) => {
        const i = position.get(name);
        if (i !== undefined) {
          const listed = list[i];
          if (value === null || value === undefined || inferValueType(value) === listed.type) return listed;
        }
        return describeField(name, value);
      });
  for (const descriptor of descriptors) {
    const i = position.get(descriptor.name);
    if (i === undefined) {
      position.set(descriptor.name, list.length);
      list.push(descriptor);
    } else if (descriptor.type !== 'null' && descriptor.type !== list[i].type) {
      list[i] = descriptor;
    }
  }
  return list;
}

const hasOwn = (object: object, name: string) => Object.prototype.hasOwnProperty.call(object, name);

// The two walks below visit every value of every document, hundreds of thousands for a large
// answer, so they go by `for...in` (which allocates nothing per document, unlike
// Object.entries; the own members come first and in Object.entries' order) and work out a
// value's type only where it can decide the outcome.

/** The fields of a set of documents, each with the first type other than "null" it shows. */
export function fieldsFromDocuments(documents: DocumentRecord[]): FieldDescriptor[] {
  const found = new Map<string, FieldDescriptor>();
  for (const document of documents) {
    const data = document.data;
    if (!data) continue;
    for (const name in data) {
      if (!hasOwn(data, name)) continue;
      const known = found.get(name);
      if (known && known.type !== 'null') continue;
      const value = data[name];
      if (!known) {
        found.set(name, describeField(name, value));
      } else if (value !== null && value !== undefined) {
        found.set(name, describeField(name, value));
      }
    }
  }
  return [...found.values()];
}

/**
 * The descriptors of every document's data, one document after the other, as
 * `addFieldsToCollection` would take them, boiled down to what merging them comes to: each
 * field once, in order of first appearance, with the type of its last value other than null
 * ("null" when it has no other). Merging this list gives the same field list as merging all
 * the descriptors, without a descriptor per value.
 */
export function lastFieldsFromDocuments(documents: DocumentRecord[]): FieldDescriptor[] {
  const position = new Map<string, number>();
  const names: string[] = [];
  const lastValues: unknown[] = [];
  for (const document of documents) {
    const data = document.data;
    if (!data) continue;
    for (const name in data) {
      if (!hasOwn(data, name)) continue;
      let i = position.get(name);
      if (i === undefined) {
        i = names.length;
        position.set(name, i);
        names.push(name);
        lastValues.push(null);
      }
      const value = data[name];
      if (value !== null) lastValues[i] = value;
    }
  }
  return names.map((name, i) => describeField(name, lastValues[i]));
}

export function SchemaProvider({ children }: { children: ReactNode }) {
  const [schemas, setSchemas] = useState<SchemaStore>({});

  const getCollectionFields = useCallback(
    (projectId: string, collectionId: string) => fieldsOf(schemas, projectId, collectionId),
    [schemas],
  );

  const getFieldNames = useCallback(
    (projectId: string, collectionId: string) => fieldsOf(schemas, projectId, collectionId).map((f) => f.name),
    [schemas],
  );

  const updateCollectionFields = useCallback((projectId: string, collectionId: string, fields: FieldDescriptor[]) => {
    setSchemas((store) => withFields(store, projectId, collectionId, fields));
  }, []);

  const addFieldsToCollection = useCallback(
    (projectId: string, collectionId: string, input: FieldDescriptor[] | Record<string, unknown>) => {
      setSchemas((store) =>
        withFields(store, projectId, collectionId, mergeFields(fieldsOf(store, projectId, collectionId), input)),
      );
    },
    [],
  );

  const loadSchema = useCallback(
    async (projectId: string, collectionId: string, documents?: DocumentRecord[] | null) => {
      let fields: FieldDescriptor[];
      try {
        fields = documents ? fieldsFromDocuments(documents) : [];
      } catch (error) {
        console.error('Error loading schema:', error);
        fields = [];
      }
      updateCollectionFields(projectId, collectionId, fields);
    },
    [updateCollectionFields],
  );

  const clearSchema = useCallback((projectId: string, collectionId: string) => {
    setSchemas((store) => {
      const project = store[projectId];
      if (!project || !Object.prototype.hasOwnProperty.call(project, collectionId)) return store;
      const rest = { ...project };
      delete rest[collectionId];
      const next = { ...store };
      if (Object.keys(rest).length === 0) delete next[projectId];
      else next[projectId] = rest;
      return next;
    });
  }, []);

  const value = useMemo<SchemaContextValue>(
    () => ({
      schemas,
      getCollectionFields,
      updateCollectionFields,
      addFieldsToCollection,
      getFieldNames,
      loadSchema,
      clearSchema,
    }),
    [schemas, getCollectionFields, updateCollectionFields, addFieldsToCollection, getFieldNames, loadSchema, clearSchema],
  );

  return <SchemaContext.Provider value={value}>{children}</SchemaContext.Provider>;
}

export function useSchema(): SchemaContextValue {
  const value = useContext(SchemaContext);
  if (!value) throw new Error('useSchema must be used within a SchemaProvider');
  return value;
}
