import { useEffect, useState } from 'react';
import { useNavigate } from '../app/router';
import type { Info } from '../lib/records';
import { useAppCommand } from '../lib/useAppCommand';
import { useFocusOnArrival } from './useFocusOnArrival';

export function MainMenuScreen() {
  const navigate = useNavigate();
  const { call } = useAppCommand();
  // One for the heading and the failure block alike: whichever state ends the loading takes it.
  const focusOnArrival = useFocusOnArrival();
  const [account, setAccount] = useState<Info | null>(null);
  const [loading, setLoading] = useState(true);

  // Fetched on every visit, so coming back from any screen shows the account as it is now.
  useEffect(() => {
    void (async () => {
      let loaded: Info | null = null;
      try {
        loaded = await call<Info>('get_account_details');
      } catch (error) {
        console.error('Failed to load account:', error);
      }
      setAccount(loaded);
      setLoading(false);
    })();
  }, [call]);

  async function signOut() {
    try {
      await call('handle_sign_out');
    } catch (error) {
      // The menu stays usable; the student can try again.
      console.error('Sign out failed:', error);
      return;
    }
    // "/" re-checks the session, which sign-out has just removed, and so leads to sign-in.
    navigate('/');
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
