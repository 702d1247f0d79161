import { act, render, screen } from '@testing-library/react';
import { App } from './App';
import { invoke } from '../core/bridge';
import { ErrorBoundary } from './ErrorBoundary';

vi.mock('../core/bridge', () => ({ invoke: vi.fn(async () => null) }));
vi.mock('../connect/ConnectScreen', () => ({ ConnectScreen: () => <div>connect screen</div> }));
const chunk = vi.hoisted(() => ({ loaded: 0 }));
vi.mock('./Dashboard', () => {
  chunk.loaded += 1;
  return { Dashboard: () => <div>dashboard</div> };
});
const auth = { isAuthenticated: false, isLoading: true, loadedAccounts: null as object | null };
vi.mock('../core/AuthProvider', () => ({ useAuth: () => auth }));

const logLines = () =>
  vi
    .mocked(invoke)
    .mock.calls.filter(([command]) => command === 'plugin:log|log')
    .map(([, args]) => [(args as { level: number }).level, (args as { message: string }).message]);

const frames = (n: number) =>
  act(async () => {
    for (let i = 0; i < n; i++) {
      await new Promise((resolve) => requestAnimationFrame(resolve));
      await new Promise((resolve) => setTimeout(resolve, 0));
    }
  });

// One module instance for the whole file: the order of these steps is the page's own.
describe('App', () => {
  it('leaves the dashboard\'s chunk alone while the accounts load, then fetches it', async () => {
    const view = render(<App />);
    expect(screen.getByText('connect screen')).toBeInTheDocument();
    await frames(3);
    expect(chunk.loaded).toBe(0);
    auth.isLoading = false;
    view.rerender(<App />);
    expect(screen.getByText('connect screen')).toBeInTheDocument();
    await frames(3);
    expect(chunk.loaded).toBe(1);
    view.unmount();
  });

  it('shows the connect screen until signed in and then the dashboard, logging each value once', async () => {
    vi.mocked(invoke).mockClear();
    const view = render(<App />);
    expect(screen.getByText('connect screen')).toBeInTheDocument();
    view.rerender(<App />);
    auth.isAuthenticated = true;
    view.rerender(<App />);
    expect(screen.getByText('dashboard')).toBeInTheDocument();
    expect(screen.queryByText('connect screen')).toBeNull();
    expect(logLines()).toEqual([
      [3, 'isAuthenticated: false'],
      [3, 'isAuthenticated: true'],
    ]);
    expect(chunk.loaded).toBe(1);
  });
});

describe('ErrorBoundary', () => {
  it('shows a failed rendering as a panel, without the private key it may quote', () => {
    vi.spyOn(console, 'error').mockImplementation(() => {});
    const Broken = () => {
      throw new Error('cannot read {"private_key":"MIIEsecret"}');
    };
    render(
      <ErrorBoundary>
        <Broken />
      </ErrorBoundary>,
    );
    const panel = screen.getByRole('alert');
    expect(panel).toHaveTextContent('Something went wrong');
    expect(panel).toHaveTextContent('cannot read {"private_key":"[redacted]"}');
    expect(screen.getByRole('button', { name: 'Reload' })).toBeInTheDocument();
    vi.restoreAllMocks();
  });
});
