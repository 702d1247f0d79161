import { act, cleanup, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { CodeEditorProps } from '../core/CodeEditor';
import type { DocumentRecord, FieldDescriptor } from '../core/types';
import type { SaveOptions } from './DocumentDialog';

// The bundled editor keeps its contract here: the content is replaced only when `value`
// changes to a text other than the content, and every user change reports the full text.
vi.mock('../core/CodeEditor', () => ({
  CodeEditor({ value, onChange }: CodeEditorProps) {
    const [content, setContent] = useState(value);
    useEffect(() => setContent((current) => (current === value ? current : value)), [value]);
    return (
      <textarea
        aria-label="JSON editor"
        value={content}
        onChange={(event) => {
          setContent(event.target.value);
          onChange(event.target.value);
        }}
      />
    );
  },
}));
vi.mock('../core/serviceClient', async (importOriginal) => ({
  ...(await importOriginal<typeof import('../core/serviceClient')>()),
  serviceClient: { generateDocumentId: vi.fn() },
}));

const { DocumentChangedError, DocumentExistsError, serviceClient } = await import('../core/serviceClient');
const { DocumentDialog, isDocumentChanged, jsonViewText, prepareDocumentForSave } = await import('./DocumentDialog');

const BIG = 9223372036854775807n;

const fields: FieldDescriptor[] = [
  { name: 'name', type: 'string' },
  { name: 'count', type: 'number' },
  { name: 'when', type: 'timestamp' },
  { name: 'meta', type: 'map' },
  { name: 'raw', type: 'string' },
];
const opened: DocumentRecord = {
  documentId: 'doc1',
  data: { name: 'Ann', count: BIG, when: { _seconds: 0, _nanoseconds: 0 }, meta: { a: 1 }, raw: '[1,2]' },
};

let tz: string | undefined;
beforeEach(() => {
  tz = process.env.TZ;
  process.env.TZ = 'UTC';
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  process.env.TZ = tz;
  vi.restoreAllMocks();
});

describe('isDocumentChanged', () => {
  const ts = { _seconds: 1, _nanoseconds: 2 };
  it.each<[string, Record<string, unknown>, Record<string, unknown>, boolean]>([
    ['equal data', { a: 1, b: 'x', c: null, d: [1] }, { a: 1, b: 'x', c: null, d: [1] }, false],
    ['another field count', { a: 1 }, { a: 1, b: 2 }, true],
    ['text against number', { a: '1' }, { a: 1 }, true],
    ['null against object', { a: null }, { a: {} }, true],
    ['equal big integers', { a: BIG }, { a: 9223372036854775807n }, false],
    ['different big integers', { a: BIG }, { a: BIG - 1n }, true],
    ['same timestamp with extra members', { a: ts }, { a: { ...ts, extra: 1 } }, false],
    ['other nanoseconds', { a: ts }, { a: { _seconds: 1, _nanoseconds: 3 } }, true],
    ['timestamp picked back as text', { a: ts }, { a: '1970-01-01T00:00:01' }, true],
    ['reordered map members', { a: { x: 1, y: 2 } }, { a: { y: 2, x: 1 } }, true],
    ['renamed field', { a: 1 }, { b: 1 }, true],
  ])('%s', (_name, original, edited, changed) => {
    expect(isDocumentChanged(original, edited)).toBe(changed);
  });
});

describe('prepareDocumentForSave', () => {
  const stored = { _seconds: 100, _nanoseconds: 5 };
  const original: DocumentRecord = { documentId: 'x', data: { when: stored } };
  it.each<[string, unknown, unknown]>([
    ['a local text becomes a timestamp', '2024-03-05T10:30:00', { _seconds: 1709634600, _nanoseconds: 0 }],
    ['a blank text becomes null', '  ', null],
    ['an unreadable text keeps the stored timestamp', '2024-03', stored],
    ['an untouched timestamp stays', stored, stored],
  ])('%s', (_name, value, expected) => {
    expect(prepareDocumentForSave({ documentId: 'x', data: { when: value } }, original, [{ name: 'when', type: 'timestamp' }]).data.when).toEqual(expected);
  });

  it('keeps an unreadable text when the opened value was no timestamp, and leaves other kinds alone', () => {
    const result = prepareDocumentForSave(
      { documentId: 'x', data: { when: 'later', note: '2024-01-01' } },
      { documentId: 'x', data: { when: 'later' } },
      [{ name: 'when', type: 'timestamp' }, { name: 'note', type: 'string' }],
    );
    expect(result.data).toEqual({ when: 'later', note: '2024-01-01' });
  });

  it('converts only the texts the user edited; stored texts, a blank one included, go back as they are', () => {
    const asStored: DocumentRecord = { documentId: 'x', data: { a: '2024-03-05T10:30:00', b: '', c: '2024-03-05T10:30:00' } };
    const kinds: FieldDescriptor[] = ['a', 'b', 'c'].map((name) => ({ name, type: 'timestamp' }));
    const edited = { documentId: 'x', data: { ...asStored.data, c: '2024-03-05T11:30:00' } };
    expect(prepareDocumentForSave(edited, asStored, kinds).data).toEqual({
      a: '2024-03-05T10:30:00',
      b: '',
      c: { _seconds: 1709638200, _nanoseconds: 0 },
    });
  });
});

describe('jsonViewText', () => {
  it('shows map text as a structure, keeps JSON-looking text fields as text, and big integers exactly', () => {
    expect(jsonViewText({ meta: '{"a":1}', raw: '[1,2]', n: BIG }, fields)).toBe(
      '{\n  "meta": {\n    "a": 1\n  },\n  "raw": "[1,2]",\n  "n": 9223372036854775807\n}',
    );
  });
});

function renderDialog(overrides: Partial<Parameters<typeof DocumentDialog>[0]> = {}) {
  const onSave = vi.fn<(document: DocumentRecord, opened: DocumentRecord, options?: SaveOptions) => Promise<void>>(async () => {});
  const onDelete = vi.fn<(id: string) => Promise<void>>(async () => {});
  const onClose = vi.fn();
  const props = { document: opened, fields, isOpen: true, onClose, onSave, onDelete, ...overrides };
  const view = render(<DocumentDialog {...props} />);
  return { ...view, onSave, onDelete, onClose };
}

const primary = (name: RegExp = /^(Save|Create|Saving\.\.\.)$/) => screen.getByRole('button', { name });

describe('DocumentDialog in edit mode', () => {
  it('enables Save on a change and disables it again when the change is undone', () => {
    renderDialog();
    expect(primary()).toBeDisabled();
    const name = screen.getByLabelText(/^name/);
    fireEvent.change(name, { target: { value: 'Bob' } });
    expect(primary()).toBeEnabled();
    fireEvent.change(name, { target: { value: 'Ann' } });
    expect(primary()).toBeDisabled();
  });

  it('saves the edits with untouched big integers exact, then closes', async () => {
    const { onSave, onClose } = renderDialog();
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bob' } });
    fireEvent.click(primary());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    // The opener gets the document as it was opened too, untouched by the edits.
    expect(onSave).toHaveBeenCalledWith({ documentId: 'doc1', data: { ...opened.data, name: 'Bob' } }, opened);
    expect(opened.data.name).toBe('Ann');
    expect(onSave.mock.calls[0]![0].data.count).toBe(BIG);
  });

  it('keeps the dialog open with the edits and an error box when the save fails', async () => {
    const { onSave, onClose } = renderDialog();
    onSave.mockRejectedValueOnce(new Error('permission denied'));
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bob' } });
    fireEvent.click(primary());
    expect(await screen.findByRole('alert')).toHaveTextContent('Error saving document:permission denied');
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.getByLabelText(/^name/)).toHaveValue('Bob');
    expect(primary()).toBeEnabled();
    expect(console.error).toHaveBeenCalledWith('Failed to save document:', expect.any(Error));
  });

  it('uses the fallback text for a failure without a message', async () => {
    const { onSave } = renderDialog();
    onSave.mockRejectedValueOnce({});
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bob' } });
    fireEvent.click(primary());
    expect(await screen.findByRole('alert')).toHaveTextContent('An unknown error occurred while saving');
  });

  it('deletes only after a confirming click, and stays open when it fails', async () => {
    const { onDelete, onClose } = renderDialog();
    onDelete.mockRejectedValueOnce(new Error('nope'));
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    expect(onDelete).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Confirm Delete' }));
    expect(primary()).toHaveTextContent('Saving...');
    expect(await screen.findByRole('button', { name: 'Delete' })).toBeEnabled();
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(screen.getByRole('button', { name: 'Delete' }));
    fireEvent.click(screen.getByRole('button', { name: 'Confirm Delete' }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onDelete).toHaveBeenLastCalledWith('doc1');
  });

  it('closes with ✕ while a save runs, and the save still completes', async () => {
    let finish!: () => void;
    const { onSave, onClose } = renderDialog();
    onSave.mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bob' } });
    fireEvent.click(primary());
    fireEvent.click(screen.getByRole('button', { name: 'Close' }));
    expect(onClose).toHaveBeenCalledTimes(1);
    await act(async () => finish());
    expect(onClose).toHaveBeenCalledTimes(2);
  });
});

describe('DocumentDialog JSON view', () => {
  const editor = () => screen.getByLabelText('JSON editor') as HTMLTextAreaElement;

  it('shows the data with big integers exact and rewrites a parsing change with two-space indentation', () => {
    renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'JSON View' }));
    expect(editor().value).toContain('"count": 9223372036854775807');
    fireEvent.change(editor(), { target: { value: '{"name":"Zed","count":9223372036854775807}' } });
    expect(editor().value).toBe('{\n  "name": "Zed",\n  "count": 9223372036854775807\n}');
    expect(primary()).toBeEnabled();
  });

  it.each([
    ['text that does not parse', '{"name":'],
    ['a list', '[1, 2]'],
    ['a number', '5'],
    ['null', 'null'],
  ])('marks %s as invalid JSON, disables Save and keeps the last object', (_name, text) => {
    const { onSave } = renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'JSON View' }));
    fireEvent.change(editor(), { target: { value: '{"name":"Zed"}' } });
    fireEvent.change(editor(), { target: { value: text } });
    expect(screen.getByText('Invalid JSON format')).toBeInTheDocument();
    expect(primary()).toBeDisabled();
    fireEvent.click(screen.getByRole('button', { name: 'Form View' }));
    expect(screen.getByLabelText(/^name/)).toHaveValue('Zed');
    fireEvent.click(primary());
    expect(onSave).toHaveBeenCalledWith({ documentId: 'doc1', data: { name: 'Zed' } }, opened);
  });

  it('changes nothing for an emptied text', () => {
    renderDialog();
    fireEvent.click(screen.getByRole('button', { name: 'JSON View' }));
    fireEvent.change(editor(), { target: { value: '   ' } });
    expect(screen.queryByText('Invalid JSON format')).toBeNull();
    expect(primary()).toBeDisabled();
  });
});

