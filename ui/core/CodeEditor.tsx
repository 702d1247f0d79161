/// <reference types="vite/client" />
import { lazy, Suspense } from 'react';
import type { editor } from 'monaco-editor';

export type CodeEditorOptions = editor.IStandaloneEditorConstructionOptions;

export interface CodeEditorProps {
  /** The full text to show; a text that differs from the editor's content replaces it as one undoable step. */
  value: string;
  /** Called with the full text after every change the user makes (not after a replacement through `value`). */
  onChange: (text: string) => void;
  /** A CSS length, such as "60vh" or 300 (pixels). */
  height: string | number;
  options?: CodeEditorOptions;
  language?: 'json';
}

function LoadingText() {
  return <div className="flex h-full w-full items-center justify-center text-gray-500">Loading...</div>;
}

// The editor's code is bundled into the page but kept in its own chunk, so the page starts
// without it and the editor shows "Loading..." until the chunk has arrived. Nothing is ever
// fetched from outside the application's own origin.
const MonacoEditor = lazy(async () => {
  const [{ default: Editor, loader }, monaco, , editorWorker, jsonWorker] = await Promise.all([
    import('@monaco-editor/react'),
    // The editor core without the package's eighty other languages; JSON is added below.
    // @ts-expect-error -- this entry file has no declaration file; it exports the typed editor API.
    import('monaco-editor/esm/vs/editor/edcore.main.js') as Promise<typeof import('monaco-editor')>,
    import('monaco-editor/esm/vs/language/json/monaco.contribution.js'),
    import('monaco-editor/esm/vs/editor/editor.worker?worker'),
    import('monaco-editor/esm/vs/language/json/json.worker?worker'),
  ]);
  const EditorWorker = editorWorker.default;
  const JsonWorker = jsonWorker.default;
  self.MonacoEnvironment = {
    getWorker(_workerId: string, label: string) {
      // A worker that cannot be constructed throws here, and the editor then runs the worker's
      // code on the page thread instead.
      return label === 'json' ? new JsonWorker() : new EditorWorker();
    },
  };
  // Without this the wrapper would load the editor from a public CDN.
  loader.config({ monaco });
  return { default: Editor };
});

export function CodeEditor({ value, onChange, height, options, language = 'json' }: CodeEditorProps) {
  return (
    <div style={{ height }} className="w-full">
      <Suspense fallback={<LoadingText />}>
        <MonacoEditor
          height={height}
          width="100%"
          language={language}
          theme="light"
          value={value}
          options={options}
          loading={<LoadingText />}
          onChange={(text) => onChange(text ?? '')}
        />
      </Suspense>
    </div>
  );
}
