import { useCallback, useEffect, useRef, useState } from 'react';
import type { MouseEvent as ReactMouseEvent } from 'react';
import { Menu, MenuButton, MenuItem, MenuItems } from '@headlessui/react';
import {
  ArrowPathIcon,
  ChevronDownIcon,
  ChevronRightIcon,
  DocumentDuplicateIcon,
  EllipsisVerticalIcon,
  PlusIcon,
  TrashIcon,
  UserGroupIcon,
} from '@heroicons/react/24/outline';
import { useAuth } from '../core/AuthProvider';
import { serviceClient } from '../core/serviceClient';
import { shortcutLabel } from '../core/shortcutLabels';
import type { CollectionSelection, Project } from '../core/types';
import { AddProjectDialog } from './AddProjectDialog';
import { RemoveProjectDialog } from './RemoveProjectDialog';

/**
 * Removing a project: call `serviceClient.removeProject(projectId)` and nothing else. On
 * success the service client tells the sign-in context (through `projectRemovalObserver`),
 * which forgets the project so the same credential can be added again in this run.
 */
export interface ProjectSidebarProps {
  selectedCollection: CollectionSelection | null;
  onCollectionSelect: (selection: CollectionSelection) => void | Promise<void>;
  onAuthUsersSelect: (projectId: string) => void;
  /** The sign-in context's `addServiceAccount`; never rejects, failures show in `useAuth().error`. */
  onAddProject: (file: File) => Promise<void>;
}

const DEFAULT_WIDTH = 256;
const MIN_WIDTH = 200;
const MAX_WIDTH = 600;
const RELOAD_AFTER_ADD_MS = 1000;

function messageOf(err: unknown): string | undefined {
  if (err instanceof Error && err.message) return err.message;
  if (typeof err === 'string' && err) return err;
  if (err && typeof err === 'object' && 'message' in err) {
    const message = (err as { message: unknown }).message;
    if (typeof message === 'string' && message) return message;
  }
  return undefined;
}

