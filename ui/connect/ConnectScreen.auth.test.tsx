import { fireEvent, render, screen } from '@testing-library/react';
import { AuthProvider } from '../core/AuthProvider';
import { ConnectScreen, errorHints } from './ConnectScreen';

// The connect screen over the real sign-in context: what the context says about a file it
// cannot read must still lead to the screen's hint.
vi.mock('../core/bridge', () => ({
  invoke: vi.fn(async (command: string) => (command === 'load_service_accounts' ? {} : null)),
}));

const keyFile = (text: string) =>
  Object.assign(new File([text], 'key.json', { type: 'application/json' }), { text: async () => text });

beforeEach(() => {
  vi.spyOn(console, 'log').mockImplementation(() => {});
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => vi.restoreAllMocks());

it.each([
  ['cut short inside its key', '{ "type": "service_account", "private_key": "-----BEGIN PRIVATE KEY-----\\nMIIEvQIBsecret'],
  ['with a stray character', '{ "private_key": "MIIEvQIBsecret", x }'],
  ['that is not JSON at all', 'MIIEvQIBsecret'],
])('a key file %s shows the parse hint without quoting the file', async (_name, text) => {
  render(
    <AuthProvider>
      <ConnectScreen />
    </AuthProvider>,
  );
  const zone = await screen.findByTestId('drop-zone');
  fireEvent.drop(zone, { dataTransfer: { files: [keyFile(text)] } });
  const box = await screen.findByRole('alert');
  expect(box).toHaveTextContent(/^Error:Could not parse the file as JSON \(at position \d+\)/);
  expect(box).toHaveTextContent(`Possible solution:${errorHints[4]!.solution}`);
  expect(box.textContent).not.toMatch(/secret|MIIE|'x'/);
});
