// The page answers to Command or Control alike; what it shows names the key of the desktop it
// runs on. Every shortcut label and tooltip is written here, so no screen picks a symbol itself.

/** Whether the primary modifier of this desktop is the Command key. */
export function hasCommandKey(): boolean {
  return /^(Mac|iPhone|iPad|iPod)/.test(navigator.platform);
}

export interface ShortcutKeys {
  /** A letter in upper case, or "Enter". */
  key: string;
  shift?: boolean;
}

/**
 * How a shortcut is written. On a Command-key desktop: `badge` in symbols ("⌘⇧↩", "⌘P"),
 * `plus` with the Command symbol and words ("⌘+Shift+Enter"), `words` in words alone
 * ("Cmd+P"). Elsewhere every form spells Ctrl out: "Ctrl+Shift+Enter", "Ctrl+P".
 */
export type ShortcutForm = 'badge' | 'plus' | 'words';

export function shortcutLabel({ key, shift = false }: ShortcutKeys, form: ShortcutForm = 'badge'): string {
  if (!hasCommandKey()) return `Ctrl+${shift ? 'Shift+' : ''}${key}`;
  if (form === 'badge') return `⌘${shift ? '⇧' : ''}${key === 'Enter' ? '↩' : key}`;
  return `${form === 'plus' ? '⌘' : 'Cmd'}+${shift ? 'Shift+' : ''}${key}`;
}
