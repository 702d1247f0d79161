import { useEffect, useRef, useState } from 'react';
import type { ChangeEvent, DragEvent, KeyboardEvent, ReactNode } from 'react';
import { useBlockStrayFileDrops } from './useBlockStrayFileDrops';

export interface ServiceAccountDropZoneProps {
  /** The zone takes no file: out of the tab order, no picker, no drop, no highlight. */
  disabled: boolean;
  /** Called with the first picked or dropped file, once its name ends in ".json". */
  onFile: (file: File) => void;
  /** Spacing and timing of the zone; its border, colours and cursor are the zone's own. */
  className: string;
  /** Border classes while nothing is dragged over the zone. */
  idleClassName: string;
  /** Classes added while `disabled`, beside the not-allowed cursor. */
  disabledClassName: string;
  testId: string;
  inputTestId: string;
  children: ReactNode;
}

/**
 * The click-or-drop zone for a service-account key file. While it is shown, a file dropped
 * beside it is ignored instead of replacing the page.
 */
export function ServiceAccountDropZone({
  disabled,
  onFile,
  className,
  idleClassName,
  disabledClassName,
  testId,
  inputTestId,
  children,
}: ServiceAccountDropZoneProps) {
  const [isDraggingFile, setIsDraggingFile] = useState(false);
  const fileInputRef = useRef<HTMLInputElement>(null);

  useBlockStrayFileDrops();

  useEffect(() => {
    if (disabled) setIsDraggingFile(false);
  }, [disabled]);

  const takeFile = (file: File | undefined) => {
    if (!file) return;
    if (!file.name.endsWith('.json')) {
      window.alert('Please upload a JSON file');
      return;
    }
    onFile(file);
  };

  const openPicker = () => {
    if (!disabled) fileInputRef.current?.click();
  };

  const handlePicked = (event: ChangeEvent<HTMLInputElement>) => {
    const file = event.target.files?.[0];
    // Let the same file be picked again after a failed attempt.
    event.target.value = '';
    takeFile(file);
  };

  const handleDragOver = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    if (!disabled) setIsDraggingFile(true);
  };

  const handleDragLeave = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setIsDraggingFile(false);
  };

  const handleDrop = (event: DragEvent<HTMLDivElement>) => {
    event.preventDefault();
    setIsDraggingFile(false);
    if (disabled) return;
    takeFile(event.dataTransfer?.files?.[0]);
  };

  const handleKeyDown = (event: KeyboardEvent<HTMLDivElement>) => {
    if (event.key === 'Enter' || event.key === ' ') {
      event.preventDefault();
      openPicker();
    }
  };

  const colours = isDraggingFile ? 'border-blue-500 bg-blue-50' : idleClassName;
  const cursor = disabled ? `cursor-not-allowed ${disabledClassName}` : 'cursor-pointer';

  return (
    <div
      role="button"
      tabIndex={disabled ? -1 : 0}
      aria-disabled={disabled}
      aria-label="Upload service account JSON file"
      data-testid={testId}
      className={`relative rounded-lg border-2 border-dashed text-center transition-colors ${className} ${colours} ${cursor}`}
      onClick={openPicker}
      onKeyDown={handleKeyDown}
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
        data-testid={inputTestId}
        onChange={handlePicked}
        onClick={(event) => event.stopPropagation()}
      />
      {children}
    </div>
  );
}
