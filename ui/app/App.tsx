import { useEffect, useRef } from 'react';
import { ConnectScreen } from '../connect/ConnectScreen';
import { useAuth } from '../core/AuthProvider';
import { Dashboard } from './Dashboard';
import { LogLevel, pageLog } from '../core/log';

export function App() {
  const { isAuthenticated } = useAuth();
  // Strict mode runs effects twice in development; log each value once.
  const logged = useRef<boolean | null>(null);
  useEffect(() => {
    if (logged.current === isAuthenticated) return;
    logged.current = isAuthenticated;
    pageLog(LogLevel.Info, `isAuthenticated: ${isAuthenticated}`);
  }, [isAuthenticated]);

  return <div className="min-h-screen bg-gray-100">{isAuthenticated ? <Dashboard /> : <ConnectScreen />}</div>;
}
