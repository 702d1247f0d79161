import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { XCircleIcon } from '@heroicons/react/24/outline';
import { DocumentDialog, type SaveOptions } from '../browser/DocumentDialog';
import { DocumentTable } from '../browser/DocumentTable';
import { exportDocuments } from '../browser/exportWriter';
import { QueryBuilder } from '../browser/QueryBuilder';
import { CollectionPalette } from '../projects/CollectionPalette';
import { ProjectSidebar } from '../projects/ProjectSidebar';
import { AuthUsersView } from '../users/AuthUsersView';
import { useAuth } from '../core/AuthProvider';
import { describeFields } from '../core/firestoreValues';
import { parseJson } from '../core/json';
import { lastFieldsFromDocuments, useSchema } from '../core/SchemaProvider';
import { DocumentChangedError, DocumentExistsError, failureMessage, serviceClient } from '../core/serviceClient';
import { shortcutLabel } from '../core/shortcutLabels';
import {
  QUERY_OPERATORS,
  QUERY_STORAGE_PREFIX,
  type CollectionSelection,
  type CountQueryBody,
  type DocumentRecord,
  type ExportOptions,
  type FieldDescriptor,
  type Project,
  type QueryCondition,
  type QueryOptions,
} from '../core/types';

// The child screens' property contracts live with each screen. A failure of a handler here
// ends in the collection view's red banner (unless the user has moved to another view
// meanwhile). Every handler resolves after a failure except the two that save a document,
// `onUpdateDocument` and the duplicate dialog's `onSave`: they also reject with the failure,
// so the dialog can stay open with the user's edits and show it (a taken id for a copy is not
// put in the banner: the dialog asks about it). Whoever awaits those two must catch.

/** The documents last loaded for the selected collection, in the sidecar's order. */
export interface CollectionResult {
  documents: DocumentRecord[];
}

const DEFAULT_LIMIT = 50;
const defaultQuery = (): QueryOptions => ({ conditions: [], limit: DEFAULT_LIMIT });
const NO_FIELDS: FieldDescriptor[] = [];
const PALETTE_KEYS = { key: 'P' };

function isCondition(value: unknown): value is QueryCondition {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const c = value as Record<string, unknown>;
  return typeof c.field === 'string' && (QUERY_OPERATORS as readonly unknown[]).includes(c.operator) && 'value' in c;
}

function isOrderBy(value: unknown): boolean {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const o = value as Record<string, unknown>;
  return typeof o.field === 'string' && (o.direction === 'asc' || o.direction === 'desc');
}

/**
 * The collection's saved query, or the default one. An entry the query builder could not
 * have written (wrong shape as well as text that is not JSON) is treated as unreadable, so
 * that it can never reach the builder or the sidecar.
 */
export function readSavedQuery(projectId: string, collectionId: string): QueryOptions {
  try {
    const text = localStorage.getItem(`${QUERY_STORAGE_PREFIX}${projectId}_${collectionId}`);
    if (!text) return defaultQuery();
    const saved = parseJson(text);
    if (saved === null || typeof saved !== 'object' || Array.isArray(saved)) {
      throw new Error('Saved query is not an object');
    }
    const { conditions, orderBy, limit } = saved as Record<string, unknown>;
    if (conditions !== undefined && !(Array.isArray(conditions) && conditions.every(isCondition))) {
      throw new Error('Saved query has malformed conditions');
    }
    if (orderBy !== undefined && orderBy !== null && !isOrderBy(orderBy)) {
      throw new Error('Saved query has a malformed ordering');
    }
    if (limit !== undefined && limit !== null && typeof limit !== 'number') {
      throw new Error('Saved query has a limit that is not a number');
    }
    const query: QueryOptions = { conditions: (conditions as QueryCondition[] | undefined) ?? [] };
    if (orderBy !== undefined && orderBy !== null) query.orderBy = orderBy as QueryOptions['orderBy'];
    query.limit = (limit as number | null | undefined) || DEFAULT_LIMIT;
    return query;
  } catch (error) {
    console.error('Failed to parse saved query, using defaults:', error);
    return defaultQuery();
  }
}

function ErrorBanner({ message }: { message: string }) {
  return (
    <div role="alert" className="flex items-start gap-3 rounded-md border-l-4 border-red-500 bg-red-50 p-4">
      <XCircleIcon className="h-5 w-5 flex-shrink-0 text-red-500" aria-hidden="true" />
      <p className="text-sm text-red-800">{message}</p>
    </div>
  );
}

