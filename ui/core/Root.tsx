import { App } from './App';
import { AuthProvider } from './AuthProvider';
import { ErrorBoundary } from './ErrorBoundary';
import { SchemaProvider } from './SchemaProvider';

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
