import { createPortal } from 'react-dom';
import { CloudArrowUpIcon } from '@heroicons/react/24/outline';
import { ModalFrame } from '../core/ModalFrame';
import { ServiceAccountDropZone } from '../core/ServiceAccountDropZone';

export interface AddProjectDialogProps {
  /** The sign-in context is busy: the zone takes no file and Cancel is disabled. */
  isLoading: boolean;
  error: string | null;
  /** Called with a picked or dropped file whose name ends in ".json". */
  onFile: (file: File) => void;
  onCancel: () => void;
}

/** Closes only through Cancel or a successful addition, never by Escape or a backdrop click. */
export function AddProjectDialog({ isLoading, error, onFile, onCancel }: AddProjectDialogProps) {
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
        <ServiceAccountDropZone
          disabled={isLoading}
          onFile={onFile}
          className="mt-4 p-6 duration-200"
          idleClassName="border-gray-300 hover:border-gray-400"
          disabledClassName="opacity-60"
          testId="add-drop-zone"
          inputTestId="add-file-input"
        >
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
        </ServiceAccountDropZone>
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