function CountView({ count }: { count: number | bigint }) {
  return (
    <div className="flex h-full flex-col items-center justify-center py-16 text-center">
      <h3 className="text-lg font-medium text-gray-900">Document Count</h3>
      <p className="mt-2 text-7xl font-extrabold text-blue-600">{String(count)}</p>
      <p className="mt-2 text-sm text-gray-500">Documents match the current filters.</p>
    </div>
  );
}

/** One opening of a collection: the selection, and the number of the view it was opened as. */
interface OpenedCollection {
  selection: CollectionSelection;
  view: number;
}

interface DuplicateRequest {
  document: DocumentRecord;
  openedFor: OpenedCollection;
  /** Numbers each opening, so that a creation answering late closes only its own dialog. */
  opening: number;
}

const NOTHING_TO_EXPORT_AFTER_COUNT =
  'Nothing was exported: a count loads no documents. Run the query to load them, then export.';

export function Dashboard() {
  const { addServiceAccount } = useAuth();
  const { getCollectionFields, addFieldsToCollection, loadSchema, clearSchema } = useSchema();

  const [openedCollection, setOpenedCollection] = useState<OpenedCollection | null>(null);
  const selectedCollection = openedCollection?.selection ?? null;
  const [initialQueryOptions, setInitialQueryOptions] = useState<QueryOptions | undefined>(undefined);
  const [queryResult, setQueryResultState] = useState<CollectionResult | null>(null);
  const [countValue, setCountValue] = useState<number | bigint | null>(null);
  const [isQueryLoading, setIsQueryLoading] = useState(false);
  const [errorMessage, setErrorMessage] = useState<string | null>(null);
  const [showAuthUsers, setShowAuthUsers] = useState(false);
  const [authUsersProjectId, setAuthUsersProjectId] = useState<string | null>(null);
  const [duplicating, setDuplicating] = useState<DuplicateRequest | null>(null);
  const [paletteProjects, setPaletteProjects] = useState<Project[]>([]);
  const [isPaletteOpen, setIsPaletteOpen] = useState(false);

  // Handlers run across awaits, so they read the selection and the rows as they are now,
  // not as a render's closure saw them.
  const selectedRef = useRef<CollectionSelection | null>(null);
  const queryResultRef = useRef<CollectionResult | null>(null);
  // Bumped whenever the main area moves to another selection (or the users view). An answer
  // that comes back under an older value belongs to a view the user has left and is dropped,
  // so it can never show or be edited as the current collection's data.
  const viewRef = useRef(0);
  // Bumped by every load, query and count. Only the one the user started last may write the
  // main area (rows, count, banner, loading flag), so an earlier query that answers after a
  // count can neither hold rows behind the count view nor hand them to Export.
  const actionRef = useRef(0);
  const duplicateOpenings = useRef(0);

  const setQueryResult = useCallback((next: CollectionResult | null | ((r: CollectionResult | null) => CollectionResult | null)) => {
    const value = typeof next === 'function' ? next(queryResultRef.current) : next;
    queryResultRef.current = value;
    setQueryResultState(value);
  }, []);

  const current = () => {
    const selection = selectedRef.current;
    const view = viewRef.current;
    return { selection, isStale: () => viewRef.current !== view };
  };

  const startAction = () => {
    const view = viewRef.current;
    const action = ++actionRef.current;
    return () => viewRef.current !== view || actionRef.current !== action;
  };

  const handleCollectionSelect = useCallback(
    async (selection: CollectionSelection) => {
      const view = ++viewRef.current;
      const isStale = startAction();
      const { projectId, collectionId } = selection;
      setDuplicating(null);
      setQueryResult(null);
      setErrorMessage(null);
      setCountValue(null);
      setShowAuthUsers(false);
      setInitialQueryOptions(undefined);
      setIsQueryLoading(true);
      clearSchema(projectId, collectionId);
      selectedRef.current = selection;
      // A new view also means a new table, so an edit dialog open on the old rows is gone.
      setOpenedCollection({ selection, view });
      const query = readSavedQuery(projectId, collectionId);
      setInitialQueryOptions(query);
      try {
        const result = await serviceClient.queryCollection(projectId, collectionId, query);
        if (isStale()) return;
        await loadSchema(projectId, collectionId, result.documents);
        if (isStale()) return;
        setQueryResult({ documents: result.documents });
      } catch (error) {
        if (isStale()) return;
        console.error('Error loading collection:', error);
        setErrorMessage(failureMessage(error) || 'Failed to load collection');
        setQueryResult(null);
      } finally {
        if (!isStale()) setIsQueryLoading(false);
      }
    },
    [clearSchema, loadSchema, setQueryResult],
  );

  const handleQueryChange = useCallback(
    async (options: QueryOptions) => {
      const { selection } = current();
      if (!selection) return;
      const isStale = startAction();
      const { projectId, collectionId } = selection;
      setIsQueryLoading(true);
      setErrorMessage(null);
      setCountValue(null);
      try {
        const result = await serviceClient.queryCollection(projectId, collectionId, options);
        if (isStale()) return;
        // The same field list as merging describeFields of every document in turn, without
        // building a descriptor for each of the answer's values.
        const descriptors = lastFieldsFromDocuments(result.documents);
        addFieldsToCollection(projectId, collectionId, descriptors);
        setQueryResult({ documents: result.documents });
      } catch (error) {
        if (isStale()) return;
        setErrorMessage(failureMessage(error) || 'An error occurred while querying the collection');
        setQueryResult(null);
      } finally {
        if (!isStale()) setIsQueryLoading(false);
      }
    },
    [addFieldsToCollection, setQueryResult],
  );

  const handleCountQuery = useCallback(
    async (body: CountQueryBody) => {
      const { selection } = current();
      if (!selection) return;
      const isStale = startAction();
      setIsQueryLoading(true);
      setErrorMessage(null);
      setQueryResult(null);
      setCountValue(null);
      try {
        const answer = await serviceClient.countCollection(selection.projectId, selection.collectionId, body);
        if (isStale()) return;
        setCountValue(answer.count);
      } catch (error) {
        if (isStale()) return;
        setErrorMessage(failureMessage(error) || 'An error occurred while counting documents');
        setCountValue(null);
      } finally {
        if (!isStale()) setIsQueryLoading(false);
      }
    },
    [setQueryResult],
  );

  // What a dialog saves, creates or deletes goes to the collection it was opened for, never to
  // the selection of the moment; its follow-up on the screen happens only while that opening
  // is still shown.
  const documentHandlers = useCallback(
    ({ selection, view }: OpenedCollection) => {
      const { projectId, collectionId } = selection;
      const isStale = () => viewRef.current !== view;

      // The row of a document shows it as stored (or goes when it is stored no more), so that
      // what the user sees, and opens next, is what a later save is compared with.
      const showStored = (documentId: string, stored: DocumentRecord | null) =>
        setQueryResult(
          (result) =>
            result && {
              documents: stored
                ? result.documents.map((d) => (d.documentId === documentId ? stored : d))
                : result.documents.filter((d) => d.documentId !== documentId),
            },
        );
      // A save refused because the document changed meanwhile brings what is stored now behind
      // the dialog (which goes on from it too), fields and all: a copy made of the row next
      // gets its fields' kinds from the field list. An open dialog keeps the kinds it works with.
      const showRefusal = (error: unknown, opened: DocumentRecord) => {
        if (!(error instanceof DocumentChangedError) || isStale()) return;
        if (error.document) addFieldsToCollection(projectId, collectionId, describeFields(error.document.data));
        showStored(opened.documentId, error.document);
      };

      // Only what the user changed against the opened data is written, so a field someone
      // else changed meanwhile stays theirs, and a change to the same field is refused.
      const handleUpdateDocument = async (document: DocumentRecord, opened: DocumentRecord) => {
        try {
          const stored = await serviceClient.updateDocument(projectId, collectionId, document, { mode: 'edit', loaded: opened.data });
          if (isStale() || !queryResultRef.current) return;
          // The store holds the user's fields together with whatever others wrote meanwhile,
          // in Firestore's own forms; the dialog's copy stands in only when the answer lacks it.
          const shown = stored ?? document;
          addFieldsToCollection(projectId, collectionId, describeFields(shown.data));
          showStored(document.documentId, shown);
        } catch (error) {
          if (!isStale()) setErrorMessage(failureMessage(error) || 'Failed to update document');
          showRefusal(error, opened);
          // The dialog stays open with the user's edits only if it learns of the failure.
          throw error;
        }
      };

      const handleDeleteDocument = async (documentId: string) => {
        try {
          await serviceClient.deleteDocument(projectId, collectionId, documentId);
          if (isStale()) return;
          setQueryResult((result) => result && { documents: result.documents.filter((d) => d.documentId !== documentId) });
        } catch (error) {
          if (isStale()) return;
          setErrorMessage(failureMessage(error) || 'Failed to delete document');
        }
      };

      // A copy never lands on a document without the user's word: it is created only under a
      // free id, and replaces only after the dialog asked. Values left as they came keep the
      // source's stored kinds; a source that changed or went since the dialog opened it is
      // refused rather than copied in other kinds.
      const handleCreateDocument = async (document: DocumentRecord, opened: DocumentRecord, options?: SaveOptions) => {
        const mode = options?.replace ? 'replace' : 'create';
        try {
          await serviceClient.updateDocument(projectId, collectionId, document, {
            mode,
            source: opened.documentId,
            loaded: opened.data,
          });
        } catch (error) {
          // A taken id is a question for the dialog, not a failure.
          if (!isStale() && !(error instanceof DocumentExistsError)) {
            setErrorMessage(failureMessage(error) || 'Failed to create document');
          }
          showRefusal(error, opened);
          throw error;
        }
        if (isStale()) return;
        await handleQueryChange(defaultQuery());
      };

      const handleDuplicateDocument = (document: DocumentRecord) =>
        setDuplicating({ document, openedFor: { selection, view }, opening: ++duplicateOpenings.current });

      return { handleUpdateDocument, handleDeleteDocument, handleCreateDocument, handleDuplicateDocument };
    },
    [addFieldsToCollection, setQueryResult, handleQueryChange],
  );

  const tableHandlers = useMemo(
    () => (openedCollection ? documentHandlers(openedCollection) : null),
    [openedCollection, documentHandlers],
  );
  // Bound to one opening of the duplicate dialog: once it has ended (✕, another Duplicate),
  // its late answer closes nothing.
  const duplicateHandlers = useMemo(() => {
    if (!duplicating) return null;
    const handlers = documentHandlers(duplicating.openedFor);
    const close = () => setDuplicating((open) => (open?.opening === duplicating.opening ? null : open));
    const handleCreateDocument = async (document: DocumentRecord, opened: DocumentRecord, options?: SaveOptions) => {
      await handlers.handleCreateDocument(document, opened, options);
      close();
    };
    return { ...handlers, handleCreateDocument, close };
  }, [duplicating, documentHandlers]);

  const handleExport = useCallback(
    async (options: ExportOptions) => {
      const { selection, isStale } = current();
      const rows = queryResultRef.current;
      if (!selection) return;
      if (!rows) {
        // A count loads no documents, so the count view has none behind it; a button that
        // silently does nothing reads as a broken one.
        if (countValue !== null) setErrorMessage(NOTHING_TO_EXPORT_AFTER_COUNT);
        return;
      }
      try {
        await exportDocuments(selection.collectionId, rows.documents, options);
      } catch (error) {
        if (!isStale()) setErrorMessage(failureMessage(error) || 'Failed to export data');
      }
    },
    [countValue],
  );

  const handleAuthUsersSelect = useCallback((projectId: string) => {
    viewRef.current++;
    selectedRef.current = null;
    setOpenedCollection(null);
    // Leaving the collection closes its duplicate dialog as a collection selection does.
    setDuplicating(null);
    setShowAuthUsers(true);
    setAuthUsersProjectId(projectId);
  }, []);

  const openPalette = useCallback(() => setIsPaletteOpen(true), []);
  const closePalette = useCallback(() => setIsPaletteOpen(false), []);

  useEffect(() => {
    const onKeyDown = (event: KeyboardEvent) => {
      if (event.key === 'p' && (event.metaKey || event.ctrlKey)) {
        event.preventDefault();
        // The palette may open over a dialog: choosing a collection there closes the
        // collection's dialogs, so none of them can act on the new selection.
        setIsPaletteOpen((open) => !open);
      }
    };
    window.addEventListener('keydown', onKeyDown);
    return () => window.removeEventListener('keydown', onKeyDown);
  }, []);

  // Loaded once per mount; the ref keeps development's doubled effects from asking twice.
  const paletteLoadStarted = useRef(false);
  useEffect(() => {
    if (paletteLoadStarted.current) return;
    paletteLoadStarted.current = true;
    serviceClient
      .getProjects()
      .then(setPaletteProjects)
      .catch((error: unknown) => console.error('Failed to load projects for search:', error));
  }, []);

  const fields = selectedCollection
    ? getCollectionFields(selectedCollection.projectId, selectedCollection.collectionId)
    : NO_FIELDS;
  const documents = queryResult?.documents ?? [];

  let mainView;
  if (showAuthUsers && authUsersProjectId) {
    mainView = (
      <div className="px-10 py-8">
        <AuthUsersView projectId={authUsersProjectId} />
      </div>
    );
  } else if (selectedCollection && openedCollection && tableHandlers) {
    mainView = (
      <div className="flex h-full flex-col">
        <div className="space-y-6 px-10 py-8">
          {/* A wide sidebar leaves little room: the header wraps rather than hiding its title. */}
          <div className="flex flex-wrap items-center justify-between gap-x-4 gap-y-2">
            <h2 className="min-w-0 text-2xl font-bold text-gray-900 [overflow-wrap:anywhere]">
              Collection: {selectedCollection.collectionId}
            </h2>
            <div className="flex min-w-0 flex-wrap items-center gap-3">
              <span className="min-w-0 text-sm text-gray-500 [overflow-wrap:anywhere]">
                Project ID: {selectedCollection.projectId}
              </span>
              <button
                type="button"
                onClick={openPalette}
                title={`Press ${shortcutLabel(PALETTE_KEYS, 'words')} to search collections`}
                className="flex items-center gap-0.5 rounded border-blue-200 bg-blue-50 px-2 py-1 text-xs text-blue-700 hover:bg-blue-100"
              >
                {shortcutLabel(PALETTE_KEYS)}
              </button>
            </div>
          </div>
          <QueryBuilder
            projectId={selectedCollection.projectId}
            collectionId={selectedCollection.collectionId}
            fields={fields}
            initialQueryOptions={initialQueryOptions}
            onQueryChange={handleQueryChange}
            onCountQuery={handleCountQuery}
            onExport={handleExport}
          />
          {errorMessage && <ErrorBanner message={errorMessage} />}
        </div>
        <div className="min-h-0 flex-1 overflow-auto px-10 pb-8">
          {countValue !== null ? (
            <CountView count={countValue} />
          ) : (
            <DocumentTable
              key={openedCollection.view}
              documents={documents}
              fields={fields}
              isLoading={isQueryLoading}
              onUpdateDocument={tableHandlers.handleUpdateDocument}
              onDeleteDocument={tableHandlers.handleDeleteDocument}
              onDuplicateDocument={tableHandlers.handleDuplicateDocument}
            />
          )}
        </div>
      </div>
    );
  } else {
    mainView = (
      <div className="flex h-full flex-col items-center justify-center gap-4">
        <p className="text-gray-500">Select a collection to view its data</p>
        <button
          type="button"
          onClick={openPalette}
          className="flex items-center gap-2 border-transparent bg-blue-600 px-4 py-2 text-white hover:bg-blue-700"
        >
          Search Collections
          <span className="rounded bg-blue-800 px-1.5 py-0.5 text-xs">{shortcutLabel(PALETTE_KEYS)}</span>
        </button>
      </div>
    );
  }

  return (
    <div className="flex h-screen w-full overflow-hidden bg-gray-100">
      <ProjectSidebar
        selectedCollection={selectedCollection}
        onCollectionSelect={handleCollectionSelect}
        onAuthUsersSelect={handleAuthUsersSelect}
        onAddProject={addServiceAccount}
      />
      <main className="min-w-0 flex-1 overflow-auto">{mainView}</main>
      <CollectionPalette
        isOpen={isPaletteOpen}
        projects={paletteProjects}
        onCollectionSelect={handleCollectionSelect}
        onClose={closePalette}
      />
      {duplicating && duplicateHandlers && (
        <DocumentDialog
          key={duplicating.opening}
          document={duplicating.document}
          fields={fields}
          isOpen
          isDuplicate
          onSave={duplicateHandlers.handleCreateDocument}
          onDelete={duplicateHandlers.handleDeleteDocument}
          onClose={duplicateHandlers.close}
        />
      )}
    </div>
  );
}
