import { useEffect, useRef, useState } from 'react';
import { CloudArrowUpIcon } from '@heroicons/react/24/outline';
import { useAuth } from '../core/AuthProvider';
import { ServiceAccountDropZone } from '../core/ServiceAccountDropZone';
import { useBlockStrayFileDrops } from '../core/useBlockStrayFileDrops';

export interface ErrorHint {
  pattern: RegExp;
  solution: string;
}

// Order matters: the first match wins.
export const errorHints: ErrorHint[] = [
  {
    pattern: /private key/i,
    solution:
      'The private key in your service account is invalid or malformed. Make sure you downloaded the JSON file directly from Firebase Console.',
  },
  {
    pattern: /missing required fields/i,
    solution:
      'Your service account JSON is missing required fields. Please generate a new service account JSON from Firebase Console.',
  },
  {
    pattern: /authentication failed/i,
    solution:
      'Firebase could not authenticate with the provided service account. Make sure it has not been revoked.',
  },
  {
    pattern: /failed to fetch|server|connect/i,
    solution:
      'There was a network issue connecting to the backend service. Please restart the application and try again.',
  },
  {
    pattern: /parse|invalid json/i,
    solution: 'The file could not be parsed as valid JSON. Please ensure you are uploading the correct file.',
  },
];

export function findErrorHint(error: string): ErrorHint | undefined {
  return errorHints.find((hint) => hint.pattern.test(error));
}

export function ConnectScreen() {
  const { isLoading, error, handleServiceAccountUpload } = useAuth();
  const [isUploading, setIsUploading] = useState(false);
  const [dotCount, setDotCount] = useState(1);
  // State lags a render behind; a second drop in the same moment must still see the upload.
  const uploadingRef = useRef(false);

  const showSplash = isLoading && !isUploading;

  // The splash shows no drop zone, yet a file dropped on it must not replace the page either.
  useBlockStrayFileDrops();

  useEffect(() => {
    if (!showSplash) return;
    const timer = window.setInterval(() => setDotCount((count) => (count % 3) + 1), 500);
    return () => window.clearInterval(timer);
  }, [showSplash]);

  const handleFile = async (file: File) => {
    if (uploadingRef.current) return;
    uploadingRef.current = true;
    setIsUploading(true);
    try {
      await handleServiceAccountUpload(file);
    } catch (err) {
      // The sign-in context reports through `error`; this only guards against a stray rejection.
      console.error('Service account upload failed:', err);
    } finally {
      uploadingRef.current = false;
      setIsUploading(false);
    }
  };

  const takesFiles = !isLoading && !isUploading;

  if (showSplash) {
    return (
      <div className="flex min-h-screen items-center justify-center bg-gray-50 p-4">
        <div className="flex items-baseline text-2xl font-semibold text-gray-400" role="status">
          <span>Loading Quorvanta</span>
          <span className="inline-block w-[1.25rem] text-left" aria-hidden="true">
            {[1, 2, 3].map((dot) => (
              <span key={dot} data-testid="splash-dot" className={dot <= dotCount ? '' : 'text-transparent'}>
                .
              </span>
            ))}
          </span>
        </div>
      </div>
    );
  }

  const hint = error ? findErrorHint(error) : undefined;

  return (
    <div className="flex min-h-screen items-center justify-center bg-gray-50 p-4">
      <div className="w-full max-w-[28rem]">
        <h1 className="mb-6 text-center text-2xl font-bold text-gray-900">Connect to Firebase</h1>

        <ServiceAccountDropZone
          disabled={!takesFiles}
          onFile={(file) => void handleFile(file)}
          className="p-[2rem]"
          idleClassName="border-gray-300"
          disabledClassName="opacity-50"
          testId="drop-zone"
          inputTestId="file-input"
        >
          <CloudArrowUpIcon className="mx-auto h-[3rem] w-[3rem] text-gray-400" aria-hidden="true" />
          <p className="mt-2 text-sm text-gray-600">
            <span className="font-bold">Click to upload</span> or drag and drop
          </p>
          <p className="mt-1 text-xs text-gray-500">Service Account JSON file</p>
          {isUploading && (
            <div className="mt-4 flex flex-col items-center">
              <div className="h-6 w-6 animate-spin rounded-full border-2 border-blue-200 border-t-blue-600" />
              <p className="mt-2 text-blue-600">Connecting to Firebase...</p>
            </div>
          )}
        </ServiceAccountDropZone>

        {error ? (
          <div className="mt-4 rounded-md bg-red-50 p-4 text-sm text-red-800" role="alert">
            <p className="font-medium">Error:</p>
            <p className="mt-1 break-words">{error}</p>
            {hint && (
              <>
                <hr className="my-3 border-red-200" />
                <p className="font-medium">Possible solution:</p>
                <p className="mt-1">{hint.solution}</p>
              </>
            )}
          </div>
        ) : null}

        <div className="mt-6 text-sm text-gray-500">
          <p>To get your service account key:</p>
          <ol className="mt-2 list-inside list-decimal space-y-1">
            <li>Go to Firebase Console</li>
            <li>Open Project Settings</li>
            <li>Navigate to Service Accounts tab</li>
            <li>Click "Generate New Private Key"</li>
          </ol>
        </div>
      </div>
    </div>
  );
}
