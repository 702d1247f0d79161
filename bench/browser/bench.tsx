// Measures, inside a real browser engine, the way from a query's answer (the sidecar's JSON
// text) to the rendered document table, against the floor of writing the same rows into a
// plain HTML table. Driven by run.mjs; results are read from window.runBench.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { parseSidecarAnswer } from '../../ui/core/json';
import { lastFieldsFromDocuments, mergeFields } from '../../ui/core/SchemaProvider';
import type { DocumentRecord, FieldDescriptor } from '../../ui/core/types';
import { DocumentTable } from '../../ui/browser/DocumentTable';

const FIELD_COUNT = 20;

function value(row: number, column: number): string {
  // Twenty fields of mixed kinds, with the odd null and a long text, as JSON text.
  switch (column % 10) {
    case 0:
      return JSON.stringify(`name ${row}`);
    case 1:
      return String(row * 7.25);
    case 2:
      return row % 2 === 0 ? 'true' : 'false';
    case 3:
      return `{"_seconds":${1700000000 + row},"_nanoseconds":${row * 1000}}`;
    case 4:
      return `[${row},"tag${row % 5}",${row % 3}]`;
    case 5:
      return `{"city":"Town ${row}","zip":"${10000 + row}","nested":{"a":${row}}}`;
    case 6:
      return `{"latitude":${(row % 90) + 0.5},"longitude":${(row % 180) + 0.25}}`;
    case 7:
      return `{"_path":"users/u${row}"}`;
    case 8:
      // The sidecar writes integers beyond 2^53 as texts and lists where they stand.
      return row % 4 === 0 ? 'null' : '"9223372036854775807"';
    default:
      return JSON.stringify(`A longer description text for document number ${row} that needs a tooltip`);
  }
}

function answerText(count: number): string {
  const documents: string[] = [];
  const bigIntegers: string[] = [];
  for (let row = 0; row < count; row += 1) {
    const members: string[] = [];
    for (let column = 0; column < FIELD_COUNT; column += 1) {
      const text = value(row, column);
      members.push(`"field_${column}":${text}`);
      if (text.startsWith('"9')) bigIntegers.push(`["documents",${row},"data","field_${column}"]`);
    }
    documents.push(`{"documentId":"doc${row}","data":{${members.join(',')}}}`);
  }
  return `{"documents":[${documents.join(',')}],"bigIntegers":[${bigIntegers.join(',')}]}`;
}

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

let root: Root | null = null;
const host = document.getElementById('root')!;

function clear() {
  root?.unmount();
  root = null;
  host.textContent = '';
}

/** The field list the dashboard builds when a query's answer comes in (for a collection without one yet). */
function schemaOf(documents: DocumentRecord[]): FieldDescriptor[] {
  return mergeFields([], lastFieldsFromDocuments(documents));
}

const parseTimes = { application: [] as number[], floor: [] as number[] };
/** Building the dashboard's field list from the documents, which the application does before the table. */
let schemaTimes: number[] = [];

function renderApplication(text: string) {
  const parseStart = performance.now();
  const { documents } = parseSidecarAnswer(text) as { documents: DocumentRecord[] };
  parseTimes.application.push(performance.now() - parseStart);
  const schemaStart = performance.now();
  const fields = schemaOf(documents);
  schemaTimes.push(performance.now() - schemaStart);
  root = createRoot(host);
  flushSync(() =>
    root!.render(
      <DocumentTable
        documents={documents}
        fields={fields}
        isLoading={false}
        onUpdateDocument={async () => {}}
        onDeleteDocument={async () => {}}
        onDuplicateDocument={() => {}}
      />,
    ),
  );
}

function renderFloor(text: string) {
  const parseStart = performance.now();
  const { documents } = JSON.parse(text) as { documents: DocumentRecord[] };
  parseTimes.floor.push(performance.now() - parseStart);
  const names = Object.keys(documents[0]!.data);
  const table = document.createElement('table');
  const head = table.createTHead().insertRow();
  for (const name of ['Document ID', ...names]) head.insertCell().textContent = name;
  const body = table.createTBody();
  for (const document of documents) {
    const row = body.insertRow();
    row.insertCell().textContent = document.documentId;
    for (const name of names) {
      const cell = document.data[name];
      row.insertCell().textContent = typeof cell === 'object' && cell !== null ? JSON.stringify(cell) : String(cell ?? '');
    }
  }
  host.appendChild(table);
}

interface Timing {
  /** Until the first rows are in the document and laid out. */
  firstMs: number;
  /** From the start until, after a scroll to the page's end, the last row is in, laid out and painted. */
  lastRowMs: number;
  /** The slowest of a series of jumps across the table: from setting the scroll position until the next frame. */
  slowestJumpMs: number;
  /** The median of those jumps. */
  medianJumpMs: number;
  /** The longest time the page thread did not get to a waiting timer: what the user feels as a freeze. */
  longestBlockMs: number;
}

const JUMPS = 20;
const scroller = () => document.scrollingElement ?? document.documentElement;
const lastRowId = () => host.querySelector('tbody > tr:last-of-type > td')?.textContent;

async function time(render: () => void, count: number): Promise<Timing> {
  clear();
  scroller().scrollTop = 0;
  await nextFrame();
  let last = performance.now();
  let longest = 0;
  const heartbeat = setInterval(() => {
    const now = performance.now();
    longest = Math.max(longest, now - last);
    last = now;
  }, 10);
  const start = performance.now();
  last = start;
  render();
  void host.offsetHeight;
  const first = performance.now();
  longest = Math.max(longest, first - start);
  await nextFrame();

  // To the end of the table, as a user pressing End would.
  const expected = `doc${count - 1}`;
  scroller().scrollTop = scroller().scrollHeight;
  while (lastRowId() !== expected) {
    await new Promise((resolve) => setTimeout(resolve, 5));
  }
  void host.offsetHeight;
  await nextFrame();
  const atEnd = performance.now();

  // Jumps to spread-out places, as a user dragging the scroll bar would.
  const jumps: number[] = [];
  for (let jump = 1; jump <= JUMPS; jump += 1) {
    const before = performance.now();
    scroller().scrollTop = (((jump * 7919) % JUMPS) / JUMPS) * scroller().scrollHeight;
    void host.offsetHeight;
    await nextFrame();
    jumps.push(performance.now() - before);
  }
  jumps.sort((a, b) => a - b);
  clearInterval(heartbeat);
  longest = Math.max(longest, performance.now() - last);
  return { firstMs: first - start, lastRowMs: atEnd - start, slowestJumpMs: jumps.at(-1)!, medianJumpMs: jumps[JUMPS / 2]!, longestBlockMs: longest };
}

const answers = new Map<number, string>();

/** One measurement of one renderer; run.mjs calls it round by round and takes the medians. */
async function runOne(kind: 'application' | 'floor', count: number) {
  if (!answers.has(count)) answers.set(count, answerText(count));
  const text = answers.get(count)!;
  parseTimes.application = [];
  parseTimes.floor = [];
  schemaTimes = [];
  const timing = await time(() => (kind === 'application' ? renderApplication(text) : renderFloor(text)), count);
  clear();
  return {
    ...timing,
    parseMs: kind === 'application' ? parseTimes.application[0]! : parseTimes.floor[0]!,
    schemaMs: kind === 'application' ? schemaTimes[0]! : 0,
    answerBytes: text.length,
    fields: FIELD_COUNT,
    userAgent: navigator.userAgent,
  };
}

declare global {
  interface Window {
    runOne: typeof runOne;
  }
}
window.runOne = runOne;
document.title = 'ready';
