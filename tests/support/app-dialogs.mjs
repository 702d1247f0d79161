// The page's alerts and confirms are the application's own GTK dialogs, which neither a test
// nor WebDriver's alert commands can press. The test build, started with
// QUORVANTA_AUTOMATION_DIALOG_DIR naming a folder, reports each dialog on screen there in
// `dialog.json` and presses the button whose label a file `answer` holds.
//
//   const dialogs = appDialogs(dir);       // the folder given to the application
//   const d = await dialogs.next();        // { id, title, text, buttons, modal, transientFor }
//   await dialogs.press(d, 'Cancel');      // resolves once the shell has taken the answer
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
      const staged = join(dir, 'answer.tmp');
      await writeFile(staged, label);
      await rename(staged, join(dir, 'answer'));
      const deadline = Date.now() + timeoutMs;
      while ((await report(dir))?.id === dialog.id) {
        if (Date.now() > deadline) throw new Error(`the dialog "${dialog.text}" did not take "${label}" within ${timeoutMs} ms`);
        await sleep(20);
      }
    },
  };
}
