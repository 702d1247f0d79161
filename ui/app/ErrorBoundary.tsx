import { Component, type ErrorInfo, type ReactNode } from 'react';
import { redactSecrets } from '../core/redact';

interface State {
  error: unknown;
}

/** Shows a failed rendering as a panel instead of leaving the window blank. */
export class ErrorBoundary extends Component<{ children: ReactNode }, State> {
  state: State = { error: null };

  static getDerivedStateFromError(error: unknown): State {
    return { error: error ?? new Error('Unknown error') };
  }

  componentDidCatch(error: unknown, info: ErrorInfo) {
    console.error('Render error:', error, info.componentStack);
  }

  render() {
    if (this.state.error === null) return this.props.children;
    const { error } = this.state;
    const message = redactSecrets(error instanceof Error ? error.message : String(error)) || 'Unknown error';
    return (
      <div className="flex min-h-screen items-center justify-center bg-gray-100 p-8">
        <div role="alert" className="w-full max-w-lg rounded-lg border-l-4 border-red-500 bg-white p-6 shadow">
          <h2 className="text-lg font-semibold text-red-800">Something went wrong</h2>
          <p className="mt-2 break-words text-sm text-red-700">{message}</p>
          <button type="button" className="mt-4" onClick={() => window.location.reload()}>
            Reload
          </button>
        </div>
      </div>
    );
  }
}
