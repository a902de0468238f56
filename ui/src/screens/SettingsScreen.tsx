import { useEffect, useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand, resolveAppDataDir } from '../lib/bridge';
import { useFocusOnArrival } from './useFocusOnArrival';
import { useScreenOpen } from './useScreenOpen';

const kAiModeText = 'AI Question Mode (Please limit use to necessary cases only as it costs money)';

export function SettingsScreen() {
  const navigate = useNavigate();
  const open = useScreenOpen();
  const focus_on_arrival = useFocusOnArrival();
  // null until the first read has ended; after a failed read the mode counts as off.
  const [ai_mode, set_ai_mode] = useState<boolean | null>(null);
  const [loading, set_loading] = useState(true);

  useEffect(() => {
    let left = false;
    void (async () => {
      let mode = false;
      try {
        const app_data_dir = await resolveAppDataDir();
        mode = await invokeCommand<boolean>('read_question_type', { app_data_dir });
      } catch (error) {
        console.error('Failed to load question type:', error);
      }
      if (left) return;
      set_ai_mode(mode === true);
      set_loading(false);
    })();
    return () => {
      left = true;
    };
  }, []);

  async function toggle() {
    if (ai_mode === null) return;
    try {
      const app_data_dir = await resolveAppDataDir();
      await invokeCommand('toggle_question_type', { app_data_dir });
    } catch (error) {
      console.error('Failed to toggle question type:', error);
      return;
    }
    // Flip our own copy on each success rather than trusting the click: the box is controlled, so
    // it shows the old state until the native side has actually changed the stored mode, and two
    // quick successful clicks end where the stored file ends.
    if (open.current) set_ai_mode((shown) => !shown);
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
      <h1 tabIndex={-1} ref={focus_on_arrival}>
        Settings
      </h1>
      <div className="settings-section">
        <label className="toggle-row">
          <span>{kAiModeText}</span>
          <input type="checkbox" checked={ai_mode === true} onChange={() => void toggle()} />
        </label>
      </div>
      <button className="navoptions" onClick={() => navigate('/main')}>
        Back to Main Menu
      </button>
    </main>
  );
}
