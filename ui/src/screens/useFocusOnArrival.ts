import { useCallback, useRef } from 'react';

/**
 * A ref callback that moves the keyboard focus to the first element it is attached to, once per
 * visit of the screen. Without it the focus falls back to the page body on every change of screen,
 * and a screen-reader user is not told that a new screen is showing. Attach it to the screen's
 * heading (with tabIndex={-1}), or to the block that stands in for a heading in a state that has
 * none; a later state keeps the focus wherever the student has put it since.
 */
export function useFocusOnArrival<T extends HTMLElement = HTMLElement>() {
  const focused = useRef(false);
  return useCallback((element: T | null) => {
    if (!element || focused.current) return;
    focused.current = true;
    element.focus();
  }, []);
}
