import { useEffect, useRef, useState, type ComponentType } from 'react';
import { ConnectScreen } from '../connect/ConnectScreen';
import { useAuth } from '../core/AuthProvider';
import { LogLevel, pageLog } from '../core/log';

// The dashboard and all that only it uses (data browser, users view, sidebar menus, code
// editor) come in a chunk of their own: the page's first script holds just what the connect
// screen needs, so the first screen is up sooner. The chunk is fetched as soon as the connect
// screen has settled, which is long before anyone can sign in: a first start shows the form
// and waits for a file, a start with stored accounts shows the splash while the sidecar
// starts.
let dashboardChunk: Promise<ComponentType> | null = null;
let loadedDashboard: ComponentType | null = null;

function loadDashboard(): Promise<ComponentType> {
  dashboardChunk ??= import('./Dashboard').then(
    ({ Dashboard }) => (loadedDashboard = Dashboard),
    (failure: unknown) => {
      dashboardChunk = null;
      throw failure;
    },
  );
  return dashboardChunk;
}

/** Runs `task` after the next frame has been drawn, so it cannot hold that frame up. */
function afterNextFrame(task: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | undefined;
  const frame = requestAnimationFrame(() => (timer = setTimeout(task, 0)));
  return () => {
    cancelAnimationFrame(frame);
    clearTimeout(timer);
  };
}

export function App() {
  const { isAuthenticated, isLoading, loadedAccounts } = useAuth();
  // Strict mode runs effects twice in development; log each value once.
  const logged = useRef<boolean | null>(null);
  useEffect(() => {
    if (logged.current === isAuthenticated) return;
    logged.current = isAuthenticated;
    pageLog(LogLevel.Info, `isAuthenticated: ${isAuthenticated}`);
  }, [isAuthenticated]);

  // Once the chunk is in, every rendering takes the dashboard from it straight away: signing
  // in then never shows a frame without it.
  const Dashboard = loadedDashboard;
  const [, setChunkArrived] = useState(false);
  const [chunkFailure, setChunkFailure] = useState<{ error: unknown } | null>(null);
  // Settled: the accounts are loaded and either the form shows or stored ones are starting.
  const settled = !isLoading || loadedAccounts !== null;
  useEffect(() => {
    if (Dashboard || (!isAuthenticated && !settled)) return;
    let current = true;
    const load = () =>
      void loadDashboard().then(
        () => current && setChunkArrived(true),
        // Ahead of time a failure is left for the load that signing in starts, which tries again.
        (error: unknown) => current && isAuthenticated && setChunkFailure({ error }),
      );
    if (isAuthenticated) {
      load();
      return () => void (current = false);
    }
    const cancel = afterNextFrame(load);
    return () => {
      current = false;
      cancel();
    };
  }, [Dashboard, isAuthenticated, settled]);

  // A chunk that cannot be loaded is a failed rendering, for the error boundary to show.
  if (chunkFailure) throw chunkFailure.error;

  // Signed in before the chunk arrived: the background alone until it does.
  const screen = isAuthenticated ? Dashboard && <Dashboard /> : <ConnectScreen />;
  return <div className="min-h-screen bg-gray-100">{screen}</div>;
}