describe("a field's kind follows the value the document holds", () => {
  const withKind = (name: string, type?: FieldDescriptor['type']): FieldDescriptor[] => [
    ...fields.filter((field) => field.name !== name),
    ...(type ? [{ name, type }] : []),
  ];

  it.each([
    ['the field list lacks it', withKind('when')],
    ['the field list calls it a text', withKind('when', 'string')],
  ])('a date picked for a stored timestamp is saved as a timestamp when %s', async (_name, list) => {
    const { onSave } = renderDialog({ fields: list });
    expect(screen.getByText('(timestamp)')).toBeInTheDocument();
    fireEvent.change(screen.getByLabelText('Date'), { target: { value: '2024-01-02' } });
    fireEvent.click(primary());
    await waitFor(() => expect(onSave).toHaveBeenCalled());
    expect(onSave.mock.calls[0]![0].data.when).toEqual({ _seconds: Date.UTC(2024, 0, 2) / 1000, _nanoseconds: 0 });
  });

  it.each([
    ['a list the field list lacks', { tags: ['a'] }, withKind('tags'), /^tags/, '["a", oops'],
    ['a map the field list calls a text', {}, withKind('meta', 'string'), /^meta/, '{"a": oops'],
  ])('%s takes only JSON of its kind', (_name, extra, list, label, text) => {
    renderDialog({ document: { ...opened, data: { ...opened.data, ...extra } }, fields: list });
    fireEvent.change(screen.getByLabelText(label), { target: { value: text } });
    expect(screen.getByText('Invalid JSON format')).toBeInTheDocument();
    expect(primary()).toBeDisabled();
  });
});