export function ProjectSidebar({
  selectedCollection,
  onCollectionSelect,
  onAuthUsersSelect,
  onAddProject,
}: ProjectSidebarProps) {
  const { isAuthenticated, isLoading, error } = useAuth();

  const [projects, setProjectList] = useState<Project[]>([]);
  const [isLoadingProjects, setIsLoadingProjects] = useState(true);
  const [projectsError, setProjectsError] = useState<string | null>(null);
  const [removeError, setRemoveError] = useState<string | null>(null);
  const [expandedProjects, setExpandedProjects] = useState<Set<string>>(() => new Set());
  const [isFirebaseReady, setIsFirebaseReady] = useState(false);
  const [sidebarWidth, setSidebarWidth] = useState(DEFAULT_WIDTH);
  const [isResizing, setIsResizing] = useState(false);
  const [isAddDialogOpen, setIsAddDialogOpen] = useState(false);
  const [isRemoveDialogOpen, setIsRemoveDialogOpen] = useState(false);
  const [projectToRemove, setProjectToRemove] = useState<Project | null>(null);
  const [isRemoving, setIsRemoving] = useState(false);
  // Set after an addition has settled; the render it causes carries the sign-in context's
  // `error` as that addition left it.
  const [addSettled, setAddSettled] = useState(false);
  // Each project's "Project Actions" button: the remove confirmation hands the focus back to
  // it, since the menu item that opened the confirmation is gone by the time it closes.
  const actionButtons = useRef(new Map<string, HTMLButtonElement>());

  // Loads run from timers and after awaits; they must see the flags as they are then.
  const readyRef = useRef({ isAuthenticated, isFirebaseReady });
  readyRef.current = { isAuthenticated, isFirebaseReady };

  const setProjects = useCallback((list: Project[]) => {
    setProjectList(list);
    if (list.length > 0) setExpandedProjects(new Set(list.map((project) => project.id)));
  }, []);

  const loadProjects = useCallback(async () => {
    if (!readyRef.current.isAuthenticated || !readyRef.current.isFirebaseReady) {
      console.log('Not loading projects - auth or firebase not ready');
      return;
    }
    setIsLoadingProjects(true);
    setProjectsError(null);
    setRemoveError(null);
    console.log('Loading projects...');
    try {
      const list = await serviceClient.getProjects();
      console.log('Projects loaded:', list);
      setProjects(list);
    } catch (err) {
      console.error('Failed to load projects:', err);
      setProjectsError(messageOf(err) ?? 'Failed to load projects. Please ensure Firebase is properly initialized.');
      setProjects([]);
    } finally {
      setIsLoadingProjects(false);
    }
  }, [setProjects]);

  useEffect(
    () =>
      serviceClient.onInitializationChange((ready: boolean) => {
        console.log('Firebase initialization state changed:', ready);
        setIsFirebaseReady(ready);
      }),
    [],
  );

  useEffect(() => {
    if (isAuthenticated && isFirebaseReady) {
      void loadProjects();
    } else {
      setProjects([]);
      setProjectsError(null);
    }
  }, [isAuthenticated, isFirebaseReady, loadProjects, setProjects]);

  useEffect(() => {
    if (!isResizing) return;
    const handleMove = (event: MouseEvent) => {
      if (event.clientX >= MIN_WIDTH && event.clientX <= MAX_WIDTH) setSidebarWidth(event.clientX);
    };
    const handleUp = () => setIsResizing(false);
    document.addEventListener('mousemove', handleMove);
    document.addEventListener('mouseup', handleUp);
    return () => {
      document.removeEventListener('mousemove', handleMove);
      document.removeEventListener('mouseup', handleUp);
    };
  }, [isResizing]);

  const reloadTimer = useRef<number | undefined>(undefined);
  useEffect(() => () => window.clearTimeout(reloadTimer.current), []);

  useEffect(() => {
    if (!addSettled) return;
    setAddSettled(false);
    if (error) return; // the dialog stays open and shows it
    setIsAddDialogOpen(false);
    window.clearTimeout(reloadTimer.current);
    reloadTimer.current = window.setTimeout(() => void loadProjects(), RELOAD_AFTER_ADD_MS);
  }, [addSettled, error, loadProjects]);

  const handleAddProjectFile = async (file: File) => {
    try {
      await onAddProject(file);
    } catch (err) {
      console.error('Failed to add project:', err);
      return;
    }
    setAddSettled(true);
  };

  const toggleProject = (projectId: string) => {
    setExpandedProjects((current) => {
      const next = new Set(current);
      if (next.has(projectId)) next.delete(projectId);
      else next.add(projectId);
      return next;
    });
  };

  const openRemoveDialog = (project: Project) => {
    setProjectToRemove(project);
    setIsRemoveDialogOpen(true);
    setRemoveError(null);
  };

  const cancelRemove = () => {
    setIsRemoveDialogOpen(false);
    setProjectToRemove(null);
    setRemoveError(null);
  };

  const confirmRemoveProject = async () => {
    if (!projectToRemove) return;
    setIsRemoving(true);
    setRemoveError(null);
    try {
      await serviceClient.removeProject(projectToRemove.id);
      setIsRemoveDialogOpen(false);
      setProjectToRemove(null);
      await loadProjects();
    } catch (err) {
      console.error('Failed to remove project:', err);
      setRemoveError(messageOf(err) ?? 'Failed to remove project. Please try again.');
    } finally {
      setIsRemoving(false);
    }
  };

  const startResize = (event: ReactMouseEvent<HTMLDivElement>) => {
    event.preventDefault();
    setIsResizing(true);
  };

  let body;
  if (isLoadingProjects && projects.length === 0) {
    body = (
      <div className="space-y-3 p-4" data-testid="projects-placeholder">
        <div className="h-4 w-3/4 animate-pulse rounded bg-gray-200" />
        <div className="ml-4 h-3 w-1/2 animate-pulse rounded bg-gray-200" />
        <div className="ml-4 h-3 w-1/2 animate-pulse rounded bg-gray-200" />
      </div>
    );
  } else if (projectsError) {
    body = (
      <LoadFailure message={projectsError} className="p-4" onRetry={() => void loadProjects()} />
    );
  } else if (projects.length === 0) {
    body = (
      <div className="p-4 text-sm">
        <p className="text-gray-500">No projects found.</p>
        <button
          type="button"
          className="mt-2 rounded border-0 bg-blue-600 px-2 py-1 text-xs font-normal text-white hover:bg-blue-700 active:bg-blue-800"
          onClick={() => void loadProjects()}
        >
          Refresh
        </button>
      </div>
    );
  } else {
    body = (
      <ul className="py-2" aria-label="Projects">
        {projects.map((project) => {
          const isOpen = expandedProjects.has(project.id);
          return (
            <li key={project.id}>
              <div className="group flex items-center rounded-md px-2 hover:bg-gray-100">
                <button
                  type="button"
                  className="flex min-w-0 flex-1 items-start gap-1 rounded-none border-0 bg-transparent px-0 py-2 text-left font-normal active:bg-transparent"
                  aria-expanded={isOpen}
                  onClick={() => toggleProject(project.id)}
                >
                  {isOpen ? (
                    <ChevronDownIcon className="mt-0.5 h-4 w-4 shrink-0 text-gray-500" aria-hidden="true" />
                  ) : (
                    <ChevronRightIcon className="mt-0.5 h-4 w-4 shrink-0 text-gray-500" aria-hidden="true" />
                  )}
                  <span className="min-w-0 flex-1">
                    <span className="block truncate text-sm font-medium text-gray-900">{project.name}</span>
                    <span className="block truncate text-xs text-gray-500" title={project.id}>
                      ID: {project.id}
                    </span>
                  </span>
                </button>
                <Menu as="div" className="relative shrink-0">
                  <MenuButton
                    ref={(element: HTMLButtonElement | null) => {
                      if (element) actionButtons.current.set(project.id, element);
                      else actionButtons.current.delete(project.id);
                    }}
                    title="Project Actions"
                    aria-label="Project Actions"
                    className="rounded border-0 bg-transparent p-1 text-gray-500 opacity-0 transition-opacity hover:bg-gray-200 focus:opacity-100 group-hover:opacity-100 data-[open]:opacity-100"
                  >
                    <EllipsisVerticalIcon className="h-4 w-4" aria-hidden="true" />
                  </MenuButton>
                  {/* The menu library can leave a panel mounted after an interrupted opening
                      transition (a quick choice, then a quick close): invisible, it must not
                      take the clicks meant for what lies under it. Only an open menu takes
                      the pointer. */}
                  <MenuItems
                    transition
                    anchor="bottom end"
                    className={({ open }) =>
                      `${open ? '' : 'pointer-events-none '}z-50 w-[10rem] origin-top-right rounded-md bg-white py-1 shadow-lg ring-1 ring-black/5 transition duration-100 ease-out focus:outline-none data-[closed]:scale-95 data-[closed]:opacity-0 data-[leave]:duration-75 data-[leave]:ease-in`
                    }
                  >
                    <MenuItem>
                      <button
                        type="button"
                        className="flex w-full items-center gap-2 rounded-none border-0 bg-transparent px-3 py-2 text-sm font-normal text-gray-700 data-[focus]:bg-red-50 data-[focus]:text-red-700"
                        onClick={() => openRemoveDialog(project)}
                      >
                        <TrashIcon className="h-4 w-4" aria-hidden="true" />
                        Remove Project
                      </button>
                    </MenuItem>
                  </MenuItems>
                </Menu>
              </div>
              {isOpen && (
                <div className="ml-4 border-l border-gray-200 pl-2">
                  <button
                    type="button"
                    className="flex w-full items-center gap-2 rounded-md border-0 bg-transparent px-2 py-1.5 text-left text-sm font-normal text-gray-700 hover:bg-gray-100"
                    onClick={() => onAuthUsersSelect(project.id)}
                  >
                    <UserGroupIcon className="h-4 w-4 shrink-0" aria-hidden="true" />
                    Auth Users
                  </button>
                  <div className="mt-2 flex items-center justify-between px-2 py-1">
                    <span className="text-xs uppercase tracking-wider text-gray-500">Collections</span>
                    <span
                      className="rounded bg-gray-200 px-1 text-xs text-gray-500"
                      title="Quick search collections"
                    >
                      <kbd>{shortcutLabel({ key: 'P' })}</kbd>
                    </span>
                  </div>
                  {project.collectionsError !== undefined ? (
                    <LoadFailure
                      message={project.collectionsError}
                      className="px-2 py-1"
                      onRetry={() => void loadProjects()}
                    />
                  ) : project.collections.length === 0 ? (
                    <p className="px-2 py-1 text-sm italic text-gray-400">No collections found</p>
                  ) : (
                    <ul>
                      {project.collections.map((collection) => {
                        const isSelected =
                          selectedCollection?.projectId === project.id &&
                          selectedCollection?.collectionId === collection.id;
                        return (
                          <li key={collection.id}>
                            <button
                              type="button"
                              aria-current={isSelected ? 'true' : undefined}
                              className={`flex w-full items-center gap-2 rounded-md border-0 px-2 py-1.5 text-left text-sm ${
                                isSelected ? 'bg-blue-50 font-medium text-blue-700' : 'bg-transparent font-normal text-gray-700 hover:bg-gray-100'
                              }`}
                              onClick={() =>
                                void onCollectionSelect({ projectId: project.id, collectionId: collection.id })
                              }
                            >
                              <DocumentDuplicateIcon className="h-4 w-4 shrink-0" aria-hidden="true" />
                              <span className="truncate">{collection.name}</span>
                            </button>
                          </li>
                        );
                      })}
                    </ul>
                  )}
                </div>
              )}
            </li>
          );
        })}
      </ul>
    );
  }

  return (
    <aside
      className="group/sidebar relative flex h-screen shrink-0 flex-col overflow-hidden border-r border-gray-200 bg-gray-50"
      style={{ width: sidebarWidth }}
      data-testid="project-sidebar"
    >
      <div className="flex items-center justify-between border-b border-gray-200 px-4 py-3">
        <h2 className="font-semibold text-gray-900">Projects</h2>
        <div className="flex items-center gap-1">
          <button
            type="button"
            title="Add Project"
            aria-label="Add Project"
            className="rounded border-0 bg-transparent p-1 text-gray-500 hover:bg-gray-200 hover:text-gray-700"
            onClick={() => setIsAddDialogOpen(true)}
          >
            <PlusIcon className="h-4 w-4" aria-hidden="true" />
          </button>
          <button
            type="button"
            title="Refresh Projects"
            aria-label="Refresh Projects"
            className="rounded border-0 bg-transparent p-1 text-gray-500 hover:bg-gray-200 hover:text-gray-700"
            onClick={() => void loadProjects()}
          >
            <ArrowPathIcon className="h-4 w-4" aria-hidden="true" />
          </button>
        </div>
      </div>

      <div className="min-h-0 flex-1 overflow-y-auto overflow-x-hidden px-2">{body}</div>

      <div
        role="separator"
        aria-orientation="vertical"
        aria-label="Resize sidebar"
        aria-valuenow={sidebarWidth}
        data-testid="sidebar-resize-handle"
        className={`absolute right-0 top-0 z-10 h-full w-[0.375rem] cursor-col-resize transition-opacity duration-200 ${
          isResizing
            ? 'bg-blue-600 opacity-100'
            : 'bg-gray-300 opacity-0 hover:bg-blue-400 active:bg-blue-600 group-hover/sidebar:opacity-100'
        }`}
        onMouseDown={startResize}
      />

      {isAddDialogOpen && (
        <AddProjectDialog
          isLoading={isLoading}
          error={error}
          onFile={(file) => void handleAddProjectFile(file)}
          onCancel={() => setIsAddDialogOpen(false)}
        />
      )}
      {isRemoveDialogOpen && projectToRemove && (
        <RemoveProjectDialog
          project={projectToRemove}
          isRemoving={isRemoving}
          error={removeError}
          onConfirm={() => void confirmRemoveProject()}
          onCancel={cancelRemove}
          returnFocusTo={() => actionButtons.current.get(projectToRemove.id)}
        />
      )}
    </aside>
  );
}

/** A failed load's message with the "Retry" that loads the projects again. */
function LoadFailure({ message, className, onRetry }: { message: string; className: string; onRetry: () => void }) {
  return (
    <div className={`${className} text-sm`}>
      <p className="break-words text-red-600">{message}</p>
      <button
        type="button"
        className="mt-2 rounded border-0 bg-blue-600 px-2 py-1 text-xs font-normal text-white hover:bg-blue-700 active:bg-blue-800"
        onClick={onRetry}
      >
        Retry
      </button>
    </div>
  );
}
