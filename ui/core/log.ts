import { invoke } from './bridge';

export const LogLevel = { Trace: 1, Debug: 2, Info: 3, Warn: 4, Error: 5 } as const;
export type LogLevel = (typeof LogLevel)[keyof typeof LogLevel];

const V8_FRAME = /^\s*at (?:(.+?) \()?(.+):(\d+):(\d+)\)?$/;
const JSC_FRAME = /^(?:(.*)@)?(.+):(\d+):(\d+)$/;

/** "function@file:line:column" of the frame `depth` calls above the caller, if the stack tells. */
export function codeLocation(stack: string | undefined, depth: number): string | undefined {
  if (!stack) return undefined;
  const frames = stack
    .split('\n')
    .map((line) => V8_FRAME.exec(line) ?? JSC_FRAME.exec(line.trim()))
    .filter((m): m is RegExpExecArray => m !== null);
  const frame = frames[depth];
  if (!frame) return undefined;
  const [, fn, file, line, column] = frame;
  const name = (fn ?? '').replace(/^async\*/, '').trim() || '<anonymous>';
  return `${name}@${file}:${line}:${column}`;
}

/**
 * Writes one record through the shell's log facility. Never awaited by callers and never
 * failing: logging must not hold up or break the operation that logs.
 */
export function pageLog(level: LogLevel, message: string, callerDepth = 1): void {
  // Frame 0 is pageLog itself; a wrapper that logs for its own caller passes 2.
  const location = codeLocation(new Error().stack, callerDepth);
  const payload: Record<string, unknown> = { level, message };
  if (location) payload.location = location;
  try {
    invoke('plugin:log|log', payload).catch(() => {});
  } catch {
    // A bridge that throws synchronously is as ignorable as one that rejects.
  }
}