describe('a refused save', () => {
  it.each([
    ['edit', false, /^name/, 'Bob'],
    ['duplicate', true, /^Document ID/, 'copy'],
  ])('in %s mode brings its error into view, each time', async (_mode, isDuplicate, box, text) => {
    const scrolled: Element[] = [];
    // jsdom lays nothing out and has no scrollIntoView.
    Element.prototype.scrollIntoView = vi.fn(function (this: Element) {
      scrolled.push(this);
    });
    try {
      const { onSave } = renderDialog({ isDuplicate });
      onSave.mockRejectedValue(new Error('refused'));
      fireEvent.change(screen.getByLabelText(box), { target: { value: text } });
      fireEvent.click(primary());
      // The box is drawn before the effect that scrolls it has run.
      await waitFor(() => expect(scrolled).toEqual([screen.getByRole('alert')]));
      fireEvent.click(primary());
      await waitFor(() => expect(scrolled).toHaveLength(2));
      expect(scrolled[1]).toBe(screen.getByRole('alert'));
    } finally {
      delete (Element.prototype as Partial<Element>).scrollIntoView;
    }
  });
  it("keeps the kind of the user's own field when the stored document brings another, and takes the stored kind elsewhere", async () => {
    const { onSave } = renderDialog();
    const stored = { documentId: 'doc1', data: { ...opened.data, name: { first: 'Ann' }, raw: { x: 1 } } };
    onSave.mockRejectedValueOnce(new DocumentChangedError('Changed', stored));
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Bob' } });
    fireEvent.click(primary());
    await screen.findByText(/^Changed by someone else; stored now:/);
    const label = (name: string) => screen.getByText(new RegExp(`^${name}`), { selector: 'label' });
    expect(label('name')).toHaveTextContent('name (string)');
    expect(screen.getByLabelText(/^name/)).toHaveValue('Bob');
    expect(label('raw')).toHaveTextContent('raw (map)');
    expect(screen.getByLabelText(/^raw/)).toHaveValue('{\n  "x": 1\n}');
    fireEvent.click(primary());
    await waitFor(() => expect(onSave).toHaveBeenCalledTimes(2));
    expect(onSave.mock.calls[1]![0].data).toEqual({ ...stored.data, name: 'Bob' });
    expect(onSave.mock.calls[1]![1]).toEqual(stored);
  });
});

