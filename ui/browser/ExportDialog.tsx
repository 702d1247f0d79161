import type { ExportOptions, FieldDescriptor, QueryCondition } from './types';

export interface ExportDialogProps {
  isOpen: boolean;
  onClose: () => void;
  onExport: (options: ExportOptions) => void;
  fields: FieldDescriptor[];
  conditions: QueryCondition[];
}

export function ExportDialog({ isOpen }: ExportDialogProps) {
  if (!isOpen) return null;
  return <div role="dialog">Export Data</div>;
}
