// Sample data for the local Firestore and Auth emulators, written through their REST APIs
// with the emulators' admin token ("Bearer owner"). Used by the end-to-end suite and the demo.
//
//   node tests/support/seed.mjs [project-id]
//       seeds FIRESTORE_EMULATOR_HOST and FIREBASE_AUTH_EMULATOR_HOST (either may be unset)
//       for the project (default $QUORVANTA_EMULATOR_PROJECT or demo-quorvanta), after
//       clearing what the emulators held for it.
//
//   import { seedFirestore, seedAuth, getDocument, listDocumentIds, lookupUser, ... } from './seed.mjs';
//
// The documents are written in Firestore's REST value form so that every value kind is
// exactly what the sidecar will read back: null, boolean, integer (also one outside the
// double-safe range), double, timestamp, string, bytes, reference, geopoint, array, map.

const DB = (project) => `projects/${project}/databases/(default)/documents`;
const ADMIN = { authorization: 'Bearer owner' };

// JSON.stringify writes -0 as 0, and the emulator's reader drops the sign of "-0.0" as well;
// a number that underflows to -0.0 keeps it. The marker stands for that number in a body.
const NEGATIVE_ZERO = '\u0000negative zero\u0000';
const bodyText = (body) => JSON.stringify(body).replaceAll(JSON.stringify(NEGATIVE_ZERO), '-1e-400');