describe('DocumentDialog in duplicate mode', () => {
  it('gives the keyboard focus to the id box; edit mode leaves its read-only id alone', () => {
    renderDialog({ isDuplicate: true });
    expect(screen.getByPlaceholderText('Enter new document ID or click generate')).toHaveFocus();
    cleanup();
    renderDialog();
    expect(screen.getByLabelText(/^Document ID/)).not.toHaveFocus();
  });

  it('enables Create once the id holds a non-blank, hands the id on untrimmed and offers no Delete', async () => {
    const { onSave, onClose } = renderDialog({ isDuplicate: true });
    expect(screen.getByRole('heading', { name: 'Duplicate Document' })).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Delete' })).toBeNull();
    const id = screen.getByPlaceholderText('Enter new document ID or click generate');
    expect(id).toHaveValue('');
    expect(primary()).toBeDisabled();
    fireEvent.change(id, { target: { value: '   ' } });
    expect(primary()).toBeDisabled();
    fireEvent.change(id, { target: { value: ' copy ' } });
    fireEvent.click(primary());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onSave.mock.calls[0]![0].documentId).toBe(' copy ');
  });

  it('replaces the id with a generated one', async () => {
    vi.mocked(serviceClient.generateDocumentId).mockResolvedValueOnce('GENERATED');
    renderDialog({ isDuplicate: true });
    const id = screen.getByPlaceholderText('Enter new document ID or click generate');
    fireEvent.change(id, { target: { value: 'typed' } });
    fireEvent.click(screen.getByRole('button', { name: 'Generate Firebase document ID' }));
    await waitFor(() => expect(id).toHaveValue('GENERATED'));
    expect(serviceClient.generateDocumentId).toHaveBeenCalledWith('');
  });

  it('asks before replacing a document that holds the id, and replaces only after yes', async () => {
    const taken = () => new DocumentExistsError('A document with the ID "other" already exists.');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false).mockReturnValueOnce(true);
    const { onSave, onClose } = renderDialog({ isDuplicate: true });
    onSave.mockRejectedValueOnce(taken()).mockRejectedValueOnce(taken());
    fireEvent.change(screen.getByPlaceholderText('Enter new document ID or click generate'), { target: { value: 'other' } });
    fireEvent.change(screen.getByLabelText(/^name/), { target: { value: 'Copy' } });
    const copy = { documentId: 'other', data: { ...opened.data, name: 'Copy' } };

    // No: nothing more is sent, and the dialog stays as it was, with no error box.
    fireEvent.click(primary());
    await waitFor(() => expect(primary()).toHaveTextContent('Create'));
    expect(confirm).toHaveBeenLastCalledWith('A document with the ID "other" already exists. Replace it with this copy?');
    expect(onSave.mock.calls).toEqual([[copy, opened]]);
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByRole('alert')).not.toBeInTheDocument();
    expect(screen.getByLabelText(/^name/)).toHaveValue('Copy');

    // Yes: the same copy again, now as a replacement.
    fireEvent.click(primary());
    await waitFor(() => expect(onClose).toHaveBeenCalledTimes(1));
    expect(onSave.mock.calls).toEqual([[copy, opened], [copy, opened], [copy, opened, { replace: true }]]);
    expect(confirm).toHaveBeenCalledTimes(2);
  });

  it('asks nothing when the dialog was closed before the id was found taken', async () => {
    const confirm = vi.spyOn(window, 'confirm');
    let refuse!: (failure: unknown) => void;
    const { onSave, unmount } = renderDialog({ isDuplicate: true });
    onSave.mockImplementationOnce(() => new Promise((_resolve, reject) => (refuse = reject)));
    fireEvent.change(screen.getByPlaceholderText('Enter new document ID or click generate'), { target: { value: 'x' } });
    fireEvent.click(primary());
    unmount();
    await act(async () => refuse(new DocumentExistsError('taken')));
    expect(confirm).not.toHaveBeenCalled();
    expect(onSave).toHaveBeenCalledTimes(1);
  });
});

