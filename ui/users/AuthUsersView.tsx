import { useState } from 'react';
import type { AuthUser, AuthUsersViewProps } from '../core/types';
import { AuthUserTable } from './AuthUserTable';
import { EditUserDialog } from './EditUserDialog';

interface OpenUser {
  user: AuthUser;
  projectId: string;
}

export function AuthUsersView({ projectId }: AuthUsersViewProps) {
  // The user is kept with the project it was listed for, so an edit can never be sent to
  // another project that the view was switched to meanwhile.
  const [openUser, setOpenUser] = useState<OpenUser | null>(null);
  const close = () => setOpenUser(null);
  if (openUser !== null && openUser.projectId !== projectId) setOpenUser(null);

  return (
    <>
      <AuthUserTable projectId={projectId} onUserSelect={(user) => setOpenUser({ user, projectId })} />
      {openUser !== null && openUser.projectId === projectId && (
        <EditUserDialog user={openUser.user} projectId={openUser.projectId} onClose={close} onSaved={close} />
      )}
    </>
  );
}
