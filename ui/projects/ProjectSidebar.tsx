import type { ProjectSidebarProps } from '../core/types';

export function ProjectSidebar(_props: ProjectSidebarProps) {
  return <aside className="h-screen w-64 border-r border-gray-200 bg-gray-50">Projects</aside>;
}
