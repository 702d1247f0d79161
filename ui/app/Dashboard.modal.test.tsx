import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { Dashboard } from './Dashboard';
import { SchemaProvider } from '../core/SchemaProvider';
import { serviceClient } from '../core/serviceClient';
import type { ProjectSidebarProps } from '../projects/ProjectSidebar';

// The real builder, table, dialogs and palette over the real dashboard: while a modal panel is
// open the window's shortcuts must not act on the screen behind it, and the keyboard must stay
// inside the panel.
let sidebar: ProjectSidebarProps | undefined;
vi.mock('../projects/ProjectSidebar', () => ({
  ProjectSidebar: (p: ProjectSidebarProps) => ((sidebar = p), <nav>sidebar</nav>),
}));
vi.mock('../core/AuthProvider', () => ({ useAuth: () => ({ addServiceAccount: vi.fn() }) }));

const col = (id: string) => ({ id, name: id, documentCount: 0 });

beforeEach(() => {
  localStorage.clear();
  vi.spyOn(serviceClient, 'getProjects').mockResolvedValue([
    { id: 'p', name: 'Shop', collections: [col('c'), col('orders')] },
  ]);
  vi.spyOn(serviceClient, 'queryCollection').mockResolvedValue({
    documents: [
      { documentId: 'd1', data: { name: 'Ann' } },
      { documentId: 'd2', data: { name: 'Bea' } },
    ],
  });
  vi.spyOn(serviceClient, 'countCollection').mockResolvedValue({ count: 2 });
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => vi.restoreAllMocks());

async function openCollection() {
  render(
    <SchemaProvider>
      <Dashboard />
    </SchemaProvider>,
  );
  await act(async () => {});
  await act(() => sidebar!.onCollectionSelect({ projectId: 'p', collectionId: 'c' }));
  await screen.findByText('2 documents');
}

/** Presses a key where the focus is, as the web view delivers it; false when its default was prevented. */
const press = (key: string, modifiers: { ctrlKey?: boolean; shiftKey?: boolean } = {}) =>
  fireEvent.keyDown(document.activeElement ?? document.body, { key, ...modifiers });

const SHORTCUTS: [string, { ctrlKey?: boolean; shiftKey?: boolean }][] = [
  ['r', { ctrlKey: true }],
  ['Enter', { ctrlKey: true }],
  ['Enter', { ctrlKey: true, shiftKey: true }],
  ['f', { ctrlKey: true }],
];

const firstRow = () => screen.getAllByRole('row')[1]!;

describe.each([
  ['edit', () => within(firstRow()).getByRole('button', { name: 'Edit' }), 'Edit Document'],
  ['duplicate', () => within(firstRow()).getByRole('button', { name: 'Duplicate' }), 'Duplicate Document'],
  ['export', () => screen.getByRole('button', { name: 'Export' }), 'Export Data'],
])('the %s dialog', (_name, opener, title) => {
  it('holds the window shortcuts still while open, and gives them back with the focus on closing', async () => {
    const ue = userEvent.setup();
    await openCollection();
    const button = opener();
    button.focus();
    await ue.keyboard('{Enter}');
    const dialog = screen.getByRole('dialog', { name: title });
    expect(dialog).toContainElement(document.activeElement as HTMLElement);
    const name = within(dialog).queryByRole('textbox', { name: /^name/ });
    if (name) await ue.type(name, ' edited');
    const queries = vi.mocked(serviceClient.queryCollection).mock.calls.length;

    const prevented = SHORTCUTS.map(([key, modifiers]) => press(key, modifiers) === false);
    await act(async () => {});

    expect(prevented[0]).toBe(true); // the web view's own page reload is still held back
    expect(serviceClient.queryCollection).toHaveBeenCalledTimes(queries);
    expect(serviceClient.countCollection).not.toHaveBeenCalled();
    expect(screen.getByText('No filters applied')).toBeInTheDocument();
    expect(screen.getByRole('dialog', { name: title })).toBe(dialog);
    if (name) expect(name).toHaveValue('Ann edited');

    await ue.click(within(dialog).getByRole('button', { name: 'Cancel' }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(document.activeElement).toBe(button);
    press('Enter', { ctrlKey: true });
    await waitFor(() => expect(serviceClient.queryCollection).toHaveBeenCalledTimes(queries + 1));
  });

  it('keeps Tab and Shift+Tab among its own controls', async () => {
    const ue = userEvent.setup();
    await openCollection();
    await ue.click(opener());
    const dialog = screen.getByRole('dialog', { name: title });
    const reached = new Set<Element>();
    for (let i = 0; i < 30; i++) {
      await ue.tab({ shift: i >= 15 });
      const active = document.activeElement!;
      expect(dialog).toContainElement(active as HTMLElement);
      reached.add(active);
    }
    // Both ways round: every control was reached, not one held in place.
    expect(reached.size).toBeGreaterThan(2);
    expect(reached).toContain(within(dialog).getByRole('button', { name: 'Cancel' }));
  });
});

describe('the palette', () => {
  it('closes on Escape after a click inside its panel, and hands the focus back', async () => {
    const ue = userEvent.setup();
    await openCollection();
    const box = screen.getByRole('spinbutton');
    box.focus();
    press('p', { ctrlKey: true });
    const palette = await screen.findByRole('dialog', { name: 'Search collections' });
    const search = within(palette).getByRole('combobox');
    await waitFor(() => expect(document.activeElement).toBe(search));

    await ue.tab();
    expect(document.activeElement).toBe(search);
    await ue.tab({ shift: true });
    expect(document.activeElement).toBe(search);

    // A press on the hint or between rows takes the focus off the search box, not out of the panel.
    await ue.click(within(palette).getByText('Press Esc to close'));
    expect(palette).toContainElement(document.activeElement as HTMLElement);
    expect(document.activeElement).not.toBe(search);
    const queries = vi.mocked(serviceClient.queryCollection).mock.calls.length;
    press('Enter', { ctrlKey: true });
    expect(serviceClient.queryCollection).toHaveBeenCalledTimes(queries);

    await ue.keyboard('{Escape}');
    expect(screen.queryByRole('dialog', { name: 'Search collections' })).toBeNull();
    expect(document.activeElement).toBe(box);
  });

  it('is closed by the same keys that open it', async () => {
    await openCollection();
    press('p', { ctrlKey: true });
    expect(await screen.findByRole('dialog', { name: 'Search collections' })).toBeInTheDocument();
    press('p', { ctrlKey: true });
    expect(screen.queryByRole('dialog', { name: 'Search collections' })).toBeNull();
  });
});
