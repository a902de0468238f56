import type { ReactNode } from 'react';
import { useNavigate } from '../app/router';
import { useAppCommand } from '../lib/useAppCommand';
import { useFocusOnArrival } from './useFocusOnArrival';

/** The frame of the account forms: a card under a heading that takes the focus on arrival. */
export function AuthCard({ heading, children }: { heading: string; children: ReactNode }) {
  const focusOnArrival = useFocusOnArrival();
  // The fields sit outside a form on purpose: Enter in a field submits nothing.
  return (
    <main className="auth-container">
      <div className="auth-card">
        <h1 tabIndex={-1} ref={focusOnArrival}>
          {heading}
        </h1>
        {children}
      </div>
    </main>
  );
}

/**
 * The submit of an account form. It does nothing until the app data directory (resolved on
 * arrival) is known; a refusal is only logged, with `failureMessage`, and the form stays as typed
 * so the student can correct it; a success moves on to `destination`.
 */
export function useAccountSubmit(failureMessage: string, destination: string) {
  const navigate = useNavigate();
  const { appDataDir, whileOpen } = useAppCommand({ directoryOnArrival: true });
  return async (send: (appDataDir: string) => Promise<unknown>) => {
    if (!appDataDir) return;
    try {
      await whileOpen(send(appDataDir));
    } catch (error) {
      console.error(failureMessage, error);
      return;
    }
    navigate(destination);
  };
}
