import { screen, waitFor } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { deferred, kAppDataDir, stub_native } from '../test/fake-native';
import { expect_pushed_to, render_screen } from '../test/render-screen';
import { StartupScreen } from './StartupScreen';

vi.mock('../lib/bridge');

describe('StartupScreen', () => {
  it.each([
    { signed_in: true, destination: '/main' },
    { signed_in: false, destination: '/signin' },
  ])(
    'shows "Loading…" until the directory is known, then goes to $destination when the check answers $signed_in',
    async ({ signed_in, destination }) => {
      const directory = deferred<string>();
      const invoke = stub_native({ check_sign_in_status: () => signed_in }, () => directory.promise);

      render_screen('/', <StartupScreen />);
      // Announced, in the main landmark; the focus is left for the screen that follows.
      expect(screen.getByRole('status')).toHaveTextContent('Loading…');
      expect(screen.getByRole('main')).toContainElement(screen.getByRole('status'));
      expect(document.body).toHaveFocus();
      expect(invoke).not.toHaveBeenCalled();

      directory.resolve(kAppDataDir);
      await expect_pushed_to(destination);
      expect(invoke.mock.calls).toEqual([['check_sign_in_status', { app_data_dir: kAppDataDir }]]);
    },
  );

  it('renders nothing while the check is still out', async () => {
    const check = deferred<boolean>();
    const invoke = stub_native({ check_sign_in_status: () => check.promise });

    render_screen('/', <StartupScreen />);

    await waitFor(() => expect(invoke).toHaveBeenCalled());
    expect(document.body.textContent).toBe('');
  });
});
