// Records shared across the page's features and its shell. Each screen's property contract
// lives with the screen.
//
// Integers: every sidecar answer is read with `parseSidecarAnswer` (./json), so a Firestore
// integer outside Number's safe range arrives as a `bigint`; everywhere on the page a Firestore
// integer is `number | bigint`. Write such values with `stringifyJson`, never JSON.stringify
// (which throws on bigint).

/** Any Firestore value as the page receives and sends it (plain JSON, bigint for big integers). */
export type FirestoreValue = unknown;

/** A document's fields: field name to Firestore value, in the sidecar's member order. */
export type DocumentData = Record<string, FirestoreValue>;

// ---------------------------------------------------------------------------------------------
// Service client records

/** One top-level collection of a project; `id` and `name` are both the collection id. */
export interface ProjectCollection {
  id: string;
  name: string;
  /** Always 0: the page never counts documents for the project tree. */
  documentCount: number;
}

/** One project as the page lists it; the id "primary" stands for the sidecar's default project. */
export interface Project {
  id: string;
  name: string;
  collections: ProjectCollection[];
  /** Why the project's collections could not be listed; absent when the listing answered. */
  collectionsError?: string;
}

/** One Firestore document. An empty `documentId` given to `updateDocument` creates a new document. */
export interface DocumentRecord {
  documentId: string;
  data: DocumentData;
}

export interface QueryResult {
  documents: DocumentRecord[];
}

export interface CountResult {
  count: number | bigint;
}

/**
 * A service-account key file as the page holds it after parsing: every key stays as read;
 * the five named keys must be present (their values are not checked). At start-up the page
 * holds instead the four-field records the backend returns (no `type`), so values typed
 * `ServiceAccountJson` may be either form.
 */
export interface ServiceAccountJson {
  type?: unknown;
  project_id: string;
  private_key_id: unknown;
  private_key: unknown;
  client_email: unknown;
  [key: string]: unknown;
}

// ---------------------------------------------------------------------------------------------
// Firestore value forms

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
  /** Nested fields; read by the query builder's field chooser, never set by the schema functions. */
  subFields?: FieldDescriptor[];
}

/** The page always writes this form; {seconds, nanoseconds} is recognised on reading as well. */
export interface TimestampValue {
  _seconds: number;
  _nanoseconds: number;
}

export interface GeoPointValue {
  latitude: number;
  longitude: number;
}

/** A document reference: `_path` or `path`. */
export type ReferenceValue = { _path: string } | { path: string };

// ---------------------------------------------------------------------------------------------
// Queries

/** Menu order of the condition operators. */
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

export type QueryOperator = (typeof QUERY_OPERATORS)[number];

export interface QueryCondition {
  /** The field's dotted path; "" until a field is chosen. */
  field: string;
  operator: QueryOperator;
  /** "" for a new row; else a text, number, boolean or any parsed JSON value. */
  value: FirestoreValue;
}

export interface OrderBy {
  field: string;
  direction: 'asc' | 'desc';
}

/** Absent members stay out of the JSON; `limit` is absent exactly when the builder's limit is 0. */
export interface QueryOptions {
  conditions: QueryCondition[];
  orderBy?: OrderBy;
  limit?: number;
}

/** The body of a count request. */
export interface CountQueryBody {
  conditions: QueryCondition[];
}

/** Local-storage key prefix of a saved query: prefix + projectId + "_" + collectionId. */
export const QUERY_STORAGE_PREFIX = 'quorvanta_query_';

// ---------------------------------------------------------------------------------------------
// Export

/** The pseudo-field under which the document id is offered for export. */
export const DOCUMENT_ID_FIELD = 'Document ID';

export interface ExportOptions {
  format: 'csv' | 'json';
  /** Names in the order chosen; "Document ID" stands for the document id. */
  selectedFields: string[];
  /** null when "Use limit" is off or the box holds no positive number. */
  limit: number | null;
}

// ---------------------------------------------------------------------------------------------
// Authentication users

export interface AuthUserProviderInfo {
  providerId: string;
  [key: string]: unknown;
}

export interface AuthUserMetadata {
  creationTime: string;
  [key: string]: unknown;
}

/** A Firebase Authentication user as the sidecar returns it; unread members stay on the record. */
export interface AuthUser {
  uid: string;
  email?: string;
  emailVerified?: boolean;
  displayName?: string;
  phoneNumber?: string;
  photoURL?: string;
  disabled?: boolean;
  customClaims?: Record<string, unknown>;
  providerData?: AuthUserProviderInfo[];
  metadata: AuthUserMetadata;
  [key: string]: unknown;
}

export interface AuthUsersPage {
  users: AuthUser[];
  /** Absent on the last page. */
  nextPageToken?: string;
}

/** Only the members the user changed; null clears a text. */
export interface AuthUserUpdate {
  email?: string | null;
  emailVerified?: boolean;
  displayName?: string | null;
  phoneNumber?: string | null;
  photoURL?: string | null;
  disabled?: boolean;
  password?: string;
  customClaims?: unknown;
}

// ---------------------------------------------------------------------------------------------
// Selections

/** A collection chosen in the sidebar or the palette. */
export interface CollectionSelection {
  projectId: string;
  collectionId: string;
}
