// Writes a demo service-account credential file for a project served by the local emulators.
// The key is a fresh RSA key made on the spot, so no secret is ever kept in the tree; the
// emulators accept any credential, and nothing with it can reach a real Google project.
//
//   node tests/support/service-account.mjs <output.json> [project-id]
//   import { makeServiceAccount, writeServiceAccount } from './service-account.mjs';

import { generateKeyPairSync, randomBytes } from 'node:crypto';
import { writeFile, mkdir } from 'node:fs/promises';
import { dirname } from 'node:path';

export function makeServiceAccount(projectId) {
  const { privateKey } = generateKeyPairSync('rsa', { modulusLength: 2048 });
  const pem = privateKey.export({ type: 'pkcs8', format: 'pem' });
  const email = `demo-admin@${projectId}.iam.gserviceaccount.com`;
  return {
    type: 'service_account',
    project_id: projectId,
    private_key_id: randomBytes(20).toString('hex'),
    private_key: pem,
    client_email: email,
    client_id: String(100000000000000000000n + BigInt(`0x${randomBytes(6).toString('hex')}`)),
    auth_uri: 'https://accounts.google.com/o/oauth2/auth',
    token_uri: 'https://oauth2.googleapis.com/token',
    auth_provider_x509_cert_url: 'https://www.googleapis.com/oauth2/v1/certs',
    client_x509_cert_url: `https://www.googleapis.com/robot/v1/metadata/x509/${encodeURIComponent(email)}`,
    universe_domain: 'googleapis.com',
  };
}

export async function writeServiceAccount(file, projectId) {
  const account = makeServiceAccount(projectId);
  await mkdir(dirname(file), { recursive: true });
  await writeFile(file, `${JSON.stringify(account, null, 2)}\n`, { mode: 0o600 });
  return account;
}

if (import.meta.url === `file://${process.argv[1]}`) {
  const [file, project = process.env.QUORVANTA_EMULATOR_PROJECT || 'demo-quorvanta'] = process.argv.slice(2);
  if (!file) {
    console.error('usage: service-account.mjs <output.json> [project-id]');
    process.exit(2);
  }
  await writeServiceAccount(file, project);
  console.log(file);
}
