import { render, screen, fireEvent } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { CollectionPalette, matchPaletteEntries } from './CollectionPalette';
import type { Project } from '../core/types';

const col = (id: string) => ({ id, name: id, documentCount: 0 });
const projects: Project[] = [
  { id: 'shop', name: 'Shop', collections: [col('users'), col('products'), col('admin_users')] },
  { id: 'portal', name: 'Users Portal', collections: [col('settings'), col('logs')] },
  { id: 'misc', name: 'Misc', collections: [col('my users'), col('orders')] },
];

function setup(overrides: { isOpen?: boolean; projects?: Project[] } = {}) {
  const props = {
    isOpen: true,
    projects,
    onCollectionSelect: vi.fn(),
    onClose: vi.fn(),
    ...overrides,
  };
  const view = render(<CollectionPalette {...props} />);
  const rerender = (next: { isOpen?: boolean }) => view.rerender(<CollectionPalette {...props} {...next} />);
  return { props, rerender };
}

const input = () => screen.getByRole('combobox');
const options = () => screen.queryAllByRole('option');
const selectedText = () => screen.getByRole('option', { selected: true }).textContent;

describe('matchPaletteEntries', () => {
  it.each([
    ['', ['users', 'products', 'admin_users', 'settings', 'logs', 'my users', 'orders']],
    ['   ', ['users', 'products', 'admin_users', 'settings', 'logs', 'my users', 'orders']],
    ['USERS', ['users', 'admin_users', 'settings', 'logs', 'my users']],
    [' users', ['my users']],
    ['zzz', []],
  ])('search %j', (text, expected) => {
    expect(matchPaletteEntries(projects, text).map((e) => e.collectionId)).toEqual(expected);
  });

  it('carries project and collection ids and names', () => {
    expect(matchPaletteEntries(projects, 'logs')).toEqual([
      { projectId: 'portal', collectionId: 'logs', projectName: 'Users Portal', displayName: 'logs' },
    ]);
  });

  it('finds nothing in an empty project list', () => {
    expect(matchPaletteEntries([], '')).toEqual([]);
  });
});

