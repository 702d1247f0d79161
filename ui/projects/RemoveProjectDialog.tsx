import { createPortal } from 'react-dom';
import { ExclamationTriangleIcon } from '@heroicons/react/24/outline';
import { ModalFrame } from '../core/ModalFrame';
import type { Project } from '../core/types';

export interface RemoveProjectDialogProps {
  project: Project;
  isRemoving: boolean;
  error: string | null;
  onConfirm: () => void;
  onCancel: () => void;
  /** Where the focus goes when the confirmation closes (the opener may be gone by then). */
  returnFocusTo?: () => HTMLElement | null | undefined;
}

/** Closes only through Cancel or a successful removal, never by Escape or a backdrop click. */
export function RemoveProjectDialog({
  project,
  isRemoving,
  error,
  onConfirm,
  onCancel,
  returnFocusTo,
}: RemoveProjectDialogProps) {
  return createPortal(
    <ModalFrame
      className="fixed inset-0 z-50 flex items-center justify-center bg-black/50 p-4"
      panelClassName="flex max-h-full w-full max-w-[28rem] flex-col rounded-lg bg-white p-6 shadow-xl"
      role="alertdialog"
      aria-labelledby="remove-project-title"
      aria-describedby="remove-project-text"
      returnFocusTo={returnFocusTo}
    >
        <div className="min-h-0 flex-1 overflow-y-auto">
        <div className="flex items-start gap-4">
          <div className="flex h-10 w-10 shrink-0 items-center justify-center rounded-full bg-red-100">
            <ExclamationTriangleIcon className="h-6 w-6 text-red-600" aria-hidden="true" />
          </div>
          <div className="min-w-0">
            <h3 id="remove-project-title" className="text-lg font-semibold text-gray-900">
              Remove Project
            </h3>
            <p id="remove-project-text" className="mt-2 break-words text-sm text-gray-500">
              Are you sure you want to remove the project <strong>{project.name}</strong> ({project.id})? This action
              cannot be undone.
            </p>
          </div>
        </div>
        {error ? (
          <div className="mt-4 break-words rounded-md border border-red-300 bg-red-50 p-3 text-sm text-red-700" role="alert">
            {error}
          </div>
        ) : null}
        </div>
        <div className="mt-6 flex shrink-0 justify-end gap-3">
          <button
            type="button"
            className="rounded-md border border-gray-300 bg-white px-4 py-2 text-sm text-gray-700 hover:bg-gray-50 disabled:opacity-50"
            disabled={isRemoving}
            onClick={onCancel}
          >
            Cancel
          </button>
          <button
            type="button"
            className="rounded-md border-0 bg-red-600 px-4 py-2 text-sm text-white hover:bg-red-700 active:bg-red-800 disabled:opacity-50"
            disabled={isRemoving}
            onClick={onConfirm}
          >
            {isRemoving ? 'Removing...' : 'Remove'}
          </button>
        </div>
    </ModalFrame>,
    document.body,
  );
}
