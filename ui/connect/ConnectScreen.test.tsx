import { act, fireEvent, render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { ConnectScreen, findErrorHint, errorHints } from './ConnectScreen';

interface FakeAuth {
  isLoading: boolean;
  error: string | null;
  handleServiceAccountUpload: ReturnType<typeof vi.fn>;
}

const auth: FakeAuth = {
  isLoading: false,
  error: null,
  handleServiceAccountUpload: vi.fn(),
};

vi.mock('../core/AuthProvider', () => ({
  useAuth: () => auth,
}));

const jsonFile = (name = 'key.json') => new File(['{}'], name, { type: 'application/json' });

beforeEach(() => {
  auth.isLoading = false;
  auth.error = null;
  auth.handleServiceAccountUpload = vi.fn().mockResolvedValue(undefined);
  vi.spyOn(window, 'alert').mockImplementation(() => {});
});

afterEach(() => {
  vi.restoreAllMocks();
  vi.useRealTimers();
});

const zone = () => screen.getByTestId('drop-zone');
const drop = (target: Element, files: File[]) => fireEvent.drop(target, { dataTransfer: { files } });

describe('ConnectScreen taking files', () => {
  it('uploads a picked .json file', async () => {
    render(<ConnectScreen />);
    const file = jsonFile();
    await userEvent.upload(screen.getByTestId('file-input'), file);
    expect(auth.handleServiceAccountUpload).toHaveBeenCalledWith(file);
  });

  it('opens the picker on a click of the zone, but not while loading', async () => {
    const { rerender } = render(<ConnectScreen />);
    const input = screen.getByTestId('file-input') as HTMLInputElement;
    const click = vi.spyOn(input, 'click');
    await userEvent.click(zone());
    expect(click).toHaveBeenCalledTimes(1);

    // isLoading with an upload running is the form, not the splash; reach it through a drop.
    let finish!: () => void;
    auth.handleServiceAccountUpload.mockReturnValue(new Promise<void>((r) => (finish = r)));
    drop(zone(), [jsonFile()]);
    auth.isLoading = true;
    rerender(<ConnectScreen />);
    await userEvent.click(zone());
    expect(click).toHaveBeenCalledTimes(1);
    await act(async () => finish());
  });

  it('takes only the first of several dropped files, and ignores an empty drop', () => {
    render(<ConnectScreen />);
    const first = jsonFile('a.json');
    drop(zone(), []);
    expect(auth.handleServiceAccountUpload).not.toHaveBeenCalled();
    drop(zone(), [first, jsonFile('b.json')]);
    expect(auth.handleServiceAccountUpload).toHaveBeenCalledTimes(1);
    expect(auth.handleServiceAccountUpload).toHaveBeenCalledWith(first);
  });

  it.each(['key.JSON', 'key.txt', 'key.json.bak', 'json'])('rejects %s with the alert', (name) => {
    render(<ConnectScreen />);
    drop(zone(), [jsonFile(name)]);
    expect(window.alert).toHaveBeenCalledWith('Please upload a JSON file');
    expect(auth.handleServiceAccountUpload).not.toHaveBeenCalled();
  });

  it('shows the spinner during the upload and ignores a second drop meanwhile', async () => {
    let finish!: () => void;
    auth.handleServiceAccountUpload.mockReturnValue(new Promise<void>((r) => (finish = r)));
    const { rerender } = render(<ConnectScreen />);
    drop(zone(), [jsonFile('a.json')]);
    drop(zone(), [jsonFile('b.json')]); // same moment, before any re-render
    auth.isLoading = true;
    rerender(<ConnectScreen />);
    expect(screen.getByText('Connecting to Firebase...')).toBeInTheDocument();
    expect(screen.queryByText('Loading Quorvanta')).not.toBeInTheDocument();
    expect(zone()).toHaveClass('opacity-50', 'cursor-not-allowed');
    drop(zone(), [jsonFile('c.json')]);
    expect(auth.handleServiceAccountUpload).toHaveBeenCalledTimes(1);

    auth.isLoading = false;
    await act(async () => finish());
    rerender(<ConnectScreen />);
    expect(screen.queryByText('Connecting to Firebase...')).not.toBeInTheDocument();
    drop(zone(), [jsonFile('d.json')]);
    expect(auth.handleServiceAccountUpload).toHaveBeenCalledTimes(2);
  });

  it('highlights the zone while a file is dragged over it', () => {
    render(<ConnectScreen />);
    fireEvent.dragOver(zone());
    expect(zone()).toHaveClass('border-blue-500', 'bg-blue-50');
    fireEvent.dragLeave(zone());
    expect(zone()).not.toHaveClass('border-blue-500');
    fireEvent.dragOver(zone());
    drop(zone(), []);
    expect(zone()).not.toHaveClass('border-blue-500');
  });

  it('does not light up while the upload runs, and drops a highlight held when it begins', async () => {
    let finish!: () => void;
    auth.handleServiceAccountUpload.mockReturnValue(new Promise<void>((r) => (finish = r)));
    render(<ConnectScreen />);
    fireEvent.dragOver(zone());
    expect(zone()).toHaveClass('border-blue-500');
    drop(zone(), [jsonFile()]);
    fireEvent.dragOver(zone());
    expect(zone()).not.toHaveClass('border-blue-500');
    expect(zone()).toHaveAttribute('aria-disabled', 'true');
    await act(async () => finish());
    fireEvent.dragOver(zone());
    expect(zone()).toHaveClass('border-blue-500');
  });

  it('keeps the web view from opening a file dropped beside the zone while the splash shows', () => {
    auth.isLoading = true;
    render(<ConnectScreen />);
    expect(screen.getByText('Loading Quorvanta')).toBeInTheDocument();
    expect(fireEvent.drop(document.body, { dataTransfer: { files: [jsonFile()] } })).toBe(false);
  });

  it('keeps the web view from opening a file dropped beside the zone', () => {
    const { unmount } = render(<ConnectScreen />);
    expect(fireEvent.dragOver(document.body)).toBe(false);
    expect(fireEvent.drop(document.body, { dataTransfer: { files: [jsonFile()] } })).toBe(false);
    expect(auth.handleServiceAccountUpload).not.toHaveBeenCalled();
    unmount();
    expect(fireEvent.drop(document.body)).toBe(true);
  });
});

describe('ConnectScreen error hints', () => {
  it.each([
    ['Failed to start server: Server failed to start after maximum attempts', 3],
    ['Invalid Private Key from the server', 0],
    ['missing required fields', 1],
    ['Authentication Failed: token revoked', 2],
    ['TypeError: Failed to fetch', 3],
    ['Could not CONNECT', 3],
    ['JSON Parse error: Unexpected identifier', 4],
    ['Invalid JSON input', 4],
    ['Could not parse the file as JSON (at position 44)', 4],
  ])('%j gives hint %i', (error, index) => {
    expect(findErrorHint(error)).toBe(errorHints[index]);
  });

  it('shows the error with the first matching hint', () => {
    auth.error = 'Failed to start server: boom';
    render(<ConnectScreen />);
    const box = screen.getByRole('alert');
    expect(box).toHaveTextContent('Error:');
    expect(box).toHaveTextContent('Failed to start server: boom');
    expect(box).toHaveTextContent('Possible solution:');
    expect(box).toHaveTextContent(errorHints[3].solution);
  });

  it('shows no hint part when nothing matches, and no box without an error', () => {
    auth.error = 'Something odd happened';
    const { rerender } = render(<ConnectScreen />);
    expect(screen.getByRole('alert')).toHaveTextContent('Something odd happened');
    expect(screen.queryByText('Possible solution:')).not.toBeInTheDocument();
    auth.error = '';
    rerender(<ConnectScreen />);
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
  });

  it('shows the title and the instructions', () => {
    render(<ConnectScreen />);
    expect(screen.getByRole('heading', { name: 'Connect to Firebase' })).toBeInTheDocument();
    expect(screen.getByText('To get your service account key:')).toBeInTheDocument();
    expect(screen.getAllByRole('listitem').map((li) => li.textContent)).toEqual([
      'Go to Firebase Console',
      'Open Project Settings',
      'Navigate to Service Accounts tab',
      'Click "Generate New Private Key"',
    ]);
  });
});

describe('ConnectScreen splash', () => {
  const visibleDots = () =>
    screen.getAllByTestId('splash-dot').filter((dot) => !dot.classList.contains('text-transparent')).length;

  it('counts the dots 1, 2, 3, 1 every 500 ms and keeps counting when it returns', () => {
    vi.useFakeTimers();
    auth.isLoading = true;
    const { rerender } = render(<ConnectScreen />);
    expect(screen.getByText('Loading Quorvanta')).toBeInTheDocument();
    expect(screen.getAllByTestId('splash-dot')).toHaveLength(3);
    const seen = [visibleDots()];
    for (let i = 0; i < 3; i++) {
      act(() => vi.advanceTimersByTime(500));
      seen.push(visibleDots());
    }
    expect(seen).toEqual([1, 2, 3, 1]);
    act(() => vi.advanceTimersByTime(500));
    expect(visibleDots()).toBe(2);

    auth.isLoading = false;
    rerender(<ConnectScreen />);
    expect(screen.getByText('Connect to Firebase')).toBeInTheDocument();
    expect(vi.getTimerCount()).toBe(0);

    auth.isLoading = true;
    rerender(<ConnectScreen />);
    expect(visibleDots()).toBe(2);
    act(() => vi.advanceTimersByTime(500));
    expect(visibleDots()).toBe(3);
  });
});
