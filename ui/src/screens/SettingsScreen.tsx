import { useEffect, useState } from 'react';
import { useNavigate } from '../app/router';
import { useAppCommand } from '../lib/useAppCommand';
import { useFocusOnArrival } from './useFocusOnArrival';

const kAiModeText = 'AI Question Mode (Please limit use to necessary cases only as it costs money)';

export function SettingsScreen() {
  const navigate = useNavigate();
  const { call } = useAppCommand();
  const focusOnArrival = useFocusOnArrival();
  // null until the first read has ended; after a failed read the mode counts as off.
  const [aiMode, setAiMode] = useState<boolean | null>(null);
  const [loading, setLoading] = useState(true);

  useEffect(() => {
    void (async () => {
      let mode = false;
      try {
        mode = await call<boolean>('read_question_type');
      } catch (error) {
        console.error('Failed to load question type:', error);
      }
      setAiMode(mode === true);
      setLoading(false);
    })();
  }, [call]);

  async function toggle() {
    if (aiMode === null) return;
    try {
      await call('toggle_question_type');
    } catch (error) {
      console.error('Failed to toggle question type:', error);
      return;
    }
    // Flip our own copy on each success rather than trusting the click: the box is controlled, so
    // it shows the old state until the native side has actually changed the stored mode, and two
    // quick successful clicks end where the stored file ends.
    setAiMode((shown) => !shown);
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
