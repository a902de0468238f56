import { afterEach, describe, expect, it, vi } from 'vitest';
import { invokeCommand, resolveAppDataDir } from './bridge';

// The contract with the shell's injected bridge: what reaches it, and what comes back unchanged.
describe('bridge', () => {
  afterEach(() => {
    delete window.__shell__;
  });

  function installShell(answer: (command: string, args: object) => Promise<unknown>) {
    const invoke = vi.fn(answer);
    window.__shell__ = { invoke };
    return invoke;
  }

  it.each([
    {
      call: () => invokeCommand('signin', { app_data_dir: '/d', username: 'u', password: 'p' }),
      sent: ['signin', { app_data_dir: '/d', username: 'u', password: 'p' }],
    },
    { call: () => invokeCommand('check_sign_in_status'), sent: ['check_sign_in_status', {}] },
    { call: () => resolveAppDataDir(), sent: ['shell:path|resolve_directory', { directory: 'AppData' }] },
  ])('hands $sent.0 to the shell as it is and passes the value back', async ({ call, sent }) => {
    const value = { any: ['json', 1, true] };
    const invoke = installShell(() => Promise.resolve(value));

    await expect(call()).resolves.toBe(value);
    expect(invoke.mock.calls).toEqual([sent]);
  });

  it('passes the error text of a failed command back as the rejection', async () => {
    installShell(() => Promise.reject('Failed to get access token: expired'));
    await expect(invokeCommand('get_account_details', { app_data_dir: '/d' })).rejects.toBe(
      'Failed to get access token: expired',
    );
  });

  it('rejects with a text outside the shell', async () => {
    await expect(invokeCommand('check_sign_in_status')).rejects.toMatch(/bridge is missing/);
    await expect(resolveAppDataDir()).rejects.toEqual(expect.any(String));
  });
});
