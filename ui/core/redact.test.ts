import { redactSecrets } from './redact';

const PEM = '-----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkq\nhkiG9w0BAQEFAASC\n-----END PRIVATE KEY-----\n';

describe('redactSecrets', () => {
  it.each([
    ['a PEM block', `key: ${PEM} end`],
    ['a PEM block cut short', 'Server error: -----BEGIN PRIVATE KEY-----\nMIIEvQIBADANBgkq'],
    ['a private_key member cut short', 'Unexpected: {"private_key": "MIIEvQIBADANBgkq'],
    ['a private_key member', '{"private_key":"MIIEvQIBADANBgkq","client_email":"a@b"}'],
    ['a private_key member quoted inside JSON', 'Server error: {\\"private_key\\": \\"MIIEvQIBADANBgkq\\", \\"x\\":1}'],
    ['a PEM with escaped line breaks', JSON.stringify({ private_key: PEM })],
    ['a doubly escaped PEM', JSON.stringify(JSON.stringify({ k: PEM }))],
  ])('hides %s', (_name, text) => {
    const out = redactSecrets(text);
    expect(out).not.toContain('MIIEvQIBADANBgkq');
    expect(out).toContain('[redacted]');
  });

  it('keeps the rest of the text', () => {
    expect(redactSecrets('Server error: {"error":"bad","private_key":"abc","project_id":"p"}')).toBe(
      'Server error: {"error":"bad","private_key":"[redacted]","project_id":"p"}',
    );
    expect(redactSecrets('Project p not found')).toBe('Project p not found');
  });
});
