// Local until ui/core/types.ts provides them.
export interface CollectionSelection {
  projectId: string;
  collectionId: string;
}

export interface ProjectSidebarProps {
  selectedCollection: CollectionSelection | null;
  onCollectionSelect: (selection: CollectionSelection) => void;
  onAuthUsersSelect: (projectId: string) => void;
  onAddProject: (file: File) => Promise<void>;
}

export function ProjectSidebar(_props: ProjectSidebarProps) {
  return <aside className="h-screen w-64 border-r border-gray-200 bg-gray-50">Projects</aside>;
}
