// Benchmark of a large answer in the real application (automation build), not a test: with
// the Firestore emulator holding 10,000 documents of 20 fields (every fourth document with an
// integer beyond 2^53), Run → last row shown (after a scroll to the table's end) against the
// floor of the same page fetching the same answer from the sidecar and reading it with
// JSON.parse. The two alternate, and so does which goes first; each starts from the table
// holding a one-row answer. Also reports the memory of the application's processes with the
// 10,000 rows loaded.
//
//   node bench/browser/app.mjs [rounds]          (default 5; needs QUORVANTA_APP or build-e2e)
//
// It starts the application's sidecar on the fixed port: run it in a network namespace of
// its own, `unshare -n sh -c 'ip link set lo up; node bench/browser/app.mjs'`.
import { execFile } from 'node:child_process';
import { loadavg } from 'node:os';
import { promisify } from 'node:util';
import { setup, PRIMARY, clickText, connectFirst, replaceText, waitForText } from '../../tests/e2e/harness.mjs';
import { v } from '../../tests/support/seed.mjs';

const run = promisify(execFile);
const rounds = Number(process.argv[2] ?? 5);
const COUNT = 10_000;
const FIELDS = 20;
const COLLECTION = 'large';
const DB = `projects/${PRIMARY}/databases/(default)/documents`;
const id = (i) => `doc${String(i).padStart(5, '0')}`;

/** Twenty fields of mixed kinds in Firestore's REST form, as bench/sidecar seeds them. */
function fields(i) {
  const out = {};
  for (let f = 0; f < FIELDS; f += 1) {
    const name = `field_${f}`;
    switch (f % 10) {
      case 0: out[name] = v.str(`name ${i}`); break;
      case 1: out[name] = v.double(i * 7.25); break;
      case 2: out[name] = v.bool(i % 2 === 0); break;
      case 3: out[name] = v.ts(new Date((1700000000 + i) * 1000).toISOString()); break;
      case 4: out[name] = v.arr(v.int(i), v.str(`tag${i % 5}`), v.int(i % 3)); break;
      case 5: out[name] = v.map({ city: v.str(`Town ${i}`), zip: v.str(String(10000 + i)), nested: v.map({ a: v.int(i) }) }); break;
      case 6: out[name] = v.geo((i % 90) + 0.5, (i % 180) + 0.25); break;
      case 7: out[name] = v.ref(PRIMARY, `users/u${i}`); break;
      case 8: out[name] = i % 4 === 0 ? v.int((9007199254740993n + BigInt(i)).toString()) : v.int(i); break;
      default:
        out[name] = f === 19 && i % 7 === 0 ? v.null() : v.str(`A longer description text for document number ${i} that needs a tooltip`);
    }
  }
  return out;
}

async function seed(host) {
  for (let from = 0; from < COUNT; from += 500) {
    const writes = [];
    for (let i = from; i < Math.min(from + 500, COUNT); i += 1) {
      writes.push({ update: { name: `${DB}/${COLLECTION}/${id(i)}`, fields: fields(i) } });
    }
    const res = await fetch(`http://${host}/v1/${DB}:commit`, {
      method: 'POST',
      headers: { authorization: 'Bearer owner', 'content-type': 'application/json' },
      body: JSON.stringify({ writes }),
    });
    if (!res.ok) throw new Error(`seeding: ${res.status} ${(await res.text()).slice(0, 300)}`);
  }
}

// Resident memory (MiB) of the application and of each of its child processes (the web
// processes and the sidecar).
async function memory(binary) {
  const { stdout } = await run('ps', ['-eo', 'pid=,ppid=,rss=,args=']);
  const rows = stdout.trim().split('\n').map((l) => {
    const [pid, ppid, rss, ...args] = l.trim().split(/\s+/);
    return { pid: Number(pid), ppid: Number(ppid), mib: Number(rss) / 1024, name: args.join(' ') };
  });
  const app = rows.find((r) => r.name.startsWith(binary));
  if (!app) return null;
  const children = rows.filter((r) => r.ppid === app.pid);
  const round = (x) => Math.round(x);
  const named = (pattern) => round(children.filter((c) => pattern.test(c.name)).reduce((a, c) => a + c.mib, 0));
  return {
    appMiB: round(app.mib),
    webProcessMiB: named(/WebKitWebProcess/),
    networkProcessMiB: named(/WebKitNetworkProcess/),
    totalMiB: round(app.mib + children.reduce((a, c) => a + c.mib, 0)),
  };
}

// In the page: Run, then as soon as the rows are there, to the table's end until the last
// row is laid out and painted. The table holds a one-row answer before, so the last row can
// only come from the new answer.
const RUN_TO_LAST_ROW = `
  const [lastId, done] = [arguments[0], arguments[arguments.length - 1]];
  const frame = () => new Promise((r) => requestAnimationFrame(() => setTimeout(r, 0)));
  const lastShown = () => document.querySelector('tbody > tr:last-of-type > td')?.textContent?.trim();
  const scroller = () => {
    for (let e = document.querySelector('tbody'); e; e = e.parentElement) {
      const style = getComputedStyle(e);
      if (/(auto|scroll)/.test(style.overflowY) && e.scrollHeight > e.clientHeight) return e;
    }
    return document.scrollingElement;
  };
  // When the answer's text is in: the rest is the page's own work.
  const marks = {};
  const originalFetch = window.fetch;
  window.fetch = async (...request) => {
    const response = await originalFetch(...request);
    if (String(request[0]).includes('/query/')) {
      marks.headersMs = performance.now() - start;
      const text = response.text.bind(response);
      response.text = async () => {
        const body = await text();
        marks.answerMs = performance.now() - start;
        return body;
      };
    }
    return response;
  };
  const start = performance.now();
  document.querySelector('button[title^="Run ("]').click();
  (async () => {
    // The new answer's rows are in once the table counts all of its documents.
    const newRows = 'table[aria-rowcount="' + (Number(lastId.slice(3)) + 2) + '"] tbody > tr[data-row]';
    while (!document.querySelector(newRows)) {
      await new Promise((r) => setTimeout(r, 2));
    }
    while (lastShown() !== lastId) {
      const s = scroller();
      s.scrollTop = s.scrollHeight;
      await new Promise((r) => setTimeout(r, 2));
    }
    void document.body.offsetHeight;
    await frame();
    window.fetch = originalFetch;
    done({ ms: performance.now() - start, answerMs: marks.answerMs, headersMs: marks.headersMs });
  })().catch((e) => done({ error: String(e) }));
`;

