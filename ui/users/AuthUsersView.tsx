export interface AuthUsersViewProps {
  projectId: string;
}

export function AuthUsersView({ projectId }: AuthUsersViewProps) {
  return <div data-project-id={projectId} />;
}
