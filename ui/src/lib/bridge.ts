// The one module that talks to the native side. Screens call commands through invokeCommand and
// nothing else, so the rest of the UI can be exercised with this module stubbed.

/** Argument values the native command table decodes: strings, numbers, booleans, lists of records. */
export type CommandArgs = Record<string, unknown>;

/** What the shell injects into every page before the page's own scripts run. */
interface ShellBridge {
  /** Resolves with the command's JSON value, already parsed; rejects with the error text. */
  invoke(command: string, args: CommandArgs): Promise<unknown>;
}

declare global {
  interface Window {
    __shell__?: ShellBridge;
  }
}

// The path facility's command on the shell's own namespace, and the directory kind it resolves to
// the per-user folder named after the application identifier.
const kResolveDirectoryCommand = 'shell:path|resolve_directory';
const kAppDataDirectoryKind = 'AppData';

const kNoBridgeError = 'The native command bridge is missing: this page only works inside the Velmora window';

/**
 * Calls a native command and settles with its reply: the command's value, or its error text as the
 * rejection. Deliberately a bare pass-through (no timeout, retry or logging): each screen decides
 * what a failure means for it.
 */
export function invokeCommand<T = unknown>(name: string, args: CommandArgs = {}): Promise<T> {
  const shell = window.__shell__;
  // Opened in a plain browser (e.g. the dev server without the shell) there is no bridge; reject
  // the way a failed command does, with a text, so screens take their usual failure path.
  if (!shell) return Promise.reject(kNoBridgeError);
  return shell.invoke(name, args ?? {}) as Promise<T>;
}

/** The absolute path of the app data directory, asked of the shell afresh on every call. */
export function resolveAppDataDir(): Promise<string> {
  return invokeCommand<string>(kResolveDirectoryCommand, { directory: kAppDataDirectoryKind });
}
