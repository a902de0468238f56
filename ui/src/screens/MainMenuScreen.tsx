import { useEffect, useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand, resolveAppDataDir } from '../lib/bridge';
import type { Info } from '../lib/records';
import { useFocusOnArrival } from './useFocusOnArrival';
import { useScreenOpen } from './useScreenOpen';

export function MainMenuScreen() {
  const navigate = useNavigate();
  const open = useScreenOpen();
  // One for the heading and the failure block alike: whichever state ends the loading takes it.
  const focusOnArrival = useFocusOnArrival();
  const [account, setAccount] = useState<Info | null>(null);
  const [loading, setLoading] = useState(true);

  // Fetched on every visit, so coming back from any screen shows the account as it is now.
  useEffect(() => {
    let left = false;
    void (async () => {
      let loaded: Info | null = null;
      try {
        const appDataDir = await resolveAppDataDir();
        loaded = await invokeCommand<Info>('get_account_details', { app_data_dir: appDataDir });
      } catch (error) {
        console.error('Failed to load account:', error);
      }
      if (left) return;
      setAccount(loaded);
      setLoading(false);
    })();
    return () => {
      left = true;
    };
  }, []);

  async function signOut() {
    try {
      const appDataDir = await resolveAppDataDir();
      await invokeCommand('handle_sign_out', { app_data_dir: appDataDir });
    } catch (error) {
      // The menu stays usable; the student can try again.
      console.error('Sign out failed:', error);
      return;
    }
    // "/" re-checks the session, which sign-out has just removed, and so leads to sign-in.
    if (open.current) navigate('/');
  }

  if (loading || !account) {
    // The loading and failure texts share one status region, so a screen reader hears the one
    // replace the other. The failure has no heading and no control, so the block itself takes the
    // focus. A span, because the container's div rule would restyle the text.
    return (
      <main className="main-container" tabIndex={loading ? undefined : -1} ref={loading ? undefined : focusOnArrival}>
        <span role="status">{loading ? 'Loading account…' : 'Failed to load account'}</span>
      </main>
    );
  }

  return (
    <main className="main-container">
      <h1 tabIndex={-1} ref={focusOnArrival}>
        Welcome to Velmora, {account.first_name}
      </h1>
      <div className="mainmenu">
        <div className="row">
          <button className="navoptions" onClick={() => navigate('/progress')}>
            Progress
          </button>
          <button className="navoptions" onClick={() => navigate('/learn')}>
            Learn
          </button>
          <button className="navoptions" onClick={() => navigate('/settings')}>
            Settings
          </button>
        </div>
        <button onClick={() => void signOut()}>Sign Out</button>
      </div>
    </main>
  );
}
