import { useEffect, useState } from 'react';
import type { CodeEditorProps } from '../core/CodeEditor';

// Stands in for the bundled editor in tests, keeping its contract: the shown text is replaced
// only when the `value` property changes to something other than the content, and every user
// change is reported with the full text.
export function CodeEditor({ value, onChange, height, options, language }: CodeEditorProps) {
  const [content, setContent] = useState(value);
  useEffect(() => {
    setContent((current) => (current === value ? current : value));
  }, [value]);
  return (
    <textarea
      aria-label="Code editor"
      data-language={language}
      data-height={String(height)}
      data-options={JSON.stringify(options ?? {})}
      value={content}
      onChange={(event) => {
        setContent(event.target.value);
        onChange(event.target.value);
      }}
    />
  );
}
