import { render, screen } from '@testing-library/react';
import { App } from './App';
import { invoke } from '../core/bridge';
import { ErrorBoundary } from './ErrorBoundary';

vi.mock('../core/bridge', () => ({ invoke: vi.fn(async () => null) }));
vi.mock('../connect/ConnectScreen', () => ({ ConnectScreen: () => <div>connect screen</div> }));
vi.mock('./Dashboard', () => ({ Dashboard: () => <div>dashboard</div> }));
const auth = { isAuthenticated: false };
vi.mock('../core/AuthProvider', () => ({ useAuth: () => auth }));

const logLines = () =>
  vi
    .mocked(invoke)
    .mock.calls.filter(([command]) => command === 'plugin:log|log')
    .map(([, args]) => [(args as { level: number }).level, (args as { message: string }).message]);

describe('App', () => {
  it('shows the connect screen until signed in, logging each value once', () => {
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
