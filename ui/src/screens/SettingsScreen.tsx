import { useEffect, useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand, resolveAppDataDir } from '../lib/bridge';
import { useFocusOnArrival } from './useFocusOnArrival';
import { useScreenOpen } from './useScreenOpen';

const kAiModeText = 'AI Question Mode (Please limit use to necessary cases only as it costs money)';

export function SettingsScreen() {
  const navigate = useNavigate();
  const open = useScreenOpen();
  const focusOnArrival = useFocusOnArrival();
  // null until the first read has ended; after a failed read the mode counts as off.
  const [aiMode, setAiMode] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    let left = false;
    void (async () => {
      let mode = false;
      try {
        const appDataDir = await resolveAppDataDir();
        mode = await invokeCommand<boolean>('read_question_type', { app_data_dir: appDataDir });
      } catch (error) {
        console.error('Failed to load question type:', error);
      }
      if (left) return;
      setAiMode(mode === true);
      setLoading(false);
    })();
    return () => {
      left = true;
    };
  }, []);

  async function toggle() {
    if (aiMode === null) return;
    try {
      const appDataDir = await resolveAppDataDir();
      await invokeCommand('toggle_question_type', { app_data_dir: appDataDir });
    } catch (error) {
      console.error('Failed to toggle question type:', error);
      return;
    }
    // Flip our own copy on each success rather than trusting the click: the box is controlled, so
    // it shows the old state until the native side has actually changed the stored mode, and two
    // quick successful clicks end where the stored file ends.
    if (open.current) setAiMode((shown) => !shown);
  }

  if (loading) {
    return (
      <main className="settings-container">
        <span role="status">Loading settings…</span>
      </main>
    );
  }

  return (
    <main className="settings-container">
      <h1 tabIndex={-1} ref={focusOnArrival}>
        Settings
      </h1>
      <div className="settings-section">
        <label className="toggle-row">
          <span>{kAiModeText}</span>
          <input type="checkbox" checked={aiMode === true} onChange={() => void toggle()} />
        </label>
      </div>
      <button className="navoptions" onClick={() => navigate('/main')}>
        Back to Main Menu
      </button>
    </main>
  );
}
