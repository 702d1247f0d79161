import { codeLocation } from './log';

describe('codeLocation', () => {
  it.each([
    [
      'V8',
      'Error\n    at pageLog (http://x/core/log.ts:3:9)\n    at startUp (http://x/core/AuthProvider.tsx:40:7)',
      'startUp@http://x/core/AuthProvider.tsx:40:7',
    ],
    ['V8 anonymous', 'Error\n    at pageLog (a.js:1:1)\n    at http://x/a.js:5:6', '<anonymous>@http://x/a.js:5:6'],
    [
      'WebKit',
      'pageLog@quorvanta://localhost/assets/index.js:1:200\nlogout@quorvanta://localhost/assets/index.js:2:300',
      'logout@quorvanta://localhost/assets/index.js:2:300',
    ],
    ['WebKit async', 'pageLog@a.js:1:2\nasync*run@a.js:3:4', 'run@a.js:3:4'],
  ])('reads a %s stack', (_name, stack, expected) => {
    expect(codeLocation(stack, 1)).toBe(expected);
  });

  it('gives nothing when the stack has no such frame', () => {
    expect(codeLocation(undefined, 1)).toBeUndefined();
    expect(codeLocation('Error\n    at pageLog (a.js:1:1)', 1)).toBeUndefined();
  });
});
