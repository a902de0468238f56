import { useState } from 'react';
import { useNavigate } from '../app/router';
import { invokeCommand } from '../lib/bridge';
import { AuthCard, useAccountSubmit } from './AuthCard';
import { AuthField } from './AuthField';

export function SignInScreen() {
  const navigate = useNavigate();
  const submit = useAccountSubmit('Failed to sign in:', '/main');
  const [username, setUsername] = useState('');
  const [password, setPassword] = useState('');

  const signIn = () =>
    submit((appDataDir) => invokeCommand('signin', { app_data_dir: appDataDir, username, password }));

  return (
    <AuthCard heading="Sign In">
      <AuthField type="text" placeholder="Username" value={username} onChange={setUsername} />
      <AuthField type="password" placeholder="Password" value={password} onChange={setPassword} />
      <button type="button" onClick={() => void signIn()}>
        Sign In
      </button>
      <button type="button" onClick={() => navigate('/signup')}>
        Sign Up
      </button>
    </AuthCard>
  );
}
