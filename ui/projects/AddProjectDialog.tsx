import { useEffect, useRef, useState } from 'react';
import type { ChangeEvent, DragEvent, KeyboardEvent } from 'react';
import { createPortal } from 'react-dom';
import { CloudArrowUpIcon } from '@heroicons/react/24/outline';
import { ModalFrame } from '../core/ModalFrame';
import { useBlockStrayFileDrops } from '../core/useBlockStrayFileDrops';

export interface AddProjectDialogProps {
  /** The sign-in context is busy: the zone takes no file and Cancel is disabled. */
  isLoading: boolean;
  error: string | null;
  onFile: (file: File | undefined) => void;
  onCancel: () => void;
}

/** Closes only through Cancel or a successful addition, never by Escape or a backdrop click. */
export function AddProjectDialog({ isLoading, error, onFile, onCancel }: AddProjectDialogProps) {
  const [isDraggingFile, setIsDraggingFile] = useState(false);
  const fileInputRef = useRef<HTMLInputElement>(null);

  useBlockStrayFileDrops();

  useEffect(() => {
    if (isLoading) setIsDraggingFile(false);
  }, [isLoading]);

  const openPicker = () => {
    if (!isLoading) fileInputRef.current?.click();
  };

  const handlePicked = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    event.target.value = '';
    onFile(file);
  };

  const handleDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (!isLoading) setIsDraggingFile(true);
  };

  const handleDragLeave = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setIsDraggingFile(false);
  };

  const handleDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setIsDraggingFile(false);
    if (isLoading) return;
    onFile(event.dataTransfer?.files?.[0]);
  };

  const handleZoneKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      openPicker();
    }
  };

  const zoneColours = isDraggingFile
    ? 'border-blue-500 bg-blue-50'
    : 'border-gray-300 hover:border-gray-400';
  const zoneCursor = isLoading ? 'cursor-not-allowed opacity-60' : 'cursor-pointer';

  return createPortal(
    <ModalFrame
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/60 p-4"
      panelClassName="flex max-h-full w-full max-w-[28rem] flex-col rounded-lg bg-white p-6 shadow-xl"
      aria-labelledby="add-project-title"
    >
        <h3 id="add-project-title" className="shrink-0 text-lg font-semibold text-gray-900">
          Add Firebase Project
        </h3>
        <div className="-mx-1 min-h-0 flex-1 overflow-y-auto px-1">
        <div
          role="button"
          tabIndex={isLoading ? -1 : 0}
          aria-disabled={isLoading}
          aria-label="Upload service account JSON file"
          data-testid="add-drop-zone"
          className={`relative mt-4 rounded-lg border-2 border-dashed p-6 text-center transition-colors duration-200 ${zoneColours} ${zoneCursor}`}
          onClick={openPicker}
          onKeyDown={handleZoneKeyDown}
          onDragOver={handleDragOver}
          onDragLeave={handleDragLeave}
          onDrop={handleDrop}
        >
          <input
            ref={fileInputRef}
            type="file"
            accept=".json"
            className="sr-only"
            tabIndex={-1}
            data-testid="add-file-input"
            onChange={handlePicked}
            onClick={(event) => event.stopPropagation()}
          />
          <CloudArrowUpIcon className="mx-auto h-10 w-10 text-gray-400" aria-hidden="true" />
          <p className="mt-2 text-sm text-gray-600">
            <span className="font-semibold text-blue-600">Click to upload</span> or drag and drop
          </p>
          <p className="mt-1 text-xs text-gray-500">Service Account JSON file</p>
          {isLoading && (
            <div className="mt-3 flex flex-col items-center">
              <div className="h-5 w-5 animate-spin rounded-full border-2 border-blue-200 border-t-blue-600" />
              <p className="mt-1 text-xs text-blue-600">Processing...</p>
            </div>
          )}
        </div>
        {error ? (
          <div className="mt-4 break-words rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-700" role="alert">
            {error}
          </div>
        ) : null}
        </div>
        <div className="mt-6 flex shrink-0 justify-end">
          <button
            type="button"
            className="rounded-md border border-gray-300 bg-white px-4 py-2 text-sm text-gray-700 hover:bg-gray-50 active:bg-gray-100 disabled:cursor-not-allowed disabled:opacity-50"
            disabled={isLoading}
            onClick={onCancel}
          >
            Cancel
          </button>
        </div>
    </ModalFrame>,
    document.body,
  );
}
