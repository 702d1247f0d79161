import { parseJson, parseSidecarAnswer, stringifyJson } from './json';

describe('parseJson', () => {
  it.each([
    ['9007199254740991', 9007199254740991],
    ['-9007199254740991', -9007199254740991],
    ['9007199254740993', 9007199254740993n],
    ['-9223372036854775808', -9223372036854775808n],
    ['1.5', 1.5],
    ['1e3', 1000],
    ['12345678901234567890.5', 12345678901234567890.5],
  ])('reads %s', (text, expected) => {
    expect(parseJson(text)).toStrictEqual(expected);
  });

  it('keeps big integers exact inside documents and the last of repeated members', () => {
    expect(parseJson('{"a":{"n":[123456789012345678901234567890]},"b":1,"b":2}')).toStrictEqual({
      a: { n: [123456789012345678901234567890n] },
      b: 2,
    });
  });

  it('rejects text that is not JSON', () => {
    expect(() => parseJson('{bad')).toThrow(SyntaxError);
    expect(() => parseJson('')).toThrow(SyntaxError);
  });

  // The built-in reader is used only where no integer can be beyond 2^53; `fast` says whether
  // it was. A slow reading of text the fast path could have taken costs time, never exactness.
  it.each<[string, string, unknown, boolean]>([
    ['15 digits', '[999999999999999,-999999999999999]', [999999999999999, -999999999999999], true],
    ['16 digits, safe', '1000000000000000', 1000000000000000, false],
    ['16 digits, unsafe', '9007199254740993', 9007199254740993n, false],
    ['16 digits, negative', '{"n":-9007199254740993}', { n: -9007199254740993n }, false],
    ['17 digits after a comma', '["a",12345678901234567]', ['a', 12345678901234567n], false],
    ['17 digits after white space', '{\n "n":\n\t12345678901234567}', { n: 12345678901234567n }, false],
    ['digits inside a string', '{"id":"12345678901234567890"}', { id: '12345678901234567890' }, false],
    ['short digit runs in strings', '{"id":"123456789012345-123456789012345"}', { id: '123456789012345-123456789012345' }, true],
    ['a long fraction', '[0.8444218515250481,-2.1234567890123456789]', [0.8444218515250481, -2.1234567890123456789], true],
    ['a long fraction beside a big integer', '[0.12345678901234567,9007199254740993]', [0.12345678901234567, 9007199254740993n], false],
    ['a long integer part of a fraction', '12345678901234567.5', 12345678901234567.5, false],
    ['exponents', '[1e3,1.5e-7,2E+300,-1e400]', [1000, 1.5e-7, 2e300, -Infinity], true],
    ['a long exponent', '1e1234567890123456', Infinity, false],
    ['a long integer with an exponent', '12345678901234567e2', 12345678901234567e2, false],
  ])('reads %s', (_name, text, expected, fast) => {
    const builtIn = vi.spyOn(JSON, 'parse');
    try {
      expect(parseJson(text)).toStrictEqual(expected);
      expect(builtIn.mock.calls.length > 0).toBe(fast);
    } finally {
      builtIn.mockRestore();
    }
  });

  it('reports malformed text without quoting it, whichever reader sees it first', () => {
    // WebKit's built-in reader quotes the text around a fault; V8's here does not, so it is
    // made to behave that way.
    const builtIn = vi.spyOn(JSON, 'parse').mockImplementation(() => {
      throw new SyntaxError('JSON Parse error: Unexpected identifier "BEGIN"');
    });
    try {
      const cut = '{"private_key":"-----BEGIN PRIVATE KEY-----\\nMIIEvQIBADANBgkqhkiG9w0BAQEFAASC';
      for (const text of [cut, `${cut}123456789012345678`, '{"private_key":-----BEGIN PRIVATE KEY-----MIIE}']) {
        expect(() => parseJson(text)).toThrow(SyntaxError);
        expect(() => parseJson(text)).not.toThrow(/BEGIN|MIIE/);
      }
    } finally {
      builtIn.mockRestore();
    }
  });
});

