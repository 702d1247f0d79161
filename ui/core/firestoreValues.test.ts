import {
  describeFields,
  formatValueForEditing,
  inferValueType,
  isImageUrl,
  isTimestamp,
  isValidJson,
  localInputToTimestamp,
  localInputToUtcIso,
  localUtcOffsetLabel,
  timestampToLocalInput,
} from './firestoreValues';

const originalTz = process.env.TZ;
function inZone(tz: string) {
  process.env.TZ = tz;
}
afterEach(() => {
  process.env.TZ = originalTz;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe('inferValueType', () => {
  it.each<[string, unknown, string]>([
    ['null', null, 'null'],
    ['absent', undefined, 'unknown'],
    ['text', '', 'string'],
    ['number', 1.5, 'number'],
    ['big integer', 9007199254740993n, 'number'],
    ['boolean', false, 'boolean'],
    ['timestamp', { _seconds: 1, _nanoseconds: 0 }, 'timestamp'],
    ['timestamp, plain form', { seconds: 1, nanoseconds: 0 }, 'timestamp'],
    ['timestamp that also has latitude/longitude', { _seconds: 1, _nanoseconds: 0, latitude: 1, longitude: 2 }, 'timestamp'],
    ['half a timestamp', { _seconds: 1 }, 'map'],
    ['empty list', [], 'array'],
    ['geopoint', { latitude: 0, longitude: 0 }, 'geopoint'],
    ['reference by _path', { _path: 'a/b' }, 'reference'],
    ['reference by path only', { path: 'x' }, 'reference'],
    ['empty object', {}, 'map'],
  ])('%s', (_name, value, expected) => {
    expect(inferValueType(value)).toBe(expected);
  });

  it('tests members by presence, not value', () => {
    expect(isTimestamp({ _seconds: null, _nanoseconds: undefined })).toBe(true);
    expect(isTimestamp(null)).toBe(false);
    expect(isTimestamp('1')).toBe(false);
  });

  it('describes a document in member order', () => {
    expect(describeFields({ b: 1, a: null })).toEqual([
      { name: 'b', type: 'number' },
      { name: 'a', type: 'null' },
    ]);
  });
});

describe('formatValueForEditing', () => {
  it.each<[unknown, string]>([
    [null, ''],
    [undefined, ''],
    [5, '5'],
    [0.1, '0.1'],
    [1e21, '1e+21'],
    [12345678901234567890n, '12345678901234567890'],
    [true, 'true'],
    ['text', 'text'],
    [{ a: [1, 2], b: { c: 9007199254740993n } }, '{\n  "a": [\n    1,\n    2\n  ],\n  "b": {\n    "c": 9007199254740993\n  }\n}'],
  ])('case %#', (value, expected) => {
    expect(formatValueForEditing(value)).toBe(expected);
  });

  it('writes a timestamp as local date and time', () => {
    inZone('UTC');
    expect(formatValueForEditing({ _seconds: 86400, _nanoseconds: 0 })).toBe('1970-01-02T00:00:00');
  });
});

describe('local time conversions', () => {
  it.each<[string, unknown, string]>([
    ['Etc/GMT-1', { _seconds: 0, _nanoseconds: 0 }, '1970-01-01T01:00:00'],
    ['UTC', { seconds: 1709634600, nanoseconds: 999_999_999 }, '2024-03-05T10:30:00'],
    ['Asia/Kolkata', { _seconds: 0, _nanoseconds: 0 }, '1970-01-01T05:30:00'],
    ['America/New_York', { _seconds: 1720000000, _nanoseconds: 0 }, '2024-07-03T05:46:40'],
    ['UTC', { _seconds: -1, _nanoseconds: 500_000_000 }, '1969-12-31T23:59:59'],
    ['UTC', { latitude: 1 }, ''],
  ])('timestampToLocalInput in %s', (tz, value, expected) => {
    inZone(tz);
    expect(timestampToLocalInput(value)).toBe(expected);
  });

  it.each<[string, string, string | null]>([
    ['UTC', '2024-03-05', '2024-03-05T00:00:00.000Z'],
    ['UTC', '2024-03-05T10:30', '2024-03-05T10:30:00.000Z'],
    ['UTC', '2024-03-05T10:30:45', '2024-03-05T10:30:45.000Z'],
    ['UTC', '2024-03-05T10:30:xx', '2024-03-05T10:30:00.000Z'],
    ['UTC', '2024-13-01T00:00', '2025-01-01T00:00:00.000Z'],
    ['UTC', '2024-04-31T00:00', '2024-05-01T00:00:00.000Z'],
    ['UTC', '2024-01-01T10:60', '2024-01-01T11:00:00.000Z'],
    ['UTC', '0024-02-01T00:00', '0024-02-01T00:00:00.000Z'],
    ['UTC', '99-12-31T23:59:60', '0100-01-01T00:00:00.000Z'],
    ['Etc/GMT-1', '2024-03-05T10:30:00', '2024-03-05T09:30:00.000Z'],
    ['Asia/Kolkata', '2024-03-05T10:30', '2024-03-05T05:00:00.000Z'],
    ['America/New_York', '2024-07-01T12:00', '2024-07-01T16:00:00.000Z'],
    ['UTC', '2024-03-05T10', null],
    ['UTC', '2024-03', null],
    ['UTC', 'soon', null],
    ['UTC', '', null],
    ['UTC', '   ', null],
  ])('localInputToTimestamp in %s of %j', (tz, text, iso) => {
    inZone(tz);
    const ts = localInputToTimestamp(text);
    if (iso === null) {
      expect(ts).toBeNull();
    } else {
      expect(ts).toEqual({ _seconds: Date.parse(iso) / 1000, _nanoseconds: 0 });
    }
  });

  it('round-trips a local input through a timestamp', () => {
    inZone('Asia/Kolkata');
    expect(timestampToLocalInput(localInputToTimestamp('2023-11-05T01:30:00'))).toBe('2023-11-05T01:30:00');
  });

  it.each([
    ['Asia/Kolkata', '+05:30'],
    ['America/St_Johns', '-03:30'],
    ['UTC', '+00:00'],
    ['Pacific/Chatham', '+13:45'],
  ])('localUtcOffsetLabel in %s', (tz, label) => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2024-01-15T12:00:00Z'));
    inZone(tz);
    expect(localUtcOffsetLabel()).toBe(label);
  });

  it('localInputToUtcIso', () => {
    inZone('Etc/GMT-1');
    expect(localInputToUtcIso('2024-03-05T10:30:00')).toBe('2024-03-05T09:30:00.000Z');
    expect(localInputToUtcIso('2024-13-05T10:30')).toBe('2025-01-05T09:30:00.000Z');
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(localInputToUtcIso('')).toBe('');
    expect(error).not.toHaveBeenCalled();
    expect(localInputToUtcIso('not a date')).toBe('');
    expect(error).toHaveBeenCalledWith('Error converting local datetime to UTC:', expect.anything());
  });
});

describe('isImageUrl and isValidJson', () => {
  it.each([
    ['photo.png', false],
    ['https://example.com/a/photo.PNG', true],
    ['https://example.com/photo.jpeg?size=2', true],
    ['https://cdn.example.com/x.svg#frag', true],
    ['https://example.com/.WebP/raw', true],
    ['https://example.com/photo', false],
    ['data:image/png;base64,xx', false],
  ])('isImageUrl(%j) is %s', (text, expected) => {
    expect(isImageUrl(text)).toBe(expected);
  });

  it.each([
    ['1', true],
    ['"x"', true],
    ['null', true],
    ['[1, {"a": 2}]', true],
    ['', false],
    ['{a: 1}', false],
    ['[1,]', false],
  ])('isValidJson(%j) is %s', (text, expected) => {
    expect(isValidJson(text)).toBe(expected);
  });
});
