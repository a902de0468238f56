import { render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { kAppDataDir, stubNative } from '../test/fakeNative';
import { settle } from '../test/renderScreen';
import { App } from './App';

vi.mock('../lib/bridge');

// The real hash router over the real route table: the path lives in the fragment of the address.
describe('App', () => {
  afterEach(() => {
    window.location.hash = '';
  });

  it('starts at the start-up screen on an empty fragment and lands on sign-in without a session', async () => {
    window.location.hash = '';
    const invoke = stubNative({ check_sign_in_status: () => false });

    render(<App />);

    expect(await screen.findByRole('heading', { name: 'Sign In' })).toBeInTheDocument();
    expect(window.location.hash).toBe('#/signin');
    expect(invoke).toHaveBeenCalledWith('check_sign_in_status', { app_data_dir: kAppDataDir });
  });

  it('goes back through the session check when sign-up completes', async () => {
    window.location.hash = '#/signup';
    const invoke = stubNative({ handle_sign_up: () => null, check_sign_in_status: () => false });
    const user = userEvent.setup();
    render(<App />);
    await settle();

    await user.click(screen.getByRole('button', { name: 'Sign Up' }));

    expect(await screen.findByRole('heading', { name: 'Sign In' })).toBeInTheDocument();
    expect(invoke.mock.calls.map(([name]) => name)).toEqual(['handle_sign_up', 'check_sign_in_status']);
  });

  it('renders an empty page for a path outside the route table', async () => {
    window.location.hash = '#/nowhere';
    const invoke = stubNative({});

    const { container } = render(<App />);

    expect(container).toBeEmptyDOMElement();
    expect(invoke).not.toHaveBeenCalled();
  });
});
