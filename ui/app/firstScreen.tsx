import { renderToStaticMarkup } from 'react-dom/server';
import { AuthContext, type AuthContextValue } from '../core/AuthProvider';
import { App } from './App';

// The sign-in context as a first start leaves it: no accounts stored, the form waiting for
// a file.
const FIRST_START: AuthContextValue = {
  isAuthenticated: false,
  isLoading: false,
  error: null,
  loadedAccounts: null,
  activeProjectId: null,
  setActiveProjectId: () => {},
  handleServiceAccountUpload: async () => {},
  addServiceAccount: async () => {},
  logout: async () => {},
};

/** The element of index.html's root that holds the screen until React renders. */
export const FIRST_START_ID = 'first-start';

/**
 * The connect screen of a first start as markup, rendered when the page is built, in a hidden
 * element for the root of index.html. The page's start-up script shows it as soon as the stored
 * accounts turn out to be none, while the page's script is still loading; React's first
 * rendering into the root replaces it with the same screen. Until then it takes no input.
 */
export function firstStartScreen(): string {
  const markup = renderToStaticMarkup(
    <AuthContext.Provider value={FIRST_START}>
      <App />
    </AuthContext.Provider>,
  );
  // The copy is only to be seen. Inert, it takes no click, focus, key or drop: none of its
  // controls has a handler, and React's screen replaces it, so whatever it took would be lost
  // (a file picked through its input, say). Whatever looks a control up by its test id finds
  // React's.
  return `<div id="${FIRST_START_ID}" hidden inert>${markup.replace(/ data-testid="[^"]*"/g, '')}</div>`;
}
