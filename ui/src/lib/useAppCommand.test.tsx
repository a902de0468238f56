import { render } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { deferred, kAppDataDir, stubNative } from '../test/fakeNative';
import { settle } from '../test/renderScreen';
import { useAppCommand, type AppCommand } from './useAppCommand';

vi.mock('./bridge');

// Hands the hook's functions to the test, which calls them the way a screen does.
function renderUser(onRender: (command: AppCommand) => void, directoryOnArrival = false) {
  function User() {
    onRender(useAppCommand({ directoryOnArrival }));
    return null;
  }
  return render(<User />);
}

describe('useAppCommand', () => {
  it('sends the app data directory ahead of the arguments and settles with the answer', async () => {
    const invoke = stubNative({ handle_fetch_skill_history: () => ['answer'] });
    let command!: AppCommand;
    renderUser((current) => (command = current));

    await expect(command.call('handle_fetch_skill_history', { skill_name: 'Fractions' })).resolves.toEqual(['answer']);
    expect(invoke.mock.calls).toEqual([
      ['handle_fetch_skill_history', { app_data_dir: kAppDataDir, skill_name: 'Fractions' }],
    ]);
  });

  it('drops an answer, or a failure, that arrives after the screen has closed', async () => {
    const answer = deferred<string>();
    const failure = deferred<string>();
    stubNative({ read_question_type: () => answer.promise, get_account_details: () => failure.promise });
    let command!: AppCommand;
    const { unmount } = renderUser((current) => (command = current));
    const settled = vi.fn();
    void command.call('read_question_type').then(settled, settled);
    void command.call('get_account_details').then(settled, settled);
    await settle();

    unmount();
    answer.resolve('late');
    failure.reject('late failure');
    await settle();

    expect(settled).not.toHaveBeenCalled();
  });

  it('resolves the directory once on arrival when asked, and only then', async () => {
    const directory = deferred<string>();
    stubNative({}, () => directory.promise);
    const seen: string[] = [];
    renderUser((current) => seen.push(current.appDataDir), true);
    expect(seen.at(-1)).toBe('');

    directory.resolve(kAppDataDir);
    await settle();
    expect(seen.at(-1)).toBe(kAppDataDir);
  });
});
