// The page's alerts and confirms are the application's own GTK dialogs, which neither a test
// nor WebDriver's alert commands can press. The test build, started with
// QUORVANTA_AUTOMATION_DIALOG_DIR naming a folder, reports each dialog on screen there in
// `dialog.json` and presses the button whose label a file `answer` holds.
//
//   const dialogs = appDialogs(dir);       // the folder given to the application
//   const d = await dialogs.next();        // { id, title, text, buttons, default, modal,
//                                          //   transientFor, geometry }
//   await dialogs.press(d, 'Cancel');      // resolves once the shell has taken the answer
//   await dialogs.pressKey(d, 'Return');   // a key, as the keyboard sends it; resolves once
//                                          // the dialog has closed
//
// While a dialog is open the page's script waits in alert() or confirm(), and the driver
// answers every other command with "unexpected alert open": answer it first.

import { readFile, rename, writeFile } from 'node:fs/promises';
import { join } from 'node:path';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function report(dir) {
  try { return JSON.parse(await readFile(join(dir, 'dialog.json'), 'utf8')); } catch { return null; }
}

export function appDialogs(dir) {
  let last = null;
  return {
    dir,
    /** The next dialog the application shows, once it is on screen. */
    async next({ timeoutMs = 20000 } = {}) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const shown = await report(dir);
        if (shown && shown.id !== last) {
          last = shown.id;
          return shown;
        }
        if (Date.now() > deadline) throw new Error(`no dialog of the application within ${timeoutMs} ms`);
        await sleep(20);
      }
    },
    /** Presses the button labelled `label` of `dialog`; resolves once the shell has pressed it. */
    async press(dialog, label, { timeoutMs = 10000 } = {}) {
      await stage(dir, 'answer', label);
      await gone(dialog, `the dialog "${dialog.text.slice(0, 80)}" did not take "${label}"`, timeoutMs);
    },
    /** Presses the key named `key` (a GDK key name) in `dialog`; resolves once it has closed. */
    async pressKey(dialog, key, { timeoutMs = 10000 } = {}) {
      await stage(dir, 'key', key);
      await gone(dialog, `the dialog "${dialog.text.slice(0, 80)}" did not close on the key ${key}`, timeoutMs);
    },
  };

  async function gone(dialog, message, timeoutMs) {
    const deadline = Date.now() + timeoutMs;
    while ((await report(dir))?.id === dialog.id) {
      if (Date.now() > deadline) throw new Error(`${message} within ${timeoutMs} ms`);
      await sleep(20);
    }
  }
}

// Whole or not at all: the shell polls for the file.
async function stage(dir, name, text) {
  const staged = join(dir, `${name}.tmp`);
  await writeFile(staged, text);
  await rename(staged, join(dir, name));
}
