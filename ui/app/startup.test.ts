import { readFileSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { screen } from '@testing-library/react';
import { createElement } from 'react';
import { flushSync } from 'react-dom';
import { createRoot, type Root as ReactRoot } from 'react-dom/client';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { startAccountsLoad, takeAccountsLoad } from '../core/accountsLoad';
import { invoke } from '../core/bridge';
import { FIRST_START_ID, firstStartScreen } from './firstScreen';
import { Root } from './Root';

// The page entry's own start-up script, run as the web view would run it, with its timers,
// its frame and its window listeners kept track of: what one run leaves waiting is taken
// away after its test, so that it can never start the page script in a later one.
const entry = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../assets/index.html'), 'utf8');

class EntryRun {
  private readonly timers = new Set<ReturnType<typeof setTimeout>>();
  private readonly frames = new Set<number>();
  private readonly listeners: [string, EventListener][] = [];
  private idle: (() => void)[] = [];

  readonly setTimeout = (callback: () => void, ms?: number) => {
    const timer = setTimeout(() => {
      this.timers.delete(timer);
      this.fired(callback);
    }, ms);
    this.timers.add(timer);
    return timer;
  };

  readonly requestAnimationFrame = (callback: FrameRequestCallback) => {
    const frame = requestAnimationFrame((time) => {
      this.frames.delete(frame);
      this.fired(() => callback(time));
    });
    this.frames.add(frame);
    return frame;
  };

  readonly addEventListener = (type: string, listener: EventListener) => {
    window.addEventListener(type, listener);
    this.listeners.push([type, listener]);
  };

  /** Resolves once nothing the script started is still to come. */
  settled(): Promise<void> {
    if (this.timers.size + this.frames.size === 0) return Promise.resolve();
    return new Promise((settle) => this.idle.push(settle));
  }

  end() {
    this.timers.forEach((timer) => clearTimeout(timer));
    this.frames.forEach((frame) => cancelAnimationFrame(frame));
    this.listeners.forEach(([type, listener]) => window.removeEventListener(type, listener));
    this.timers.clear();
    this.frames.clear();
  }

  private fired(callback: () => void) {
    try {
      callback();
    } finally {
      if (this.timers.size + this.frames.size === 0) this.idle.splice(0).forEach((settle) => settle());
    }
  }
}

const runs: EntryRun[] = [];

function runEntryScript(): EntryRun {
  const script = /<script>([\s\S]*?)<\/script>/.exec(entry);
  if (!script) throw new Error('index.html has no start-up script');
  const run = new EntryRun();
  runs.push(run);
  new Function('setTimeout', 'requestAnimationFrame', 'addEventListener', script[1])(
    run.setTimeout,
    run.requestAnimationFrame,
    run.addEventListener,
  );
  return run;
}

type Call = { url: string; init: RequestInit };

/** A fetch that answers the accounts command with `accounts` and every log record with null. */
function nativeSide(accounts: () => Promise<Response>) {
  const calls: Call[] = [];
  const fetchMock = vi.fn(async (url: string, init: RequestInit) => {
    calls.push({ url, init });
    return url.endsWith('load_service_accounts') ? accounts() : new Response('null');
  });
  vi.stubGlobal('fetch', fetchMock);
  return { accountCalls: () => calls.filter((c) => c.url.endsWith('load_service_accounts')) };
}

afterEach(() => {
  runs.splice(0).forEach((run) => run.end());
  delete window.quorvantaStartupAccounts;
  vi.unstubAllGlobals();
});

describe('the stored accounts asked for by index.html', () => {
  it('are asked for exactly as the bridge asks', async () => {
    const native = nativeSide(async () => new Response('{}'));
    runEntryScript();
    await invoke('load_service_accounts');
    const [early, bridged] = native.accountCalls();
    expect(early.url).toBe(bridged.url);
    expect(early.init.method).toBe(bridged.init.method);
    expect(early.init.body).toBe(bridged.init.body);
    expect(early.init.headers).toEqual(bridged.init.headers);
    await window.quorvantaStartupAccounts;
  });

  it.each([
    ['stored accounts', async () => new Response('{"alpha":{"project_id":"alpha"}}'), { value: { alpha: { project_id: 'alpha' } } }],
    ['a refusal', async () => new Response('"Failed to read service accounts"', { status: 500 }), { thrown: 'Failed to read service accounts' }],
    ['a failed request', async () => Promise.reject(new TypeError('Load failed')), { thrown: 'Load failed' }],
  ])('hand over %s once, in the same task once it is in', async (_, answer, expected) => {
    const native = nativeSide(answer);
    runEntryScript();
    await startAccountsLoad();
    if ('value' in expected) expect(takeAccountsLoad()).toEqual(expected.value);
    else expect(() => takeAccountsLoad()).toThrow(expected.thrown);
    expect(native.accountCalls()).toHaveLength(1);
    // Taken once: a later load asks the native side again.
    const later = takeAccountsLoad();
    expect(later).toBeInstanceOf(Promise);
    await Promise.resolve(later).catch(() => {});
    expect(native.accountCalls()).toHaveLength(2);
  });

  it('let a first start render the form as its first screen, with no splash before it', async () => {
    nativeSide(async () => new Response('{}'));
    runEntryScript();
    await startAccountsLoad();
    await inTheWebViewsTask((root) => {
      flushSync(() => root.render(createElement(Root)));
      expect(screen.getByText('Connect to Firebase')).toBeInTheDocument();
      expect(screen.queryByText('Loading Quorvanta')).toBeNull();
    });
  });
});

/** The page's root as index.html has it after the build: the first start's screen, hidden. */
function builtRoot(): HTMLElement {
  const root = document.body.appendChild(document.createElement('div'));
  root.id = 'root';
  root.innerHTML = firstStartScreen();
  return root;
}

// As in the web view, not in a test's act(): a layout effect's update renders before the task
// ends, a passive effect's only in a later task, after a frame may be drawn.
async function inTheWebViewsTask(body: (root: ReactRoot, container: HTMLElement) => void, container = builtRoot()) {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  const actEnvironment = (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT;
  (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = false;
  const root = createRoot(container);
  try {
    body(root, container);
  } finally {
    root.unmount();
    container.remove();
    (globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = actEnvironment;
  }
}

/**
 * What a screen is made of: elements with their attributes in name order, and texts. Test ids
 * are left out: only React's own screen carries them.
 */
function shape(node: Node): unknown {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent;
  const element = node as Element;
  const attributes = [...element.attributes]
    .filter((a) => a.name !== 'data-testid')
    .map((a) => `${a.name}=${a.value}`)
    .sort();
  return [element.localName, attributes, [...element.childNodes].map(shape)];
}

describe('the connect screen that the build puts into index.html', () => {
  it('is shown as soon as no accounts turn out to be stored, and React replaces it with the same screen', async () => {
    nativeSide(async () => new Response('{}'));
    const container = builtRoot();
    const early = container.querySelector<HTMLElement>(`#${FIRST_START_ID}`)!;
    expect(early.hidden).toBe(true);
    runEntryScript();
    await startAccountsLoad();
    expect(early.hidden).toBe(false);
    const seen = shape(early.firstElementChild!);
    // Until React has taken over, a file dropped on the page is kept from replacing it.
    const drop = new Event('drop', { bubbles: true, cancelable: true });
    early.querySelector('[role="button"]')!.dispatchEvent(drop);
    expect(drop.defaultPrevented).toBe(true);

    await inTheWebViewsTask((root) => {
      flushSync(() => root.render(createElement(Root)));
      expect(document.getElementById(FIRST_START_ID)).toBeNull();
      expect(container.children).toHaveLength(1);
      expect(shape(container.firstElementChild!)).toEqual(seen);
    }, container);
  });

  it.each([
    ['stored accounts', async () => new Response('{"alpha":{"project_id":"alpha"}}')],
    ['a refusal', async () => new Response('"Failed to read service accounts"', { status: 500 })],
    ['a failed request', async () => Promise.reject(new TypeError('Load failed'))],
  ])('stays hidden after %s, and the page script runs at once', async (_, answer) => {
    await afterTheAnswer(answer, async (screen, entry) => {
      expect(screen.hidden).toBe(true);
      expect(pageScripts()).toEqual([entry]);
      expect(() => takeAccountsLoad()).not.toThrow(TypeError);
    });
  });

  it('has the page script run only after the screen has been drawn, and only once', async () => {
    await afterTheAnswer(
      async () => new Response('{}'),
      async (screen, entry, run) => {
        expect(screen.hidden).toBe(false);
        expect(pageScripts()).toEqual([]);
        // Asked for after the script's own frame, so called after it in the same frame.
        await new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn, 0)));
        expect(pageScripts()).toEqual([entry]);
        // The latest start, for an answer that never comes, does not run it again.
        await run.settled();
        expect(pageScripts()).toEqual([entry]);
      },
    );
  });
});

/**
 * Runs the entry script in the packaged page (the root with the screen, the entry loaded
 * ahead) with `answer` to the accounts load, and `check` once that answer is in.
 */
async function afterTheAnswer(
  answer: () => Promise<Response>,
  check: (screen: HTMLElement, entry: string, run: EntryRun) => Promise<void>,
) {
  nativeSide(answer);
  const container = builtRoot();
  const link = document.head.appendChild(document.createElement('link'));
  link.rel = 'modulepreload';
  link.id = 'page-entry';
  link.href = '/assets/index-entry.js';
  try {
    const run = runEntryScript();
    await startAccountsLoad();
    await Promise.resolve();
    await check(container.querySelector<HTMLElement>(`#${FIRST_START_ID}`)!, link.href, run);
  } finally {
    // The load is taken, by the check or here, so that the next test's is its own.
    await Promise.resolve(takeAccountsLoad()).catch(() => {});
    container.remove();
    link.remove();
    document.querySelectorAll('script').forEach((script) => script.remove());
  }
}

const pageScripts = () =>
  [...document.querySelectorAll<HTMLScriptElement>('script[type="module"]')].map((script) => script.src);
