import { screen, waitFor } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { deferred, kAppDataDir, stubNative } from '../test/fakeNative';
import { expectPushedTo, renderScreen } from '../test/renderScreen';
import { StartupScreen } from './StartupScreen';

vi.mock('../lib/bridge');

describe('StartupScreen', () => {
  it.each([
    { signedIn: true, destination: '/main' },
    { signedIn: false, destination: '/signin' },
  ])(
    'shows "Loading…" until the directory is known, then goes to $destination when the check answers $signedIn',
    async ({ signedIn, destination }) => {
      const directory = deferred<string>();
      const invoke = stubNative({ check_sign_in_status: () => signedIn }, () => directory.promise);

      renderScreen('/', <StartupScreen />);
      // Announced, in the main landmark; the focus is left for the screen that follows.
      expect(screen.getByRole('status')).toHaveTextContent('Loading…');
      expect(screen.getByRole('main')).toContainElement(screen.getByRole('status'));
      expect(document.body).toHaveFocus();
      expect(invoke).not.toHaveBeenCalled();

      directory.resolve(kAppDataDir);
      await expectPushedTo(destination);
      expect(invoke.mock.calls).toEqual([['check_sign_in_status', { app_data_dir: kAppDataDir }]]);
    },
  );

  it('renders nothing while the check is still out', async () => {
    const check = deferred<boolean>();
    const invoke = stubNative({ check_sign_in_status: () => check.promise });

    renderScreen('/', <StartupScreen />);

    await waitFor(() => expect(invoke).toHaveBeenCalled());
    expect(document.body.textContent).toBe('');
  });
});
