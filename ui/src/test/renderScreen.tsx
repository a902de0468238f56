import { act, render, screen } from '@testing-library/preact';
import userEvent from '@testing-library/user-event';
import type { ReactElement } from 'react';
import { MemoryRouter, useLocation, useNavigationType, useRoutes } from '../app/router';
import { expect } from 'vitest';

// Stands in for every other screen: shows how it was reached, so a test can tell a pushed
// navigation from a replaced one. Found by its test id, since screens announce their own states
// in status regions.
function Elsewhere() {
  const location = useLocation();
  const how = useNavigationType();
  return <output data-testid="elsewhere">{`${how} ${location.pathname}`}</output>;
}

function ScreenRoutes({ path, element }: { path: string; element: ReactElement }) {
  return useRoutes([
    { path, element },
    { path: '*', element: <Elsewhere /> },
  ]);
}

/**
 * Opens one screen at its path, entered with the navigation state given (none by default), with
 * every other path leading to a marker of where it went.
 */
export function renderScreen(path: string, element: ReactElement, state: unknown = null) {
  const user = userEvent.setup();
  render(
    <MemoryRouter initialEntries={[{ pathname: path, state }]}>
      <ScreenRoutes path={path} element={element} />
    </MemoryRouter>,
  );
  return { user };
}

/** Waits until the screen has pushed a navigation to `path`. */
export async function expectPushedTo(path: string) {
  const marker = await screen.findByTestId('elsewhere');
  expect(marker.textContent).toBe(`PUSH ${path}`);
}

/** The screen is still showing: nothing navigated away. */
export function expectNotNavigated() {
  expect(screen.queryByTestId('elsewhere')).toBeNull();
}

/** Lets every answer the stub has already given reach the screen (promise chains, state updates). */
export function settle() {
  return act(() => new Promise<void>((done) => setTimeout(done, 0)));
}
