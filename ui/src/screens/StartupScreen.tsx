import { useLayoutEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { useNavigate } from '../app/router';
import { invokeCommand, resolveAppDataDir } from '../lib/bridge';
import { useAppCommand } from '../lib/useAppCommand';

// Runs on every arrival at "/" (launch, sign-out, "Home"), so the stored session decides where the
// student lands each time.
export function StartupScreen() {
  const navigate = useNavigate();
  const { whileOpen } = useAppCommand();
  const [directoryKnown, setDirectoryKnown] = useState(false);

  // Started as soon as "Loading…" is in the document, not after the next frame as an effect is: the
  // shell's bridge knows the directory at once, so at launch the check goes out before the page's
  // first frame rather than one frame later.
  useLayoutEffect(() => {
    // Nothing is caught here: an unresolvable directory leaves "Loading…" up and a failed check
    // leaves the page empty, with no navigation either way.
    void (async () => {
      const appDataDir = await whileOpen(resolveAppDataDir());
      setDirectoryKnown(true);
      const signedIn = await whileOpen(invokeCommand<boolean>('check_sign_in_status', { app_data_dir: appDataDir }));
      // The next screen is drawn as soon as the answer is in, not after a turn of the scheduler:
      // at launch it is the first screen the student sees.
      flushSync(() => navigate(signedIn === true ? '/main' : '/signin'));
    })();
  }, [navigate, whileOpen]);

  // No heading and no focus of its own: the screen is gone again within moments, and the screen
  // it leads to takes the focus. Moving it here would only leave it on a removed element.
  if (directoryKnown) return null;
  return (
    <main>
      <span role="status">Loading…</span>
    </main>
  );
}
