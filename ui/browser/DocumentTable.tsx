import type { DocumentRecord, FieldDescriptor } from './types';

export interface DocumentTableProps {
  documents: DocumentRecord[];
  fields: FieldDescriptor[];
  isLoading: boolean;
  // The edit dialog awaits this; a rejection keeps the dialog open with the user's edits.
  onUpdateDocument: (document: DocumentRecord) => Promise<void> | void;
  onDeleteDocument: (documentId: string) => Promise<void> | void;
  onDuplicateDocument?: (document: DocumentRecord) => void;
}

export function DocumentTable({ documents, isLoading }: DocumentTableProps) {
  if (isLoading) return <div>Loading documents...</div>;
  if (documents.length === 0) return <div>No documents found</div>;
  return <div>{documents.length} documents</div>;
}
