import { useEffect, useState } from 'react';
import { useNavigate } from 'react-router';
import { invokeCommand, resolveAppDataDir } from '../lib/bridge';
import type { Info } from '../lib/records';
import { useScreenOpen } from './useScreenOpen';

export function MainMenuScreen() {
  const navigate = useNavigate();
  const open = useScreenOpen();
  const [account, set_account] = useState<Info | null>(null);
  const [loading, set_loading] = useState(true);

  // Fetched on every visit, so coming back from any screen shows the account as it is now.
  useEffect(() => {
    let left = false;
    void (async () => {
      let loaded: Info | null = null;
      try {
        const app_data_dir = await resolveAppDataDir();
        loaded = await invokeCommand<Info>('get_account_details', { app_data_dir });
      } catch (error) {
        console.error('Failed to load account:', error);
      }
      if (left) return;
      set_account(loaded);
      set_loading(false);
    })();
    return () => {
      left = true;
    };
  }, []);

  async function sign_out() {
    try {
      const app_data_dir = await resolveAppDataDir();
      await invokeCommand('handle_sign_out', { app_data_dir });
    } catch (error) {
      // The menu stays usable; the student can try again.
      console.error('Sign out failed:', error);
      return;
    }
    // "/" re-checks the session, which sign-out has just removed, and so leads to sign-in.
    if (open.current) navigate('/');
  }

  if (loading) return <div className="main-container">Loading account…</div>;
  if (!account) return <div className="main-container">Failed to load account</div>;

  return (
    <main className="main-container">
      <h1>Welcome to Velmora, {account.first_name}</h1>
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
        <button onClick={() => void sign_out()}>Sign Out</button>
      </div>
    </main>
  );
}
