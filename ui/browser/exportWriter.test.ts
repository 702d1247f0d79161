import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { DocumentRecord } from '../core/types';

vi.mock('../core/bridge', () => ({ invoke: vi.fn() }));
const { invoke } = await import('../core/bridge');
const { csvCell, downloadFile, exportDocuments, exportFileName, toCsv, toJson } = await import('./exportWriter');
const invokeMock = vi.mocked(invoke);

describe('csvCell', () => {
  it.each<[string, unknown, string]>([
    ['null', null, ''],
    ['absent', undefined, ''],
    ['plain text', 'abc', 'abc'],
    ['text with comma', 'a,b', '"a,b"'],
    ['text with quote', 'say "hi"', '"say ""hi"""'],
    ['text with line feed', 'a\nb', '"a\nb"'],
    ['text with carriage return', 'a\rb', '"a\rb"'],
    ['true', true, 'true'],
    ['false', false, 'false'],
    ['zero', 0, '0'],
    ['negative zero', -0, '0'],
    ['fraction', -1.5, '-1.5'],
    ['small', 0.000001, '0.000001'],
    ['smaller', 1e-7, '1e-7'],
    ['large', 1e21, '1e+21'],
    ['below 1e21', 123456789012345680000, '123456789012345680000'],
    ['integer beyond 2^53', 9007199254740993n, '9007199254740993'],
    ['timestamp', { _seconds: 1700000000, _nanoseconds: 123999999 }, '2023-11-14T22:13:20.123Z'],
    ['timestamp without nanoseconds', { _seconds: 0 }, '1970-01-01T00:00:00.000Z'],
    ['timestamp before the epoch truncates toward zero', { _seconds: -1, _nanoseconds: 500000 }, '1969-12-31T23:59:59.001Z'],
    ['empty list', [], '[]'],
    ['list of one number', [1], '[1]'],
    ['list of two numbers', [1, 2], '"[1,2]"'],
    ['map', { a: 1 }, '"{""a"":1}"'],
    ['geopoint', { latitude: 1, longitude: 2 }, '"{""latitude"":1,""longitude"":2}"'],
    ['reference', { _path: 'users/a' }, '"{""_path"":""users/a""}"'],
    ['map holding a big integer', { n: 12345678901234567890n }, '"{""n"":12345678901234567890}"'],
  ])('%s', (_name, value, expected) => {
    expect(csvCell(value)).toBe(expected);
  });
});

const documents: DocumentRecord[] = [
  { documentId: 'd1', data: { name: 'Ann', 'a,b': 1, tags: ['x'], big: 9223372036854775807n } },
  { documentId: 'd2', data: { name: 'Bo "B"', documentId: 'inner' } },
];

describe('toCsv', () => {
  it('writes a header and one line per document, empty cells for missing fields, no final line feed', () => {
    expect(toCsv(documents, ['Document ID', 'name', 'a,b', 'tags', 'big'])).toBe(
      'Document ID,name,"a,b",tags,big\nd1,Ann,1,"[""x""]",9223372036854775807\nd2,"Bo ""B""",,,',
    );
  });

  it('is the header alone without documents', () => {
    expect(toCsv([], ['Document ID', 'x'])).toBe('Document ID,x');
  });

  it('does not read inherited members as fields', () => {
    expect(toCsv([{ documentId: 'd', data: {} }], ['constructor', 'toString'])).toBe('constructor,toString\n,');
  });
});

describe('toJson', () => {
  it.each<[string, DocumentRecord[], string[], string]>([
    ['no documents', [], ['name'], '[]'],
    [
      'selected order, missing field gives no member, big integers exact',
      documents.slice(0, 1),
      ['big', 'Document ID', 'missing', 'tags'],
      '[\n  {\n    "big": 9223372036854775807,\n    "documentId": "d1",\n    "tags": [\n      "x"\n    ]\n  }\n]',
    ],
    [
      'Document ID and a documentId field share the first place with the later value',
      documents.slice(1),
      ['Document ID', 'name', 'documentId'],
      '[\n  {\n    "documentId": "inner",\n    "name": "Bo \\"B\\""\n  }\n]',
    ],
    [
      'empty structures, non-ASCII text, timestamps stay objects',
      [{ documentId: 'x', data: { e: [], m: {}, t: 'Grüße', ts: { _seconds: 1, _nanoseconds: 2 } } }],
      ['e', 'm', 't', 'ts'],
      '[\n  {\n    "e": [],\n    "m": {},\n    "t": "Grüße",\n    "ts": {\n      "_seconds": 1,\n      "_nanoseconds": 2\n    }\n  }\n]',
    ],
    ['a field called __proto__', [{ documentId: 'x', data: JSON.parse('{"__proto__": 1}') }], ['__proto__'], '[\n  {\n    "__proto__": 1\n  }\n]'],
  ])('%s', (_name, docs, names, expected) => {
    expect(toJson(docs, names)).toBe(expected);
  });
});