const FETCH_AND_PARSE = `
  const [body, done] = [arguments[0], arguments[arguments.length - 1]];
  const start = performance.now();
  let headersMs;
  fetch('http://127.0.0.1:45565/query/${COLLECTION}', {
    method: 'POST', credentials: 'omit', headers: { 'Content-Type': 'application/json' }, body,
  })
    .then((r) => {
      headersMs = performance.now() - start;
      return r.text();
    })
    .then((text) => {
      const parseStart = performance.now();
      const answer = JSON.parse(text);
      const end = performance.now();
      done({ ms: end - start, headersMs, parseMs: end - parseStart, documents: answer.documents.length, bytes: text.length });
    }, (e) => done({ error: String(e) }));
`;

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const h = await setup('bench-app');
try {
  await seed(h.firestore);
  const s = await h.startApp();
  await s.setTimeouts({ script: 600000, pageLoad: 60000, implicit: 0 });
  await connectFirst(s, h.accounts.primary);
  await clickText(s, COLLECTION);
  await waitForText(s, `Collection: ${COLLECTION}`);
  const limit = await s.waitFor('#query-limit');
  const setLimit = async (n) => {
    await replaceText(s, limit, String(n));
    await s.waitUntil(async () => (await limit.property('value')) === String(n), { message: `limit ${n}` });
  };
  const oneRow = async () => {
    await setLimit(1);
    await (await s.find('button[title^="Run ("]')).click();
    await waitForText(s, '1 document', 60000);
    await setLimit(COUNT);
  };
  const load = [loadavg()];
  const times = { application: [], floor: [], answer: [], parse: [], applicationHeaders: [], floorHeaders: [] };
  let answerBytes = 0;
  // Three warm-up rounds: the emulator's first five or six 10,000-document answers take up to
  // three times as long as the later ones, and a measured round must not meet them on one
  // side only.
  for (let round = -3; round < rounds; round += 1) {
    const order = round % 2 ? ['application', 'floor'] : ['floor', 'application'];
    for (const kind of order) {
      let result;
      // Both sides start from the same state: the table holding a one-row answer, the
      // emulator and the sidecar having just answered it.
      await oneRow();
      if (kind === 'application') {
        result = await s.executeAsync(RUN_TO_LAST_ROW, id(COUNT - 1));
      } else {
        result = await s.executeAsync(FETCH_AND_PARSE, JSON.stringify({ conditions: [], limit: COUNT }));
        if (!result.error && result.documents !== COUNT) result.error = `${result.documents} documents`;
        answerBytes = result.bytes;
      }
      if (result.error) throw new Error(`${kind}: ${result.error}`);
      if (round >= 0) {
        times[kind].push(result.ms);
        times[`${kind}Headers`].push(result.headersMs);
        if (kind === 'application') times.answer.push(result.answerMs);
        else times.parse.push(result.parseMs);
      }
    }
  }
  load.push(loadavg());
  // The last application round left the 10,000 rows loaded and scrolled to the end.
  const loaded = await memory(h.binary);
  await oneRow();
  const oneRowLoaded = await memory(h.binary);
  const app = median(times.application);
  const floor = median(times.floor);
  const pageWork = median(times.application.map((t, i) => t - times.answer[i]));
  const floorParse = median(times.parse);
  console.log(JSON.stringify({
    documents: COUNT,
    fields: FIELDS,
    answerMiB: Math.round((answerBytes / 1048576) * 10) / 10,
    rounds,
    runToLastRowMs: Math.round(app),
    fetchAndParseMs: Math.round(floor),
    ratio: Math.round((app / floor) * 100) / 100,
    applicationAnswerInMs: Math.round(median(times.answer)),
    applicationPageWorkMs: Math.round(pageWork),
    floorParseMs: Math.round(floorParse),
    // From the start until the answer's headers are in, on each side: the emulator's and the
    // sidecar's share, which both sides wait for (the application also asks /health first).
    applicationHeadersMs: Math.round(median(times.applicationHeaders)),
    floorHeadersMs: Math.round(median(times.floorHeaders)),
    // The emulator's answer time swings from request to request, and both sides wait for it;
    // this is the ratio with the application's answer arriving as the floor's did: the floor,
    // plus what the page does after the answer's text is in beyond the floor's JSON.parse.
    ratioAtFloorsAnswer: Math.round(((floor + pageWork - floorParse) / floor) * 100) / 100,
    applicationRoundsMs: times.application.map(Math.round),
    floorRoundsMs: times.floor.map(Math.round),
    memoryWith10000RowsMiB: loaded,
    memoryWithOneRowMiB: oneRowLoaded,
    loadAverage: load.map((l) => l.map((x) => Math.round(x * 10) / 10)),
    engine: await s.execute('return navigator.userAgent'),
  }, null, 1));
} finally {
  await h.teardown();
}
