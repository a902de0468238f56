import { useEffect, useState } from 'react';
import { resolveAppDataDir } from '../lib/bridge';

/**
 * The app data directory, resolved once when the screen arrives; empty until then. A failure is
 * left uncaught: the directory stays empty and the screen's submit button stays inert, which is all
 * the student can be offered without the shell's help.
 */
export function useAppDataDirOnArrival() {
  const [app_data_dir, set_app_data_dir] = useState('');
  useEffect(() => {
    let left = false;
    void resolveAppDataDir().then((directory) => {
      if (!left) set_app_data_dir(directory ?? '');
    });
    return () => {
      left = true;
    };
  }, []);
  return app_data_dir;
}
