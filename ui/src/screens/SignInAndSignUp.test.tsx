import { screen, waitFor } from '@testing-library/preact';
import type { ReactElement } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { captureConsoleErrors, deferred, kAppDataDir, stubNative } from '../test/fakeNative';
import { expectNotNavigated, expectPushedTo, renderScreen, settle } from '../test/renderScreen';
import { SignInScreen } from './SignInScreen';
import { SignUpScreen } from './SignUpScreen';

vi.mock('../lib/bridge');

// The two forms share their shape: fields typed verbatim, one submit button, one command.
interface FormCase {
  name: string;
  path: string;
  heading: string;
  element: () => ReactElement;
  command: string;
  typed: Record<string, string>; // placeholder -> text
  buttons: string[];
  sent: Record<string, string>;
  destination: string;
  failureMessage: string;
}

const kForms: FormCase[] = [
  {
    name: 'sign-in',
    path: '/signin',
    heading: 'Sign In',
    element: () => <SignInScreen />,
    command: 'signin',
    typed: { Username: 'ada', Password: ' s3cret pass ' },
    buttons: ['Sign In', 'Sign Up'],
    sent: { app_data_dir: kAppDataDir, username: 'ada', password: ' s3cret pass ' },
    destination: '/main',
    failureMessage: 'Failed to sign in:',
  },
  {
    name: 'sign-up',
    path: '/signup',
    heading: 'Sign Up',
    element: () => <SignUpScreen />,
    command: 'handle_sign_up',
    typed: { Username: 'ada', Password: 'pw', 'First Name': 'Ada', 'Last Name': 'Lovelace ' },
    buttons: ['Cancel', 'Sign Up'],
    // Sign-up stores nothing locally, so it goes without the directory.
    sent: { username: 'ada', password: 'pw', first_name: 'Ada', last_name: 'Lovelace ' },
    destination: '/',
    failureMessage: 'Failed to sign up:',
  },
];

const kSubmit = { '/signin': 'Sign In', '/signup': 'Sign Up' } as Record<string, string>;

async function typeFields(user: ReturnType<typeof renderScreen>['user'], typed: Record<string, string>) {
  for (const [placeholder, text] of Object.entries(typed)) {
    await user.type(screen.getByPlaceholderText(placeholder), text);
  }
}

describe.each(kForms)('$name screen', (form) => {
  const submit = () => screen.getByRole('button', { name: kSubmit[form.path] });

  it('sends the fields exactly as typed and moves on when the command succeeds', async () => {
    const invoke = stubNative({ [form.command]: () => null });
    const { user } = renderScreen(form.path, form.element());
    await settle();
    await typeFields(user, form.typed);

    await user.click(submit());

    await expectPushedTo(form.destination);
    expect(invoke.mock.calls).toEqual([[form.command, form.sent]]);
  });

  it('sends empty fields as empty strings', async () => {
    const invoke = stubNative({ [form.command]: () => null });
    const { user } = renderScreen(form.path, form.element());
    await settle();

    await user.click(submit());

    await expectPushedTo(form.destination);
    const empty = Object.fromEntries(
      Object.entries(form.sent).map(([key, value]) => [key, key === 'app_data_dir' ? value : '']),
    );
    expect(invoke.mock.calls).toEqual([[form.command, empty]]);
  });

  it('logs a rejection and stays as it was, fields included', async () => {
    const errors = captureConsoleErrors();
    stubNative({
      [form.command]: () => {
        throw 'Failed to post request: connection refused';
      },
    });
    const { user } = renderScreen(form.path, form.element());
    await settle();
    await typeFields(user, form.typed);

    await user.click(submit());

    await waitFor(() =>
      expect(errors).toHaveBeenCalledWith(form.failureMessage, 'Failed to post request: connection refused'),
    );
    expectNotNavigated();
    for (const [placeholder, text] of Object.entries(form.typed)) {
      expect(screen.getByPlaceholderText(placeholder)).toHaveValue(text);
    }
  });

  it('sends nothing while the app data directory is not yet known', async () => {
    const directory = deferred<string>();
    const invoke = stubNative({ [form.command]: () => null }, () => directory.promise);
    const { user } = renderScreen(form.path, form.element());
    await typeFields(user, form.typed);

    await user.click(submit());
    expect(invoke).not.toHaveBeenCalled();

    // Once it is known the same press goes through, so it was the directory that held it back.
    directory.resolve(kAppDataDir);
    await settle();
    await user.click(submit());
    expect(invoke).toHaveBeenCalledTimes(1);
  });

  it('does not submit on Enter in any field', async () => {
    const invoke = stubNative({ [form.command]: () => null });
    const { user } = renderScreen(form.path, form.element());
    await settle();

    for (const placeholder of Object.keys(form.typed)) {
      await user.type(screen.getByPlaceholderText(placeholder), 'x{Enter}');
    }

    expect(invoke).not.toHaveBeenCalled();
    expectNotNavigated();
  });

  it('keeps each field named by its placeholder while it holds typed text', async () => {
    stubNative({});
    const { user } = renderScreen(form.path, form.element());
    await typeFields(user, form.typed);

    // By label, not by placeholder: a placeholder stops naming a field once it is typed over.
    for (const [placeholder, text] of Object.entries(form.typed)) {
      expect(screen.getByLabelText(placeholder)).toHaveValue(text);
    }
  });

  it('puts the focus on its heading inside the main landmark, and Tab then walks the controls in order', async () => {
    stubNative({});
    const { user } = renderScreen(form.path, form.element());

    const heading = screen.getByRole('heading', { level: 1, name: form.heading });
    expect(heading).toHaveFocus();
    expect(screen.getByRole('main')).toContainElement(heading);

    const reached: (string | null)[] = [];
    for (let step = 0; step < Object.keys(form.typed).length + form.buttons.length; step += 1) {
      await user.tab();
      reached.push(document.activeElement?.getAttribute('aria-label') ?? document.activeElement?.textContent ?? null);
    }
    expect(reached).toEqual([...Object.keys(form.typed), ...form.buttons]);
    // The heading is focusable by script only: Shift+Tab from the first field leaves the screen.
    await user.click(screen.getByLabelText('Username'));
    await user.tab({ shift: true });
    expect(document.body).toHaveFocus();
  });

  it('masks the password', () => {
    stubNative({});
    renderScreen(form.path, form.element());
    expect(screen.getByPlaceholderText('Password')).toHaveAttribute('type', 'password');
  });
});

describe.each([
  { path: '/signin', element: () => <SignInScreen />, button: 'Sign Up', destination: '/signup' },
  { path: '/signup', element: () => <SignUpScreen />, button: 'Cancel', destination: '/' },
])('"$button" on $path', ({ path, element, button, destination }) => {
  it(`goes to ${destination} without calling a command`, async () => {
    const invoke = stubNative({});
    const { user } = renderScreen(path, element());

    await user.click(screen.getByRole('button', { name: button }));

    await expectPushedTo(destination);
    expect(invoke).not.toHaveBeenCalled();
  });
});
