import { useRef, useState } from 'react';
import type { AuthUser } from '../core/types';
import { AuthUserTable, type SavedUser } from './AuthUserTable';
import { EditUserDialog } from './EditUserDialog';

export interface AuthUsersViewProps {
  projectId: string;
}

interface OpenUser {
  user: AuthUser;
  projectId: string;
  /** Numbers each opening, so that a save finishing late closes only its own dialog. */
  opening: number;
}

export function AuthUsersView({ projectId }: AuthUsersViewProps) {
  // The user is kept with the project it was listed for, so an edit can never be sent to
  // another project that the view was switched to meanwhile.
  const [openUser, setOpenUser] = useState<OpenUser | null>(null);
  const [savedUser, setSavedUser] = useState<SavedUser | null>(null);
  const openings = useRef(0);
  if (openUser !== null && openUser.projectId !== projectId) setOpenUser(null);

  const closeOpening = (opening: number) => setOpenUser((open) => (open?.opening === opening ? null : open));

  const dialog = (open: OpenUser) => {
    const onSaved = (saved: AuthUser | undefined) => {
      closeOpening(open.opening);
      // The list shows what the sidecar now holds, also when the dialog was closed meanwhile.
      if (saved && typeof saved === 'object' && saved.uid === open.user.uid) {
        setSavedUser({ projectId: open.projectId, user: saved });
      }
    };
    return (
      <EditUserDialog
        key={open.opening}
        user={open.user}
        projectId={open.projectId}
        onClose={() => closeOpening(open.opening)}
        onSaved={onSaved}
      />
    );
  };

  return (
    <>
      <AuthUserTable
        projectId={projectId}
        savedUser={savedUser}
        onUserSelect={(user) => setOpenUser({ user, projectId, opening: ++openings.current })}
      />
      {openUser !== null && openUser.projectId === projectId && dialog(openUser)}
    </>
  );
}
