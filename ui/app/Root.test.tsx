import { render, screen, waitFor } from '@testing-library/react';
import { StrictMode } from 'react';
import { invoke } from '../core/bridge';
import { createFakeSidecar } from '../testing/fakeSidecar';
import { Root } from './Root';
import { initializationObserver } from '../core/serviceClient';

vi.mock('../core/bridge', () => ({ invoke: vi.fn() }));

const account = {
  client_email: 'sa@alpha.iam.gserviceaccount.com',
  private_key: '-----BEGIN PRIVATE KEY-----\nabc\n-----END PRIVATE KEY-----\n',
  private_key_id: 'kid',
  project_id: 'alpha',
};

afterEach(() => {
  vi.unstubAllGlobals();
  vi.restoreAllMocks();
});

it('starts once under strict mode and opens the dashboard with the real screens', async () => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  initializationObserver.notify(false);
  const sidecar = createFakeSidecar();
  sidecar.on('POST /register-project', { json: {} });
  sidecar.on('GET /projects', { json: [{ id: 'alpha', name: 'Alpha' }] });
  sidecar.on('GET /collections', { json: ['users'] });
  vi.stubGlobal('fetch', sidecar.fetch);
  const commands: string[] = [];
  vi.mocked(invoke).mockImplementation(async (command: string) => {
    if (command !== 'plugin:log|log') commands.push(command);
    return command === 'load_service_accounts' ? { alpha: account } : null;
  });

  render(
    <StrictMode>
      <Root />
    </StrictMode>,
  );
  // The dashboard comes in a chunk of its own, which the test runner first has to compile.
  expect(await screen.findByText('Select a collection to view its data', {}, { timeout: 15000 })).toBeInTheDocument();
  await waitFor(() => expect(screen.getAllByText('users').length).toBeGreaterThan(0));
  expect(commands).toEqual(['load_service_accounts', 'start_server']);
  expect(sidecar.calls().filter((c) => c === 'POST /register-project')).toHaveLength(1);
});
