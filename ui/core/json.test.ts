import { parseJson, stringifyJson } from './json';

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
