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

// The page entry's own start-up script, run as the web view would run it.
const entry = readFileSync(resolve(dirname(fileURLToPath(import.meta.url)), '../assets/index.html'), 'utf8');
function runEntryScript() {
  const script = /<script>([\s\S]*?)<\/script>/.exec(entry);
  if (!script) throw new Error('index.html has no start-up script');
  new Function(script[1])();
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
    // The latest starts of the entry script's earlier runs pass first.
    await new Promise((passed) => setTimeout(passed, 120));
    await afterTheAnswer(
      async () => new Response('{}'),
      async (screen, entry) => {
        expect(screen.hidden).toBe(false);
        expect(pageScripts()).toEqual([]);
        await new Promise((drawn) => requestAnimationFrame(() => setTimeout(drawn, 0)));
        expect(pageScripts()).toEqual([entry]);
        // The latest start, for an answer that never comes, does not run it again.
        await new Promise((later) => setTimeout(later, 120));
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
  check: (screen: HTMLElement, entry: string) => Promise<void>,
) {
  nativeSide(answer);
  const container = builtRoot();
  const link = document.head.appendChild(document.createElement('link'));
  link.rel = 'modulepreload';
  link.id = 'page-entry';
  link.href = '/assets/index-entry.js';
  try {
    runEntryScript();
    await startAccountsLoad();
    await Promise.resolve();
    await check(container.querySelector<HTMLElement>(`#${FIRST_START_ID}`)!, link.href);
  } finally {
    container.remove();
    link.remove();
    document.querySelectorAll('script').forEach((script) => script.remove());
  }
}

const pageScripts = () =>
  [...document.querySelectorAll<HTMLScriptElement>('script[type="module"]')].map((script) => script.src);
