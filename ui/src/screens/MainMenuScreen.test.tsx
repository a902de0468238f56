import { screen, waitFor } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import type { Info } from '../lib/records';
import { arrivalFailures, captureConsoleErrors, deferred, kAppDataDir, stubNative } from '../test/fakeNative';
import { expectNotNavigated, expectPushedTo, renderScreen } from '../test/renderScreen';
import { MainMenuScreen } from './MainMenuScreen';

vi.mock('../lib/bridge');

const account = (firstName: string): Info => ({ first_name: firstName, last_name: 'Lovelace', username: 'ada' });

describe('MainMenuScreen', () => {
  it.each([
    { firstName: 'Ada', heading: 'Welcome to Velmora, Ada' },
    // Nothing is trimmed: an empty name leaves the comma and its space at the end.
    { firstName: '', heading: 'Welcome to Velmora, ' },
    { firstName: ' Zoë ', heading: 'Welcome to Velmora,  Zoë ' },
  ])('greets "$firstName" as "$heading"', async ({ firstName, heading }) => {
    const details = deferred<Info>();
    const invoke = stubNative({ get_account_details: () => details.promise });

    renderScreen('/main', <MainMenuScreen />);
    expect(screen.getByText('Loading account…')).toBeInTheDocument();
    details.resolve(account(firstName));

    expect((await screen.findByRole('heading', { level: 1 })).textContent).toBe(heading);
    expect(invoke.mock.calls).toEqual([['get_account_details', { app_data_dir: kAppDataDir }]]);
    expect(screen.getAllByRole('button').map((button) => button.textContent)).toEqual([
      'Progress',
      'Learn',
      'Settings',
      'Sign Out',
    ]);
  });

  it.each(arrivalFailures('get_account_details'))(
    'shows only "Failed to load account" when $failing fails',
    async ({ commands, directory, error }) => {
      const errors = captureConsoleErrors();
      stubNative(commands, directory);

      renderScreen('/main', <MainMenuScreen />);

      await waitFor(() => expect(document.body.textContent).toBe('Failed to load account'));
      expect(screen.queryByRole('button')).toBeNull();
      expect(errors).toHaveBeenCalledWith('Failed to load account:', error);
    },
  );

  it('focuses the greeting once the account is in, and Tab then walks the buttons in order', async () => {
    const details = deferred<Info>();
    stubNative({ get_account_details: () => details.promise });
    const { user } = renderScreen('/main', <MainMenuScreen />);
    expect(screen.getByRole('status')).toHaveTextContent('Loading account…');

    details.resolve(account('Ada'));

    const heading = await screen.findByRole('heading', { level: 1 });
    expect(heading).toHaveFocus();
    expect(screen.getByRole('main')).toContainElement(heading);
    expect(screen.queryByRole('status')).toBeNull();
    const reached: (string | null)[] = [];
    for (let step = 0; step < 4; step += 1) {
      await user.tab();
      reached.push(document.activeElement?.textContent ?? null);
    }
    expect(reached).toEqual(['Progress', 'Learn', 'Settings', 'Sign Out']);
  });

  it('announces the failure in the status region that announced the loading, and focuses its block', async () => {
    captureConsoleErrors();
    const details = deferred<Info>();
    stubNative({ get_account_details: () => details.promise });
    renderScreen('/main', <MainMenuScreen />);
    const status = screen.getByRole('status');
    expect(status).toHaveTextContent('Loading account…');
    expect(screen.getByRole('main')).not.toHaveFocus();

    details.reject('Failed to get account details: connection refused');

    // The same element: a region that is replaced rather than changed may go unannounced.
    await waitFor(() => expect(status).toHaveTextContent('Failed to load account'));
    expect(screen.getByRole('status')).toBe(status);
    const block = screen.getByRole('main');
    expect(block).toHaveFocus();
    expect(block).toHaveAttribute('tabindex', '-1');
  });

  it.each(['Progress', 'Learn', 'Settings'])('"%s" opens its screen', async (name) => {
    stubNative({ get_account_details: () => account('Ada') });
    const { user } = renderScreen('/main', <MainMenuScreen />);

    await user.click(await screen.findByRole('button', { name }));

    await expectPushedTo(`/${name.toLowerCase()}`);
  });

  it('signs out and goes back through "/"', async () => {
    const invoke = stubNative({ get_account_details: () => account('Ada'), handle_sign_out: () => null });
    const { user } = renderScreen('/main', <MainMenuScreen />);

    await user.click(await screen.findByRole('button', { name: 'Sign Out' }));

    await expectPushedTo('/');
    expect(invoke).toHaveBeenLastCalledWith('handle_sign_out', { app_data_dir: kAppDataDir });
  });

  it('logs a failed sign-out and keeps the menu usable', async () => {
    const errors = captureConsoleErrors();
    stubNative({
      get_account_details: () => account('Ada'),
      handle_sign_out: () => {
        throw 'Failed to remove token: permission denied';
      },
    });
    const { user } = renderScreen('/main', <MainMenuScreen />);

    await user.click(await screen.findByRole('button', { name: 'Sign Out' }));

    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith('Sign out failed:', 'Failed to remove token: permission denied'),
    );
    expectNotNavigated();
    await user.click(screen.getByRole('button', { name: 'Learn' }));
    await expectPushedTo('/learn');
  });
});
