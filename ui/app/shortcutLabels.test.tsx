import { act, render, screen, within } from '@testing-library/react';
import { AuthUserTable } from '../users/AuthUserTable';
import { Dashboard } from './Dashboard';
import { SchemaProvider } from '../core/SchemaProvider';
import { serviceClient } from '../core/serviceClient';
import type { ProjectSidebarProps } from '../projects/ProjectSidebar';

let sidebar: ProjectSidebarProps | undefined;
vi.mock('../projects/ProjectSidebar', () => ({
  ProjectSidebar: (p: ProjectSidebarProps) => ((sidebar = p), <nav>sidebar</nav>),
}));
vi.mock('../core/AuthProvider', () => ({ useAuth: () => ({ addServiceAccount: vi.fn() }) }));

function onPlatform(platform: string) {
  Object.defineProperty(navigator, 'platform', { value: platform, configurable: true });
}

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(serviceClient, 'getProjects').mockResolvedValue([]);
  vi.spyOn(serviceClient, 'queryCollection').mockResolvedValue({ documents: [{ documentId: 'd1', data: { n: 1 } }] });
  vi.spyOn(serviceClient, 'getAuthUsers').mockResolvedValue({ users: [] });
  vi.spyOn(console, 'log').mockImplementation(() => {});
});

afterEach(() => {
  // Back to the document's own value.
  delete (navigator as { platform?: string }).platform;
  vi.restoreAllMocks();
});

// What each screen shows, in one place per desktop: Linux spells Ctrl out, a Command-key
// desktop shows the symbols the screens were drawn with.
const LABELS = {
  'Linux x86_64': {
    paletteTitle: 'Press Ctrl+P to search collections',
    palette: 'Ctrl+P',
    add: ['Add Filter (Ctrl+F)', 'Add (Ctrl+F)'],
    refresh: ['Refresh Data (Ctrl+R)', 'Refresh: Ctrl+R'],
    count: ['Count Documents (Ctrl+Shift+Enter)', 'CountCtrl+Shift+Enter'],
    run: ['Run (Ctrl+Enter)', 'RunCtrl+Enter'],
    users: ['Refresh User List (Ctrl+R)', 'Refresh Ctrl+R'],
  },
  MacIntel: {
    paletteTitle: 'Press Cmd+P to search collections',
    palette: '⌘P',
    add: ['Add Filter (⌘+F)', 'Add (⌘F)'],
    refresh: ['Refresh Data (⌘+R)', 'Refresh: ⌘+R'],
    count: ['Count Documents (⌘+Shift+Enter)', 'Count⌘⇧↩'],
    run: ['Run (⌘+Enter)', 'Run⌘↩'],
    users: ['Refresh User List (⌘+R)', 'Refresh ⌘R'],
  },
};

it.each(Object.entries(LABELS))('on %s every shortcut is named by the keys of the desktop', async (platform, labels) => {
  onPlatform(platform);
  render(
    <SchemaProvider>
      <Dashboard />
    </SchemaProvider>,
  );
  await act(async () => {});
  expect(screen.getByRole('button', { name: /Search Collections/ })).toHaveTextContent(`Search Collections${labels.palette}`);
  await act(() => sidebar!.onCollectionSelect({ projectId: 'p', collectionId: 'c' }));

  expect(screen.getByTitle(labels.paletteTitle)).toHaveTextContent(labels.palette);
  for (const [title, text] of [labels.add, labels.refresh, labels.count, labels.run]) {
    expect(screen.getByTitle(title!)).toHaveTextContent(text!);
  }

  const users = render(<AuthUserTable projectId="p" />);
  const refresh = await within(users.container).findByTitle(labels.users[0]!);
  expect(refresh).toHaveTextContent(labels.users[1]!);
});