describe('DocumentForm inputs', () => {
  const kinds: FieldDescriptor[] = [
    { name: 'text', type: 'string' },
    { name: 'num', type: 'number' },
    { name: 'ref', type: 'reference' },
    { name: 'geo', type: 'geopoint' },
    { name: 'obj', type: 'map' },
    { name: 'list', type: 'array' },
    { name: 'flag', type: 'boolean' },
    { name: 'missing', type: 'string' },
  ];
  const doc: DocumentRecord = {
    documentId: 'k',
    data: { text: 'a', num: 5, ref: { _path: 'a/b' }, geo: { latitude: 1, longitude: 2 }, obj: { a: 1 }, list: [1], flag: true },
  };

  async function edit(label: RegExp, value: string) {
    const view = renderDialog({ document: doc, fields: kinds });
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
    fireEvent.click(primary());
    await waitFor(() => expect(view.onSave).toHaveBeenCalled());
    return view.onSave.mock.calls[0]![0].data;
  }

  it.each<[string, RegExp, string, string, unknown]>([
    ['an emptied text input gives null', /^text/, '', 'text', null],
    ['a big integer typed stays exact', /^num/, '12345678901234567890', 'num', 12345678901234567890n],
    ['an emptied reference box gives null', /^ref/, '', 'ref', null],
    ['a geopoint box parses', /^geo/, '{"latitude": 3, "longitude": 4}', 'geo', { latitude: 3, longitude: 4 }],
    ['a map pasted with curly quotes parses', /^obj/, '{\u201Cb\u201D: 2}', 'obj', { b: 2 }],
    ['a list box parses', /^list/, '[1, 2]', 'list', [1, 2]],
    ['boolean choice', /^flag/, 'false', 'flag', false],
    ['a described field the document lacks is added once given a value', /^missing/, 'new', 'missing', 'new'],
  ])('%s', async (_name, label, value, field, expected) => {
    expect((await edit(label, value))[field]).toEqual(expected);
  });

  it.each([
    ['a list typed into a map box', /^obj/, '[1]'],
    ['an object typed into an array box', /^list/, '{"a":1}'],
    ['text that does not parse in a map box', /^obj/, '{a:'],
    ['text that does not parse in a geopoint box', /^geo/, '{"latitude":'],
  ])('rejects %s with a field error and keeps Save disabled until it parses', (_name, label, value) => {
    renderDialog({ document: doc, fields: kinds });
    fireEvent.change(screen.getByLabelText(label), { target: { value } });
    expect(screen.getByText('Invalid JSON format')).toBeInTheDocument();
    expect(primary()).toBeDisabled();
  });

  it.each([
    ['-7', -7],
    ['1e3', 1000],
    ['-0.5', -0.5],
  ])('an emptied number box keeps each partial entry of "%s" and hands on the number it ends as', async (typed, expected) => {
    const ue = userEvent.setup();
    const view = renderDialog({ document: doc, fields: kinds });
    const box = screen.getByLabelText(/^num/);
    await ue.clear(box);
    // The emptied box is 0 already (a change from 5); it stays blank while the user types.
    expect(box).toHaveDisplayValue('');
    expect(primary()).toBeEnabled();
    await ue.type(box, typed);
    expect(box).toHaveDisplayValue(typed);
    await ue.click(primary());
    await waitFor(() => expect(view.onSave).toHaveBeenCalled());
    expect(view.onSave.mock.calls[0]![0].data.num).toBe(expected);
  });

  it('an emptied number box is 0: it shows 0 once left, and 0 is saved', async () => {
    const ue = userEvent.setup();
    const view = renderDialog({ document: { documentId: 'k', data: { num: 5, text: 'a' } }, fields: kinds });
    const box = screen.getByLabelText(/^num/);
    await ue.clear(box);
    await ue.click(screen.getByLabelText(/^text/));
    expect(box).toHaveDisplayValue('0');
    await ue.click(primary());
    await waitFor(() => expect(view.onSave).toHaveBeenCalled());
    expect(view.onSave.mock.calls[0]![0].data).toEqual({ num: 0, text: 'a' });
  });

  it.each([
    ['missing', {}],
    ['null', { flag: null }],
  ])('a %s boolean shows a neutral choice until the user picks, and then saves the pick', async (_name, flag) => {
    const ue = userEvent.setup();
    const view = renderDialog({ document: { documentId: 'k', data: { text: 'a', ...flag } }, fields: kinds });
    const choice = screen.getByLabelText(/^flag/);
    expect(choice).toHaveDisplayValue('Select value');
    expect(primary()).toBeDisabled();
    await ue.selectOptions(choice, 'true');
    expect(choice).toHaveDisplayValue('true');
    await ue.click(primary());
    await waitFor(() => expect(view.onSave).toHaveBeenCalled());
    expect(view.onSave.mock.calls[0]![0].data.flag).toBe(true);
  });

  it('leaves a described field the document lacks out of the data until it gets a value', () => {
    renderDialog({ document: doc, fields: kinds });
    expect(screen.getByLabelText(/^missing/)).toHaveValue('');
    fireEvent.change(screen.getByLabelText(/^text/), { target: { value: 'b' } });
    expect(primary()).toBeEnabled();
  });
});

