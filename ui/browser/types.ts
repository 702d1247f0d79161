// Local copies of the shared page types until ../core/types.ts lands; switch the imports then.
export type ValueType =
  | 'null'
  | 'unknown'
  | 'string'
  | 'number'
  | 'boolean'
  | 'timestamp'
  | 'array'
  | 'map'
  | 'geopoint'
  | 'reference';

export interface FieldDescriptor {
  name: string;
  type: ValueType;
  subFields?: FieldDescriptor[];
}

export interface DocumentRecord {
  documentId: string;
  data: Record<string, unknown>;
}

export interface QueryCondition {
  field: string;
  operator: string;
  value: unknown;
}

export interface OrderBy {
  field: string;
  direction: 'asc' | 'desc';
}

export interface QueryOptions {
  conditions: QueryCondition[];
  orderBy?: OrderBy;
  limit?: number;
}

export interface ExportOptions {
  format: 'csv' | 'json';
  selectedFields: string[];
  limit: number | null;
}