async function call(method, url, body) {
  const res = await fetch(url, {
    method,
    headers: body === undefined ? ADMIN : { ...ADMIN, 'content-type': 'application/json' },
    body: body === undefined ? undefined : bodyText(body),
    signal: AbortSignal.timeout(20000),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${method} ${url}: ${res.status} ${text.slice(0, 300)}`);
  return text ? JSON.parse(text) : {};
}

// REST value builders.
export const v = {
  null: () => ({ nullValue: null }),
  bool: (b) => ({ booleanValue: b }),
  int: (n) => ({ integerValue: String(n) }),
  double: (n) => ({ doubleValue: n }),
  negativeZero: () => ({ doubleValue: NEGATIVE_ZERO }),
  ts: (iso) => ({ timestampValue: iso }),
  str: (s) => ({ stringValue: s }),
  bytes: (b64) => ({ bytesValue: b64 }),
  ref: (project, path) => ({ referenceValue: `${DB(project)}/${path}` }),
  geo: (latitude, longitude) => ({ geoPointValue: { latitude, longitude } }),
  arr: (...values) => ({ arrayValue: values.length ? { values } : {} }),
  map: (fields) => ({ mapValue: Object.keys(fields).length ? { fields } : {} }),
};

/** A document id of 1,500 bytes (Firestore's limit) that grows past 4 KB once percent-encoded. */
export const LONG_ID = '\u00e9'.repeat(750);

/** The sample collections: { collectionId: { documentId: fields } } in REST value form. */
export function sampleCollections(project) {
  const product = (name, price, stock, active, tags, w, h, createdAt, lat, lng, supplier) => ({
    name: v.str(name),
    price: v.double(price),
    stock: v.int(stock),
    active: v.bool(active),
    tags: v.arr(...tags.map(v.str)),
    dimensions: v.map({ width: v.int(w), height: v.int(h) }),
    createdAt: v.ts(createdAt),
    warehouse: v.geo(lat, lng),
    supplier: v.ref(project, `suppliers/${supplier}`),
    discontinuedAt: v.null(),
  });
  return {
    products: {
      'prod-001': product('Desk Lamp', 24.5, 12, true, ['lighting', 'office'], 20, 45, '2024-01-10T09:00:00Z', 52.52, 13.405, 'acme'),
      'prod-002': product('Office Chair', 149.99, 3, true, ['furniture', 'office'], 60, 110, '2024-02-05T14:30:00Z', 48.8566, 2.3522, 'acme'),
      'prod-003': product('Notebook', 3.25, 250, true, ['paper'], 15, 21, '2024-03-01T08:15:00Z', 52.52, 13.405, 'globex'),
      'prod-004': product('Standing Desk', 399, 0, false, ['furniture'], 140, 120, '2024-03-20T16:45:00Z', 40.7128, -74.006, 'globex'),
      'prod-005': product('Monitor Arm', 89.9, 7, true, ['office', 'hardware'], 10, 50, '2024-04-02T11:00:00Z', 48.8566, 2.3522, 'acme'),
      'prod-006': product('Pen Set', 12, 40, false, ['paper', 'office'], 5, 15, '2024-05-12T07:30:00Z', 40.7128, -74.006, 'globex'),
    },
    suppliers: {
      acme: { name: v.str('Acme Supplies'), country: v.str('DE'), rating: v.double(4.5), since: v.ts('2019-06-01T00:00:00Z') },
      globex: { name: v.str('Globex Trading'), country: v.str('US'), rating: v.double(3.8), since: v.ts('2021-09-15T00:00:00Z') },
    },
    orders: {
      'order-1001': {
        customer: v.str('alice@example.com'),
        status: v.str('shipped'),
        total: v.double(49),
        placedAt: v.ts('2024-06-01T10:00:00Z'),
        items: v.arr(
          v.map({ product: v.ref(project, 'products/prod-001'), quantity: v.int(2) }),
        ),
      },
      'order-1002': {
        customer: v.str('bob@example.com'),
        status: v.str('pending'),
        total: v.double(153.24),
        placedAt: v.ts('2024-06-03T15:20:00Z'),
        items: v.arr(
          v.map({ product: v.ref(project, 'products/prod-002'), quantity: v.int(1) }),
          v.map({ product: v.ref(project, 'products/prod-003'), quantity: v.int(1) }),
        ),
      },
      'order-1003': {
        customer: v.str('carol@example.com'),
        status: v.str('cancelled'),
        total: v.double(0),
        placedAt: v.ts('2024-06-07T09:45:00Z'),
        items: v.arr(),
      },
    },
    // One document with every value kind, including the awkward ones.
    kinds: {
      'every-kind': {
        aNull: v.null(),
        aBoolean: v.bool(true),
        anInteger: v.int(42),
        aBigInteger: v.int('9007199254740993'),
        aDouble: v.double(3.14159),
        aWholeDouble: v.double(49),
        notANumber: v.double('NaN'),
        anInfinity: v.double('Infinity'),
        aNegativeZero: v.negativeZero(),
        theLargestInteger: v.int('9223372036854775807'),
        aTimestamp: v.ts('2024-07-04T12:34:56.789123Z'),
        aString: v.str('Hello, Firestore'),
        someBytes: v.bytes('SGVsbG8='),
        aReference: v.ref(project, 'suppliers/acme'),
        aGeoPoint: v.geo(-33.8688, 151.2093),
        anArray: v.arr(v.int(1), v.str('two'), v.bool(false)),
        aMap: v.map({ nested: v.map({ deep: v.str('value') }), count: v.int(3) }),
        anEmptyArray: v.arr(),
        anEmptyMap: v.map({}),
        bytesAndDoublesMap: v.map({ bytes: v.bytes('AAEC/w=='), whole: v.double(2), half: v.double(0.5), nan: v.double('NaN') }),
        bytesAndDoublesArray: v.arr(v.bytes('SGk='), v.double(3), v.double('-Infinity')),
        aNegativeInfinity: v.double('-Infinity'),
        aDoubleBeyond2To53: v.double(9007199254740994),
        // Maps whose members happen to be those of the page's timestamp, geopoint and
        // reference forms: they are maps all the same.
        aTimestampShapedMap: v.map({ _seconds: v.int(5), _nanoseconds: v.int(0) }),
        aGeoPointShapedMap: v.map({ latitude: v.double(1.5), longitude: v.double(2.5) }),
        aReferenceShapedMap: v.map({ _path: v.str('suppliers/acme') }),
      },
    },
    // Lists and maps that edits must keep as they are, and ids that are hard to address: with
    // blanks at an end (beside the same id without them), and one of 1,500 bytes.
    awkward: {
      'lists-and-maps': {
        mixed: v.arr(v.bytes('AAE='), v.double('NaN'), v.int(1), v.double(49), v.negativeZero()),
        pair: v.arr(v.negativeZero(), v.bytes('AAE=')),
        place: v.map({ latitude: v.double(1.5), longitude: v.double(2.5) }),
        moment: v.map({ _seconds: v.int(5), _nanoseconds: v.int(0) }),
        pointer: v.map({ _path: v.str('suppliers/acme') }),
      },
      ' sp': { name: v.str('blank first') },
      sp: { name: v.str('no blank') },
      ' lead': { name: v.str('lead') },
      [LONG_ID]: { name: v.str('long') },
    },
  };
}

/** Sample Authentication users; `claims` become custom claims. */
export const SAMPLE_USERS = [
  { localId: 'user-alice', email: 'alice@example.com', password: 'alice-pass-1', displayName: 'Alice Admin', emailVerified: true, claims: { admin: true } },
  { localId: 'user-bob', email: 'bob@example.com', password: 'bob-pass-12', displayName: 'Bob Editor', claims: { role: 'editor', level: 2 } },
  { localId: 'user-carol', email: 'carol@example.com', password: 'carol-pass-1', displayName: 'Carol Disabled', disabled: true },
  { localId: 'user-dave', email: 'dave@example.com', password: 'dave-pass-12', displayName: 'Dave Phone', phoneNumber: '+15555550100' },
  { localId: 'user-erin', email: 'erin@example.com', password: 'erin-pass-12', displayName: 'Erin Viewer', emailVerified: true, claims: { role: 'viewer' } },
];

export async function clearFirestore(host, project) {
  await call('DELETE', `http://${host}/emulator/v1/${DB(project)}`);
}

// Documents are named in request bodies, not URLs: the emulator trims blanks from URL
// segments (" sp" would be "sp") and refuses URLs of about 4 KB.
export async function writeDocument(host, project, path, fields) {
  return call('POST', `http://${host}/v1/${DB(project)}:commit`, { writes: [{ update: { name: `${DB(project)}/${path}`, fields } }] });
}

// The emulator's answer text for one document (a batchGet element), or null when it is missing.
async function readDocumentText(host, project, path) {
  const url = `http://${host}/v1/${DB(project)}:batchGet`;
  const res = await fetch(url, {
    method: 'POST',
    headers: { ...ADMIN, 'content-type': 'application/json' },
    body: JSON.stringify({ documents: [`${DB(project)}/${path}`] }),
    signal: AbortSignal.timeout(20000),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`batchGet ${path}: ${res.status} ${text.slice(0, 300)}`);
  return JSON.parse(text)[0]?.found ? text : null;
}

/** Changes only the given fields of a document, as another writer would (an update mask). */
export async function updateFields(host, project, path, fields) {
  const mask = Object.keys(fields).map((name) => `updateMask.fieldPaths=${encodeURIComponent(name)}`).join('&');
  const url = `http://${host}/v1/${DB(project)}/${path.split('/').map(encodeURIComponent).join('/')}?${mask}`;
  return call('PATCH', url, { fields });
}

export async function seedFirestore({ host, project, clear = true } = {}) {
  if (clear) await clearFirestore(host, project);
  const collections = sampleCollections(project);
  for (const [collection, docs] of Object.entries(collections)) {
    for (const [id, fields] of Object.entries(docs)) await writeDocument(host, project, `${collection}/${id}`, fields);
  }
  return collections;
}

const authBase = (host, project) => `http://${host}/identitytoolkit.googleapis.com/v1/projects/${project}`;

export async function clearAuth(host, project) {
  await call('DELETE', `http://${host}/emulator/v1/projects/${project}/accounts`);
}

export async function seedAuth({ host, project, clear = true, users = SAMPLE_USERS } = {}) {
  if (clear) await clearAuth(host, project);
  for (const u of users) {
    await call('POST', `${authBase(host, project)}/accounts`, {
      localId: u.localId, email: u.email, password: u.password, displayName: u.displayName,
    });
    const update = { localId: u.localId };
    if (u.emailVerified) update.emailVerified = true;
    if (u.disabled) update.disableUser = true;
    if (u.phoneNumber) update.phoneNumber = u.phoneNumber;
    if (u.claims) update.customAttributes = JSON.stringify(u.claims);
    if (Object.keys(update).length > 1) await call('POST', `${authBase(host, project)}/accounts:update`, update);
  }
  return users;
}

// --- Reading back, for the suite's checks ---------------------------------------------------

/** Turns a REST value into plain JS: integers as BigInt-free strings stay exact via `{int}`. */
export function plain(value) {
  const [kind, x] = Object.entries(value)[0];
  switch (kind) {
    case 'nullValue': return null;
    case 'booleanValue': return x;
    case 'integerValue': return Number.isSafeInteger(Number(x)) ? Number(x) : BigInt(x);
    case 'doubleValue': return Number(x);
    case 'timestampValue': return { timestamp: x };
    case 'stringValue': return x;
    case 'bytesValue': return { bytes: x };
    case 'referenceValue': return { reference: x.replace(/^projects\/[^/]+\/databases\/[^/]+\/documents\//, '') };
    case 'geoPointValue': return { latitude: x.latitude ?? 0, longitude: x.longitude ?? 0 };
    case 'arrayValue': return (x.values ?? []).map(plain);
    case 'mapValue': return plainFields(x.fields ?? {});
    default: throw new Error(`unknown value kind ${kind}`);
  }
}

export function plainFields(fields) {
  return Object.fromEntries(Object.entries(fields ?? {}).map(([k, val]) => [k, plain(val)]));
}

/** A document's fields as plain JS, or null when it does not exist. */
export async function getDocument(host, project, path) {
  const text = await readDocumentText(host, project, path);
  return text === null ? null : plainFields(JSON.parse(text)[0].found.fields);
}

/**
 * A document as the emulator's REST API answers it ({ name, fields, createTime, updateTime }),
 * with every number kept as its text ({ number: '49.0' }) so that 49.0 and 49, or -0.0 and
 * 0.0, stay apart; null when it does not exist.
 */
export async function getDocumentRest(host, project, path) {
  const answer = await readDocumentText(host, project, path);
  if (answer === null) return null;
  // Strings are matched first, so only numbers outside them are wrapped.
  const text = answer.replace(/"(?:[^"\\]|\\.)*"|-?\d+(?:\.\d+)?(?:[eE][+-]?\d+)?/g,
    (token) => (token.startsWith('"') ? token : `{"number":"${token}"}`));
  return JSON.parse(text)[0].found;
}

export async function listDocumentIds(host, project, collection) {
  const out = await call('GET', `http://${host}/v1/${DB(project)}/${encodeURIComponent(collection)}?pageSize=1000`);
  return (out.documents ?? []).map((d) => d.name.split('/').pop()).sort();
}

/** The REST user for a uid, or null. */
export async function lookupUser(host, project, uid) {
  const out = await call('POST', `${authBase(host, project)}/accounts:lookup`, { localId: [uid] });
  return out.users?.[0] ?? null;
}

export async function listUserIds(host, project) {
  const out = await call('GET', `${authBase(host, project)}/accounts:batchGet?maxResults=1000`);
  return (out.users ?? []).map((u) => u.localId).sort();
}

// --- Command line ---------------------------------------------------------------------------

if (import.meta.url === `file://${process.argv[1]}`) {
  const project = process.argv[2] || process.env.QUORVANTA_EMULATOR_PROJECT || 'demo-quorvanta';
  const fsHost = process.env.FIRESTORE_EMULATOR_HOST;
  const authHost = process.env.FIREBASE_AUTH_EMULATOR_HOST;
  if (!fsHost && !authHost) {
    console.error('seed: set FIRESTORE_EMULATOR_HOST and/or FIREBASE_AUTH_EMULATOR_HOST');
    process.exit(2);
  }
  try {
    if (fsHost) {
      const c = await seedFirestore({ host: fsHost, project });
      const n = Object.values(c).reduce((a, d) => a + Object.keys(d).length, 0);
      console.log(`seed: ${n} documents in ${Object.keys(c).join(', ')} (project ${project})`);
    }
    if (authHost) {
      const u = await seedAuth({ host: authHost, project });
      console.log(`seed: ${u.length} Authentication users (project ${project})`);
    }
  } catch (e) {
    console.error(`seed: ${e.message}`);
    process.exit(1);
  }
}
