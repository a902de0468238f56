// A scripted stand-in for the native side behind src/lib/bridge.ts. The test file that uses it must
// call vi.mock('../lib/bridge') (hoisted), which turns the bridge's exports into mocks that this
// helper then scripts.
import { vi } from 'vitest';
import { invokeCommand, resolveAppDataDir, type CommandArgs } from '../lib/bridge';

export const kAppDataDir = '/home/student/.local/share/com.Velmora.app';

type CommandAnswer = (args: CommandArgs) => unknown;

/**
 * Answers each named command with its handler's value (a thrown value or rejected promise becomes
 * the command's rejection). A command the test did not expect is rejected, so a stray call shows
 * up as a failing expectation rather than passing silently.
 */
export function stubNative(
  commands: Record<string, CommandAnswer>,
  resolveDirectory: () => Promise<string> = () => Promise.resolve(kAppDataDir),
) {
  vi.mocked(resolveAppDataDir).mockImplementation(resolveDirectory);
  const invoke = vi.mocked(invokeCommand);
  invoke.mockImplementation(async (name: string, args: CommandArgs = {}) => {
    const answer = commands[name];
    if (!answer) throw `unexpected command ${name}`;
    return answer(args);
  });
  return invoke;
}

/** One way for a screen's first call to fail, as the failure tables of the screens' tests list them. */
export interface ArrivalFailure {
  failing: string;
  commands: Record<string, CommandAnswer>;
  directory: () => Promise<string>;
  error: string;
}

/**
 * The two ways the first call of a screen fails before anything is shown: the command refuses (with
 * the text a lapsed session gives), or the directory lookup before it does. `failing` names the
 * first case in the test's title; by default it is the command's own name.
 */
export function arrivalFailures(command: string, failing: string = command): ArrivalFailure[] {
  return [
    {
      failing,
      commands: {
        [command]: () => {
          throw 'Failed to get access token: no refresh token';
        },
      },
      directory: () => Promise.resolve(kAppDataDir),
      error: 'Failed to get access token: no refresh token',
    },
    {
      failing: 'the directory lookup',
      commands: {},
      directory: () => Promise.reject('path facility refused'),
      error: 'path facility refused',
    },
  ];
}

/** A promise the test settles when it chooses, to look at a screen while a call is in flight. */
export function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((onValue, onError) => {
    resolve = onValue;
    reject = onError;
  });
  return { promise, resolve, reject };
}

/** Silences and records console.error, where the screens report the failures they catch. */
export function captureConsoleErrors() {
  return vi.spyOn(console, 'error').mockImplementation(() => {});
}