describe('exportFileName', () => {
  it('joins the collection id and the UTC time with ":" and "." replaced', () => {
    expect(exportFileName('users', 'csv', new Date(Date.UTC(2024, 2, 5, 9, 7, 3, 45)))).toBe('users_2024-03-05T09-07-03-045Z.csv');
  });
});

describe('downloadFile', () => {
  let clicked: HTMLAnchorElement[];
  beforeEach(() => {
    invokeMock.mockReset();
    clicked = [];
    vi.spyOn(console, 'log').mockImplementation(() => {});
    vi.spyOn(console, 'error').mockImplementation(() => {});
    vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (this: HTMLAnchorElement) {
      clicked.push(this);
    });
    URL.createObjectURL = vi.fn(() => 'blob:x');
    URL.revokeObjectURL = vi.fn();
  });
  afterEach(() => vi.restoreAllMocks());

  it('asks for a path with the format filter, then writes the text as UTF-8 with the path header', async () => {
    invokeMock.mockResolvedValueOnce('/tmp/a b.csv').mockResolvedValueOnce(null);
    await downloadFile('users_x.csv', 'é,1', 'text/csv');
    expect(invokeMock).toHaveBeenNthCalledWith(1, 'plugin:dialog|save', {
      options: { filters: [{ name: 'CSV File', extensions: ['csv'] }], defaultPath: 'users_x.csv' },
    });
    const [command, body, options] = invokeMock.mock.calls[1]!;
    expect(command).toBe('plugin:fs|write_text_file');
    expect(new TextDecoder().decode(body as Uint8Array)).toBe('é,1');
    expect(options).toEqual({ headers: { path: '%2Ftmp%2Fa%20b.csv', options: '{}' } });
    expect(console.log).toHaveBeenCalledWith('File saved successfully to: /tmp/a b.csv');
    expect(clicked).toHaveLength(0);
  });

  it('does nothing more when the user cancels', async () => {
    invokeMock.mockResolvedValueOnce(null);
    await downloadFile('c.json', '[]', 'application/json');
    expect(invokeMock).toHaveBeenCalledTimes(1);
    expect(invokeMock.mock.calls[0]![1]).toEqual({
      options: { filters: [{ name: 'JSON File', extensions: ['json'] }], defaultPath: 'c.json' },
    });
    expect(console.log).toHaveBeenCalledWith('Save operation cancelled by user');
    expect(clicked).toHaveLength(0);
  });

  it.each([
    ['the dialog fails', 'no dialog', () => invokeMock.mockRejectedValueOnce('no dialog')],
    ['the write fails', 'forbidden path', () => invokeMock.mockResolvedValueOnce('/x.csv').mockRejectedValueOnce('forbidden path')],
  ])('falls back to a download when %s, and rejects with the failure', async (_name, failure, arrange) => {
    arrange();
    await expect(downloadFile('f.csv', 'a', 'text/csv')).rejects.toBe(failure);
    expect(console.error).toHaveBeenCalledWith('Error saving file:', expect.any(String));
    expect(clicked).toHaveLength(1);
    expect(clicked[0]!.download).toBe('f.csv');
    expect(clicked[0]!.isConnected).toBe(false);
    expect(URL.revokeObjectURL).toHaveBeenCalledWith('blob:x');
  });

  it('exportDocuments renders the chosen format under the proposed name', async () => {
    invokeMock.mockResolvedValueOnce(null);
    await exportDocuments('c', documents, { format: 'json', selectedFields: ['name'], limit: null }, new Date(0));
    expect(invokeMock.mock.calls[0]![1]).toMatchObject({ options: { defaultPath: 'c_1970-01-01T00-00-00-000Z.json' } });
    expect(console.log).toHaveBeenCalledWith(
      'downloadFile',
      'c_1970-01-01T00-00-00-000Z.json',
      '[\n  {\n    "name": "Ann"\n  },\n  {\n    "name": "Bo \\"B\\""\n  }\n]',
      'application/json',
    );
  });
});
