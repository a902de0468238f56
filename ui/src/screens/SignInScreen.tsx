import { useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand } from '../lib/bridge';
import { useAppCommand } from '../lib/useAppCommand';
import { AuthField } from './AuthField';
import { useFocusOnArrival } from './useFocusOnArrival';

export function SignInScreen() {
  const navigate = useNavigate();
  const { appDataDir, whileOpen } = useAppCommand({ directoryOnArrival: true });
  const focusOnArrival = useFocusOnArrival();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');

  async function signIn() {
    if (!appDataDir) return;
    try {
      await whileOpen(invokeCommand('signin', { app_data_dir: appDataDir, username, password }));
    } catch (error) {
      // Only the console hears of it; the form stays as typed so the student can correct it.
      console.error('Failed to sign in:', error);
      return;
    }
    navigate('/main');
  }

  // The fields sit outside a form on purpose: Enter in a field submits nothing.
  return (
    <main className="auth-container">
      <div className="auth-card">
        <h1 tabIndex={-1} ref={focusOnArrival}>
          Sign In
        </h1>
        <AuthField type="text" placeholder="Username" value={username} onChange={setUsername} />
        <AuthField type="password" placeholder="Password" value={password} onChange={setPassword} />
        <button type="button" onClick={() => void signIn()}>
          Sign In
        </button>
        <button type="button" onClick={() => navigate('/signup')}>
          Sign Up
        </button>
      </div>
    </main>
  );
}
