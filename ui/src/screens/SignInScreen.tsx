import { useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand } from '../lib/bridge';
import { useAppDataDirOnArrival } from './useAppDataDirOnArrival';
import { AuthField } from './AuthField';
import { useFocusOnArrival } from './useFocusOnArrival';
import { useScreenOpen } from './useScreenOpen';

export function SignInScreen() {
  const navigate = useNavigate();
  const open = useScreenOpen();
  const app_data_dir = useAppDataDirOnArrival();
  const focus_on_arrival = useFocusOnArrival();
  const [username, set_username] = useState('');
  const [password, set_password] = useState('');

  async function sign_in() {
    if (!app_data_dir) return;
    try {
      await invokeCommand('signin', { app_data_dir, username, password });
    } catch (error) {
      // Only the console hears of it; the form stays as typed so the student can correct it.
      console.error('Failed to sign in:', error);
      return;
    }
    if (open.current) navigate('/main');
  }

  // The fields sit outside a form on purpose: Enter in a field submits nothing.
  return (
    <main className="auth-container">
      <div className="auth-card">
        <h1 tabIndex={-1} ref={focus_on_arrival}>
          Sign In
        </h1>
        <AuthField type="text" placeholder="Username" value={username} onChange={set_username} />
        <AuthField type="password" placeholder="Password" value={password} onChange={set_password} />
        <button type="button" onClick={() => void sign_in()}>
          Sign In
        </button>
        <button type="button" onClick={() => navigate('/signup')}>
          Sign Up
        </button>
      </div>
    </main>
  );
}
