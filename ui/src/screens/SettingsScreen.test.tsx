import { screen, waitFor } from '@testing-library/preact';
import { describe, expect, it, vi } from 'vitest';
import { captureConsoleErrors, deferred, kAppDataDir, stubNative } from '../test/fakeNative';
import { expectPushedTo, renderScreen } from '../test/renderScreen';
import { SettingsScreen } from './SettingsScreen';

vi.mock('../lib/bridge');

const kRowText = 'AI Question Mode (Please limit use to necessary cases only as it costs money)';

describe('SettingsScreen', () => {
  it.each([true, false])('opens with the box showing a stored mode of %s', async (stored) => {
    const read = deferred<boolean>();
    const invoke = stubNative({ read_question_type: () => read.promise });

    renderScreen('/settings', <SettingsScreen />);
    expect(screen.getByText('Loading settings…')).toBeInTheDocument();
    read.resolve(stored);

    const box = await screen.findByRole('checkbox', { name: kRowText });
    expect(box.matches(':checked')).toBe(stored);
    expect(invoke.mock.calls).toEqual([['read_question_type', { app_data_dir: kAppDataDir }]]);
  });

  it('announces the loading, then focuses the heading, and Tab walks the box and the button', async () => {
    const read = deferred<boolean>();
    stubNative({ read_question_type: () => read.promise });
    const { user } = renderScreen('/settings', <SettingsScreen />);
    expect(screen.getByRole('status')).toHaveTextContent('Loading settings…');
    expect(screen.getByRole('main')).toContainElement(screen.getByRole('status'));

    read.resolve(false);

    const heading = await screen.findByRole('heading', { level: 1, name: 'Settings' });
    expect(heading).toHaveFocus();
    expect(screen.queryByRole('status')).toBeNull();
    await user.tab();
    expect(screen.getByRole('checkbox', { name: kRowText })).toHaveFocus();
    await user.tab();
    expect(screen.getByRole('button', { name: 'Back to Main Menu' })).toHaveFocus();
  });

  it('flips the box only once the toggle has succeeded', async () => {
    const toggle = deferred<null>();
    const invoke = stubNative({ read_question_type: () => true, toggle_question_type: () => toggle.promise });
    const { user } = renderScreen('/settings', <SettingsScreen />);
    const box = await screen.findByRole('checkbox');

    await user.click(box);
    // The click alone changes nothing on screen: the box still shows the stored mode.
    expect(box).toBeChecked();
    expect(invoke).toHaveBeenLastCalledWith('toggle_question_type', { app_data_dir: kAppDataDir });

    toggle.resolve(null);
    await waitFor(() => expect(box).not.toBeChecked());
    expect(invoke.mock.calls.filter(([name]) => name === 'toggle_question_type')).toHaveLength(1);
  });

  it('keeps the box as it was when the toggle is rejected', async () => {
    const errors = captureConsoleErrors();
    stubNative({
      read_question_type: () => false,
      toggle_question_type: () => {
        throw 'Failed to write config: read-only file system';
      },
    });
    const { user } = renderScreen('/settings', <SettingsScreen />);
    const box = await screen.findByRole('checkbox');

    await user.click(box);

    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith(
        'Failed to toggle question type:',
        'Failed to write config: read-only file system',
      ),
    );
    expect(box).not.toBeChecked();
  });

  it('toggles when the row text is clicked', async () => {
    const invoke = stubNative({ read_question_type: () => false, toggle_question_type: () => null });
    const { user } = renderScreen('/settings', <SettingsScreen />);

    await user.click(await screen.findByText(kRowText));

    await waitFor(() => expect(screen.getByRole('checkbox')).toBeChecked());
    expect(invoke).toHaveBeenLastCalledWith('toggle_question_type', { app_data_dir: kAppDataDir });
  });

  it('shows an unreadable mode as off, and can still toggle it', async () => {
    const errors = captureConsoleErrors();
    const invoke = stubNative({
      read_question_type: () => {
        throw 'Failed to parse config: expected value at line 1';
      },
      toggle_question_type: () => null,
    });
    const { user } = renderScreen('/settings', <SettingsScreen />);

    const box = await screen.findByRole('checkbox');
    expect(box).not.toBeChecked();
    expect(errors).toHaveBeenCalledWith(
      'Failed to load question type:',
      'Failed to parse config: expected value at line 1',
    );

    await user.click(box);
    await waitFor(() => expect(box).toBeChecked());
    expect(invoke).toHaveBeenLastCalledWith('toggle_question_type', { app_data_dir: kAppDataDir });
  });

  it('"Back to Main Menu" goes straight to /main', async () => {
    stubNative({ read_question_type: () => false });
    const { user } = renderScreen('/settings', <SettingsScreen />);

    await user.click(await screen.findByRole('button', { name: 'Back to Main Menu' }));

    await expectPushedTo('/main');
  });
});
