import { useEffect } from 'react';

/**
 * While `active`, a file dropped anywhere outside a drop zone is ignored. Without this, WebKit
 * navigates to the dropped file and the page is gone.
 */
export function useBlockStrayFileDrops(active = true) {
  useEffect(() => {
    if (!active) return;
    const block = (event: Event) => event.preventDefault();
    window.addEventListener('dragover', block);
    window.addEventListener('drop', block);
    return () => {
      window.removeEventListener('dragover', block);
      window.removeEventListener('drop', block);
    };
  }, [active]);
}
