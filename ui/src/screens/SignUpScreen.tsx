import { useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand } from '../lib/bridge';
import { AuthCard, useAccountSubmit } from './AuthCard';
import { AuthField } from './AuthField';

export function SignUpScreen() {
  const navigate = useNavigate();
  // Through "/" rather than straight to sign-in: the start-up check decides, as after any visit.
  const submit = useAccountSubmit('Failed to sign up:', '/');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');
  const [firstName, setFirstName] = useState('');
  const [lastName, setLastName] = useState('');

  // Sign-up stores nothing locally, so the directory is not sent; it is still required, so that
  // the button behaves the same as on the sign-in screen when the shell could not resolve it.
  const signUp = () =>
    submit(() => invokeCommand('handle_sign_up', { username, password, first_name: firstName, last_name: lastName }));

  return (
    <AuthCard heading="Sign Up">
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
    </AuthCard>
  );
}
