import { useEffect, useState } from 'react';
import { resolveAppDataDir } from '../lib/bridge';

/**
 * The app data directory, resolved once when the screen arrives; empty until then. A failure is
 * left uncaught: the directory stays empty and the screen's submit button stays inert, which is all
 * the student can be offered without the shell's help.
 */
export function useAppDataDirOnArrival() {
  const [appDataDir, setAppDataDir] = useState('');
  useEffect(() => {
    let left = false;
    void resolveAppDataDir().then((directory) => {
      if (!left) setAppDataDir(directory ?? '');
    });
    return () => {
      left = true;
    };
  }, []);
  return appDataDir;
}
