import type { ExportOptions, FieldDescriptor, QueryCondition, QueryOptions } from './types';

export const QUERY_OPERATORS = [
  '==',
  '!=',
  '<',
  '<=',
  '>',
  '>=',
  'array-contains',
  'in',
  'not-in',
  'array-contains-any',
] as const;

export const QUERY_STORAGE_PREFIX = 'quorvanta_query_';

export interface QueryBuilderProps {
  projectId: string;
  collectionId: string;
  fields: FieldDescriptor[];
  initialQueryOptions?: QueryOptions;
  onQueryChange: (options: QueryOptions) => void;
  onCountQuery?: (body: { conditions: QueryCondition[] }) => void;
  onExport?: (options: ExportOptions) => void;
}

export function QueryBuilder(_props: QueryBuilderProps) {
  return <div>Filter by</div>;
}