describe('parseSidecarAnswer', () => {
  const wire = (body: string, paths: unknown[]) => `${body.slice(0, -1)},"bigIntegers":${JSON.stringify(paths)}}`;

  it.each<[string, string, unknown]>([
    [
      'listed integers at the edges of 64 bits and just past 2^53, a look-alike text unlisted',
      wire('{"documents":[{"documentId":"d","data":{"max":"9223372036854775807","min":"-9223372036854775808","next":"9007199254740993","safe":9007199254740991,"text":"9007199254740993"}}]}', [
        ['documents', 0, 'data', 'max'],
        ['documents', 0, 'data', 'min'],
        ['documents', 0, 'data', 'next'],
      ]),
      { documents: [{ documentId: 'd', data: { max: 9223372036854775807n, min: -9223372036854775808n, next: 9007199254740993n, safe: 9007199254740991, text: '9007199254740993' } }] },
    ],
    [
      'inside lists and maps, in a later document',
      wire('{"documents":[{"data":{}},{"data":{"m":{"l":[1,"-12345678901234567890"]},"a.b":["9007199254740993"]}}]}', [
        ['documents', 1, 'data', 'm', 'l', 1],
        ['documents', 1, 'data', 'a.b', 0],
      ]),
      { documents: [{ data: {} }, { data: { m: { l: [1, -12345678901234567890n] }, 'a.b': [9007199254740993n] } }] },
    ],
    ['an answer without the member, as plain JSON', '{"user":{"customClaims":{"tier":5,"id":"9007199254740993"}}}', { user: { customClaims: { tier: 5, id: '9007199254740993' } } }],
    [
      'paths that do not lead to an integer text leave the answer as it is',
      wire('{"a":[{"n":"12x"},{"n":5}],"t":"1.5","o":{}}', [
        ['a', 0, 'n'],
        ['a', 1, 'n'],
        ['a', '0', 'n'],
        ['t'],
        ['o', 'missing'],
        ['o', 'toString'],
        ['__proto__', 'polluted'],
        ['a', 9, 'n'],
        [],
        'a',
      ]),
      { a: [{ n: '12x' }, { n: 5 }], t: '1.5', o: {} },
    ],
    ['a list that is the whole answer', '["9007199254740993"]', ['9007199254740993']],
  ])('reads %s', (_name, text, expected) => {
    expect(parseSidecarAnswer(text)).toStrictEqual(expected);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });

  it('reads with the built-in reader however many big integers the answer holds', () => {
    const builtIn = vi.spyOn(JSON, 'parse');
    try {
      const answer = parseSidecarAnswer(wire('{"documents":[{"data":{"n":"9007199254740993","f":0.12345678901234567}}]}', [['documents', 0, 'data', 'n']]));
      expect(answer).toStrictEqual({ documents: [{ data: { n: 9007199254740993n, f: 0.12345678901234567 } }] });
      expect(builtIn).toHaveBeenCalledTimes(1);
    } finally {
      builtIn.mockRestore();
    }
  });

  it('reports malformed text without quoting it', () => {
    const builtIn = vi.spyOn(JSON, 'parse').mockImplementation(() => {
      throw new SyntaxError('JSON Parse error: Unexpected identifier "BEGIN"');
    });
    try {
      expect(() => parseSidecarAnswer('{"error":-----BEGIN PRIVATE KEY-----MIIE}')).toThrow(SyntaxError);
      expect(() => parseSidecarAnswer('{"error":-----BEGIN PRIVATE KEY-----MIIE}')).not.toThrow(/BEGIN|MIIE/);
    } finally {
      builtIn.mockRestore();
    }
  });
});

describe('stringifyJson', () => {
  it('writes bigint as a plain integer and round-trips', () => {
    const text = '{"id":9223372036854775807,"x":[1,2.5,"s",null,true]}';
    expect(stringifyJson(parseJson(text))).toBe(text);
  });

  it('indents like JSON.stringify and drops undefined members', () => {
    const value = { a: [1, { b: 'x' }], c: undefined, d: {} };
    expect(stringifyJson(value, 2)).toBe(JSON.stringify(value, null, 2));
  });
});
