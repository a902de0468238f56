import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { invokeCommand, resolveAppDataDir, type CommandArgs } from './bridge';

export interface AppCommand {
  /**
   * Resolves the app data directory afresh and calls the command with it as `app_data_dir`, ahead
   * of the other arguments. Settles like the command, but only while the screen is open.
   */
  call<T = unknown>(name: string, args?: CommandArgs): Promise<T>;
  /** Resolves the directory once for several commands (or other work); settles only while open. */
  withAppDataDir<T>(work: (appDataDir: string) => Promise<T>): Promise<T>;
  /** Settles as `work` does while the screen is open; for calls that take no fresh directory. */
  whileOpen<T>(work: Promise<T>): Promise<T>;
  /** With `directoryOnArrival`: the directory resolved once when the screen arrived, empty until then. */
  appDataDir: string;
}

/**
 * How a screen calls native commands. They answer asynchronously; once the student has moved on, a
 * late answer (or failure) must neither touch the old screen's state nor navigate away from the
 * screen showing now, so every promise handed out here stays pending for good once the screen has
 * closed: the code after an `await` simply never runs.
 *
 * With `directoryOnArrival`, the directory is also resolved once on arrival into `appDataDir`. A
 * failure there is left uncaught: the directory stays empty, and a screen that needs it stays inert,
 * which is all the student can be offered without the shell's help.
 */
export function useAppCommand({ directoryOnArrival = false } = {}): AppCommand {
  const open = useRef(false);
  const [appDataDir, setAppDataDir] = useState('');
  // A layout effect, so the screen counts as open before its own layout effects start a call (the
  // start-up screen's check begins before the first frame) and as closed as soon as it goes.
  useLayoutEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);

  const whileOpen = useCallback(
    <T>(work: Promise<T>) =>
      new Promise<T>((resolve, reject) => {
        work.then(
          (value) => {
            if (open.current) resolve(value);
          },
          (failure: unknown) => {
            if (open.current) reject(failure);
          },
        );
      }),
    [],
  );
  const withAppDataDir = useCallback(
    <T>(work: (directory: string) => Promise<T>) => whileOpen(resolveAppDataDir().then(work)),
    [whileOpen],
  );
  const call = useCallback(
    <T>(name: string, args: CommandArgs = {}) =>
      withAppDataDir((directory) => invokeCommand<T>(name, { app_data_dir: directory, ...args })),
    [withAppDataDir],
  );

  // Once per visit: neither whether the screen wants the directory nor withAppDataDir changes.
  useEffect(() => {
    if (!directoryOnArrival) return;
    void withAppDataDir(async (directory) => setAppDataDir(directory ?? ''));
  }, [directoryOnArrival, withAppDataDir]);

  return useMemo(
    () => ({ call, withAppDataDir, whileOpen, appDataDir }),
    [call, withAppDataDir, whileOpen, appDataDir],
  );
}
