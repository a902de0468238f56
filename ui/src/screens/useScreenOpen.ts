import { useEffect, useRef } from 'react';

/**
 * True while the screen is on display. Commands answer asynchronously; once the student has moved
 * on, a late answer must neither touch the old screen's state nor navigate away from the screen
 * that is showing now.
 */
export function useScreenOpen() {
  const open = useRef(false);
  useEffect(() => {
    open.current = true;
    return () => {
      open.current = false;
    };
  }, []);
  return open;
}
