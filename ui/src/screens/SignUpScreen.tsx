import { useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand } from '../lib/bridge';
import { useAppCommand } from '../lib/useAppCommand';
import { AuthField } from './AuthField';
import { useFocusOnArrival } from './useFocusOnArrival';

export function SignUpScreen() {
  const navigate = useNavigate();
  const { appDataDir, whileOpen } = useAppCommand({ directoryOnArrival: true });
  const focusOnArrival = useFocusOnArrival();
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [firstName, setFirstName] = useState('');
  const [lastName, setLastName] = useState('');

  async function signUp() {
    // Sign-up stores nothing locally, so the directory is not sent; it is still required, so that
    // the button behaves the same as on the sign-in screen when the shell could not resolve it.
    if (!appDataDir) return;
    try {
      await whileOpen(
        invokeCommand('handle_sign_up', { username, password, first_name: firstName, last_name: lastName }),
      );
    } catch (error) {
      console.error('Failed to sign up:', error);
      return;
    }
    // Through "/" rather than straight to sign-in: the start-up check decides, as after any visit.
    navigate('/');
  }

  return (
    <main className="auth-container">
      <div className="auth-card">
        <h1 tabIndex={-1} ref={focusOnArrival}>
          Sign Up
        </h1>
        <AuthField type="text" placeholder="Username" value={username} onChange={setUsername} />
        <AuthField type="password" placeholder="Password" value={password} onChange={setPassword} />
        <AuthField type="text" placeholder="First Name" value={firstName} onChange={setFirstName} />
        <AuthField type="text" placeholder="Last Name" value={lastName} onChange={setLastName} />
        <button type="button" onClick={() => navigate('/')}>
          Cancel
        </button>
        <button type="button" onClick={() => void signUp()}>
          Sign Up
        </button>
      </div>
    </main>
  );
}
