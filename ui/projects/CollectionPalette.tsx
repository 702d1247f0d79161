// Local until ui/core/types.ts provides them.
export interface CollectionSelection {
  projectId: string;
  collectionId: string;
}
export interface ProjectCollection {
  id: string;
  name: string;
  documentCount: number;
}
export interface Project {
  id: string;
  name: string;
  collections: ProjectCollection[];
}

export interface CollectionPaletteProps {
  isOpen: boolean;
  projects: Project[];
  onCollectionSelect: (selection: CollectionSelection) => void;
  onClose: () => void;
}

export function CollectionPalette({ isOpen }: CollectionPaletteProps) {
  if (!isOpen) return null;
  return <div className="fixed inset-0 bg-black/50" />;
}
