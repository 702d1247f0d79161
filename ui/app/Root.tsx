import { App } from './App';
import { AuthProvider } from '../core/AuthProvider';
import { ErrorBoundary } from './ErrorBoundary';
import { SchemaProvider } from '../core/SchemaProvider';

export function Root() {
  return (
    <ErrorBoundary>
      <AuthProvider>
        <SchemaProvider>
          <App />
        </SchemaProvider>
      </AuthProvider>
    </ErrorBoundary>
  );
}
