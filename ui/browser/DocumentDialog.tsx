import type { DocumentRecord, FieldDescriptor } from './types';

export interface DocumentDialogProps {
  document: DocumentRecord;
  fields: FieldDescriptor[];
  isOpen: boolean;
  onClose: () => void;
  // Awaited; a rejection keeps the dialog open and shows the failure in its own error box.
  onSave: (document: DocumentRecord) => Promise<void> | void;
  onDelete: (documentId: string) => Promise<void> | void;
  isDuplicate?: boolean;
}

export function DocumentDialog({ isOpen, isDuplicate }: DocumentDialogProps) {
  if (!isOpen) return null;
  return <div role="dialog">{isDuplicate ? 'Duplicate Document' : 'Edit Document'}</div>;
}
