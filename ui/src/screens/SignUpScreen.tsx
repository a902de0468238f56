import { useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand } from '../lib/bridge';
import { useAppDataDirOnArrival } from './useAppDataDirOnArrival';
import { AuthField } from './AuthField';
import { useFocusOnArrival } from './useFocusOnArrival';
import { useScreenOpen } from './useScreenOpen';

export function SignUpScreen() {
  const navigate = useNavigate();
  const open = useScreenOpen();
  const app_data_dir = useAppDataDirOnArrival();
  const focus_on_arrival = useFocusOnArrival();
  const [username, set_username] = useState('');
  const [password, set_password] = useState('');
  const [first_name, set_first_name] = useState('');
  const [last_name, set_last_name] = useState('');

  async function sign_up() {
    // Sign-up stores nothing locally, so the directory is not sent; it is still required, so that
    // the button behaves the same as on the sign-in screen when the shell could not resolve it.
    if (!app_data_dir) return;
    try {
      await invokeCommand('handle_sign_up', { username, password, first_name, last_name });
    } catch (error) {
      console.error('Failed to sign up:', error);
      return;
    }
    // Through "/" rather than straight to sign-in: the start-up check decides, as after any visit.
    if (open.current) navigate('/');
  }

  return (
    <main className="auth-container">
      <div className="auth-card">
        <h1 tabIndex={-1} ref={focus_on_arrival}>
          Sign Up
        </h1>
        <AuthField type="text" placeholder="Username" value={username} onChange={set_username} />
        <AuthField type="password" placeholder="Password" value={password} onChange={set_password} />
        <AuthField type="text" placeholder="First Name" value={first_name} onChange={set_first_name} />
        <AuthField type="text" placeholder="Last Name" value={last_name} onChange={set_last_name} />
        <button type="button" onClick={() => navigate('/')}>
          Cancel
        </button>
        <button type="button" onClick={() => void sign_up()}>
          Sign Up
        </button>
      </div>
    </main>
  );
}
