import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';
import { fileURLToPath } from 'node:url';

// The page's layers: ui/app composes the features, each feature builds on ui/core alone, and
// ui/core knows nothing above it. Tests count too, mocks and dynamic imports included, so a
// test cannot quietly pull a neighbour's screen in.
const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const FEATURES = ['connect', 'projects', 'browser', 'users'];

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return sourceFiles(path);
    return /\.tsx?$/.test(entry.name) ? [path] : [];
  });
}

const SPECIFIER = /(?:\bfrom\s*|\bimport\s*\(\s*|\bimport\s+|\bvi\.mock\(\s*)['"]([^'"]+)['"]/g;

/** The top-level folders of ui/ that the relative imports in `text`, read at `file`, reach. */
function foldersReached(file: string, text = readFileSync(file, 'utf8')): string[] {
  return [...text.matchAll(SPECIFIER)]
    .map((match) => match[1])
    .filter((specifier) => specifier.startsWith('.'))
    .map((specifier) => relative(ui, resolve(dirname(file), specifier)).split(sep)[0]);
}

describe('page layers', () => {
  const LAYERS: [folder: string, forbidden: string[]][] = [
    ['core', ['app', ...FEATURES]],
    ...FEATURES.map((feature): [string, string[]] => [feature, ['app', ...FEATURES.filter((other) => other !== feature)]]),
  ];

  it.each(LAYERS)('nothing under ui/%s imports from %j', (folder, forbidden) => {
    const files = sourceFiles(join(ui, folder));
    expect(files.length).toBeGreaterThan(0);
    const breaches = files.flatMap((file) =>
      foldersReached(file)
        .filter((reached) => forbidden.includes(reached))
        .map((reached) => `${relative(ui, file)} → ${reached}`),
    );
    expect(breaches).toEqual([]);
  });

  it('sees every form of import the page writes', () => {
    const text = [
      "import { A } from '../app/A';",
      "import type {\n  B,\n} from '../users/B';",
      "vi.mock('../projects/C', () => ({}));",
      "const d = await import('../browser/D');",
      "import '../connect/e.css';",
      "import { f } from './f';",
      "import { useState } from 'react';",
    ].join('\n');
    expect(foldersReached(join(ui, 'core', 'sample.ts'), text)).toEqual(['app', 'users', 'projects', 'browser', 'connect', 'core']);
  });
});