describe('timestamp pickers', () => {
  const tsFields: FieldDescriptor[] = [{ name: 'when', type: 'timestamp' }];

  it('label the local offset and show the UTC storage form', () => {
    process.env.TZ = 'Asia/Kolkata';
    renderDialog({ document: { documentId: 'x', data: { when: { _seconds: 0, _nanoseconds: 0 } } }, fields: tsFields });
    expect(screen.getByLabelText('Date')).toHaveValue('1970-01-01');
    expect(screen.getByLabelText('Time (Local +05:30)')).toHaveValue('05:30:00');
    expect(screen.getByText('UTC storage: 1970-01-01T00:00:00.000Z')).toBeInTheDocument();
  });

  it('a date picked while the time is empty gets midnight; a time picked without a date gets the UTC date', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2024-06-30T22:30:00Z'));
    process.env.TZ = 'Europe/Berlin';
    try {
      const first = renderDialog({ document: { documentId: 'x', data: { when: null } }, fields: tsFields });
      fireEvent.change(screen.getByLabelText(/^Time/), { target: { value: '08:15' } });
      expect(screen.getByText(/^UTC storage:/)).toHaveTextContent('UTC storage: 2024-06-30T06:15:00.000Z');
      first.unmount();
      renderDialog({ document: { documentId: 'x', data: { when: null } }, fields: tsFields });
      fireEvent.change(screen.getByLabelText('Date'), { target: { value: '2024-01-02' } });
      expect(screen.getByLabelText(/^Time/)).toHaveValue('00:00:00');
      fireEvent.change(screen.getByLabelText('Date'), { target: { value: '' } });
      expect(screen.getByLabelText('Date')).toHaveValue('2024-01-02');
    } finally {
      vi.useRealTimers();
    }
  });
});