describe('CollectionPalette', () => {
  it('draws nothing while closed', () => {
    const { container } = render(
      <CollectionPalette isOpen={false} projects={projects} onCollectionSelect={vi.fn()} onClose={vi.fn()} />,
    );
    expect(container).toBeEmptyDOMElement();
  });

  it('shows rows with their project and the no-match line', async () => {
    setup();
    expect(input()).toHaveFocus();
    expect(input()).toHaveAttribute('placeholder', "Search collections (e.g. 'users', 'products'...)");
    expect(screen.getByText('Press Esc to close')).toBeInTheDocument();
    expect(options()).toHaveLength(7);
    expect(options()[3]).toHaveTextContent('settingsProject: Users Portal');
    await userEvent.type(input(), 'nothing-like-this');
    expect(screen.getByText('No collections found')).toBeInTheDocument();
  });

  it('moves the highlight within bounds and resets it on typing', async () => {
    setup();
    const user = userEvent.setup();
    await user.keyboard('{ArrowUp}');
    expect(selectedText()).toMatch(/^users/);
    await user.keyboard('{ArrowDown}{ArrowDown}');
    expect(selectedText()).toMatch(/^admin_users/);
    for (let i = 0; i < 10; i++) await user.keyboard('{ArrowDown}');
    expect(selectedText()).toMatch(/^orders/);
    await user.type(input(), 'p');
    expect(options()).toHaveLength(5);
    expect(selectedText()).toMatch(/^users/);
  });

  it('keeps index 0 and ignores Enter when nothing matches', async () => {
    const { props } = setup({ projects: [] });
    const user = userEvent.setup();
    await user.keyboard('{ArrowDown}{Enter}');
    expect(screen.getByText('No collections found')).toBeInTheDocument();
    expect(props.onCollectionSelect).not.toHaveBeenCalled();
    expect(props.onClose).not.toHaveBeenCalled();
  });

  it('chooses the highlighted entry with Enter, and a row with a click', async () => {
    const { props } = setup();
    const user = userEvent.setup();
    await user.keyboard('{ArrowDown}{ArrowDown}{ArrowDown}{Enter}');
    expect(props.onCollectionSelect).toHaveBeenCalledWith({ projectId: 'portal', collectionId: 'settings' });
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(props.onCollectionSelect.mock.invocationCallOrder[0]).toBeLessThan(
      props.onClose.mock.invocationCallOrder[0],
    );

    await user.click(screen.getByText('orders'));
    expect(props.onCollectionSelect).toHaveBeenLastCalledWith({ projectId: 'misc', collectionId: 'orders' });
    expect(props.onClose).toHaveBeenCalledTimes(2);
  });

  it('closes on Escape without the key reaching the window', () => {
    const { props } = setup();
    const windowListener = vi.fn();
    window.addEventListener('keydown', windowListener);
    const event = fireEvent.keyDown(input(), { key: 'Escape' });
    window.removeEventListener('keydown', windowListener);
    expect(event).toBe(false); // default prevented
    expect(props.onClose).toHaveBeenCalledTimes(1);
    expect(windowListener).not.toHaveBeenCalled();
  });

  // The palette closes on Enter before the window's listeners run in a real web view (jsdom
  // dispatches without a pause between them), so the builder's shortcuts would act on the
  // collection just chosen.
  it.each([
    ['Enter', {}],
    ['Enter', { shiftKey: true }],
    ['Enter', { ctrlKey: true }],
    ['Enter', { ctrlKey: true, shiftKey: true }],
    ['Enter', { metaKey: true, altKey: true }],
    ['ArrowDown', { ctrlKey: true }],
    ['ArrowUp', { shiftKey: true }],
  ])('takes %s with %j without the key reaching the window', (key, modifiers) => {
    const { props } = setup();
    const windowListener = vi.fn();
    window.addEventListener('keydown', windowListener);
    const event = fireEvent.keyDown(input(), { key, ...modifiers });
    window.removeEventListener('keydown', windowListener);
    expect(event).toBe(false); // default prevented
    expect(windowListener).not.toHaveBeenCalled();
    expect(props.onCollectionSelect).toHaveBeenCalledTimes(key === 'Enter' ? 1 : 0);
  });

  it('closes on a press on the backdrop but not inside the panel', () => {
    const { props } = setup();
    fireEvent.pointerDown(screen.getByRole('dialog'));
    fireEvent.pointerDown(input());
    expect(props.onClose).not.toHaveBeenCalled();
    fireEvent.pointerDown(screen.getByTestId('palette-backdrop'));
    expect(props.onClose).toHaveBeenCalledTimes(1);
  });

  it('empties the search on reopening, and keeps the highlight when the text was empty', async () => {
    const { rerender } = setup();
    const user = userEvent.setup();
    await user.type(input(), 'users');
    expect(options()).toHaveLength(5);
    rerender({ isOpen: false });
    rerender({ isOpen: true });
    expect(input()).toHaveValue('');
    expect(input()).toHaveFocus();
    expect(options()).toHaveLength(7);
    expect(selectedText()).toMatch(/^users/);

    await user.keyboard('{ArrowDown}{ArrowDown}');
    rerender({ isOpen: false });
    rerender({ isOpen: true });
    expect(selectedText()).toMatch(/^admin_users/);
  });

  it.each([
    ['', ['users', 'products', 'admin_users']],
    ['zzz', []],
  ])('names a project whose collections could not be listed instead of finding nothing (search %j)', async (text, shown) => {
    const failed: Project = { id: 'far', name: 'Far Away', collections: [], collectionsError: 'Firestore is unreachable' };
    setup({ projects: [projects[0]!, failed] });
    if (text) await userEvent.type(input(), text);
    expect(options().map((o) => o.firstElementChild!.textContent)).toEqual(shown);
    expect(screen.getByRole('alert')).toHaveTextContent('Far Away: Firestore is unreachable');
    expect(screen.queryByText('No collections found')).toBeNull();
  });
});
