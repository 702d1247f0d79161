import { useEffect, useMemo, useRef, useState } from 'react';
import type { KeyboardEvent } from 'react';
import { ModalFrame } from '../core/ModalFrame';
import type { CollectionSelection, Project } from '../core/types';

/** Draws nothing while closed. */
export interface CollectionPaletteProps {
  isOpen: boolean;
  projects: Project[];
  onCollectionSelect: (selection: CollectionSelection) => void | Promise<void>;
  onClose: () => void;
}

export interface PaletteEntry {
  projectId: string;
  collectionId: string;
  projectName: string;
  displayName: string;
}

/**
 * Every collection whose name or project name contains the search text, in project order.
 * The text is lowered but not trimmed: inner and surrounding blanks are part of what the
 * user typed; only a text that is blank as a whole lists everything.
 */
export function matchPaletteEntries(projects: Project[], searchText: string): PaletteEntry[] {
  const needle = searchText.toLowerCase();
  const showAll = searchText.trim() === '';
  const entries: PaletteEntry[] = [];
  for (const project of projects) {
    const projectMatches = !showAll && project.name.toLowerCase().includes(needle);
    for (const collection of project.collections) {
      if (showAll || projectMatches || collection.name.toLowerCase().includes(needle)) {
        entries.push({
          projectId: project.id,
          collectionId: collection.id,
          projectName: project.name,
          displayName: collection.name,
        });
      }
    }
  }
  return entries;
}

export function CollectionPalette({ isOpen, projects, onCollectionSelect, onClose }: CollectionPaletteProps) {
  const [searchText, setSearchText] = useState('');
  const [selectedIndex, setSelectedIndex] = useState(0);
  const inputRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLUListElement>(null);

  const paletteEntries = useMemo(() => matchPaletteEntries(projects, searchText), [projects, searchText]);

  // A new match list always starts at its first entry; reopening with an unchanged (empty)
  // text keeps the list and highlight the user left.
  useEffect(() => {
    setSelectedIndex(0);
  }, [paletteEntries]);

  useEffect(() => {
    if (!isOpen) return;
    setSearchText('');
    inputRef.current?.focus();
  }, [isOpen]);

  useEffect(() => {
    if (!isOpen) return;
    const row = listRef.current?.children[selectedIndex] as HTMLElement | undefined;
    // jsdom has no scrollIntoView.
    row?.scrollIntoView?.({ block: 'nearest', behavior: 'smooth' });
  }, [isOpen, selectedIndex]);

  if (!isOpen) return null;

  const selectEntry = (entry: PaletteEntry) => {
    void onCollectionSelect({ projectId: entry.projectId, collectionId: entry.collectionId });
    onClose();
  };

  // A key the palette takes, with any modifier, acts here only. The window's shortcuts (the
  // query builder's Ctrl+Enter and Ctrl+Shift+Enter) would see it after the palette has
  // closed, and act on the collection just chosen. The web view must not press whatever takes
  // the focus next either.
  const handleKeyDown = (event: KeyboardEvent<HTMLInputElement>) => {
    switch (event.key) {
      case 'ArrowDown':
        setSelectedIndex((index) => Math.max(0, Math.min(index + 1, paletteEntries.length - 1)));
        break;
      case 'ArrowUp':
        setSelectedIndex((index) => Math.max(index - 1, 0));
        break;
      case 'Enter': {
        const entry = paletteEntries[selectedIndex];
        if (entry) selectEntry(entry);
        break;
      }
      default:
        return;
    }
    event.preventDefault();
    event.stopPropagation();
  };

  const activeId = paletteEntries[selectedIndex] ? `palette-entry-${selectedIndex}` : undefined;
  // A project whose collections could not be listed may hold matches: saying that nothing
  // was found would report the failure as an empty answer.
  const failedProjects = projects.filter((project) => project.collectionsError !== undefined);

  return (
    // Escape is the panel's, wherever the focus is inside it (also after a click on a row).
    // Ctrl+P opens the palette over any dialog, those portaled after the page included, so its
    // layer stacks above theirs.
    <ModalFrame
      className="fixed inset-0 z-[60] flex justify-center bg-black/50 px-4 pb-4 pt-[20vh]"
      panelClassName="flex h-fit max-h-full w-full max-w-[36rem] flex-col overflow-hidden rounded-lg bg-white shadow-2xl"
      aria-label="Search collections"
      onEscape={onClose}
      onBackdropPress={onClose}
      backdropTestId="palette-backdrop"
    >
      <div className="relative shrink-0">
        <input
          ref={inputRef}
          type="text"
          role="combobox"
          aria-expanded="true"
          aria-controls="palette-list"
          aria-activedescendant={activeId}
          autoComplete="off"
          autoCorrect="off"
          autoCapitalize="off"
          spellCheck={false}
          className="w-full rounded-none border-0 border-b border-gray-200 bg-white p-4 pr-32 text-base font-normal text-gray-900 outline-none focus:border-gray-200 focus:outline-none"
          placeholder="Search collections (e.g. 'users', 'products'...)"
          value={searchText}
          onChange={(event) => setSearchText(event.target.value)}
          onKeyDown={handleKeyDown}
        />
        <span className="pointer-events-none absolute right-4 top-1/2 -translate-y-1/2 text-xs text-gray-400">
          Press Esc to close
        </span>
      </div>
      {paletteEntries.length === 0 && failedProjects.length === 0 ? (
        <div className="p-4 text-center text-gray-500">No collections found</div>
      ) : (
        <div className="max-h-[24rem] min-h-0 overflow-y-auto">
          {paletteEntries.length > 0 && (
            <ul ref={listRef} id="palette-list" role="listbox">
              {paletteEntries.map((entry, index) => (
                <li
                  key={`${entry.projectId}/${entry.collectionId}`}
                  id={`palette-entry-${index}`}
                  role="option"
                  aria-selected={index === selectedIndex}
                  className={`cursor-pointer px-4 py-2 ${index === selectedIndex ? 'bg-blue-50' : 'hover:bg-gray-100'}`}
                  onClick={() => selectEntry(entry)}
                >
                  <div className="font-medium text-gray-900">{entry.displayName}</div>
                  <div className="text-xs text-gray-500">Project: {entry.projectName}</div>
                </li>
              ))}
            </ul>
          )}
          {failedProjects.map((project) => (
            <p key={project.id} role="alert" className="break-words px-4 py-2 text-sm text-red-600">
              {project.name}: {project.collectionsError}
            </p>
          ))}
        </div>
      )}
    </ModalFrame>
  );
}
