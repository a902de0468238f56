import { act, render, screen, waitFor } from '@testing-library/preact';
import { afterEach, describe, expect, it } from 'vitest';
import { HashRouter, useLocation, useNavigate, useNavigationType, useRoutes, type NavigateFunction } from './router';

// The window's router against the window's own history (jsdom's): what the address holds, what a
// navigation leaves behind, and what back brings again.
let navigate: NavigateFunction;

function Where() {
  const location = useLocation();
  const how = useNavigationType();
  navigate = useNavigate();
  return <output data-testid="where">{`${how} ${location.pathname} ${JSON.stringify(location.state)}`}</output>;
}

function Table() {
  // The catch-all comes first on purpose: a named path wins wherever it stands.
  return useRoutes([
    { path: '*', element: <p>elsewhere</p> },
    { path: '/assessment', element: <p>assessment</p> },
  ]);
}

function renderRouter() {
  render(
    <HashRouter>
      <Where />
      <Table />
    </HashRouter>,
  );
}

const where = () => screen.getByTestId('where').textContent;

describe('HashRouter', () => {
  afterEach(() => {
    window.history.replaceState(null, '', '#');
  });

  it.each([
    ['', '/'],
    ['#/signin', '/signin'],
    ['#signin', '/signin'],
    ['#/learn?topic=Fractions', '/learn'],
  ])('reads the path of the fragment %j as %s', (fragment, pathname) => {
    window.history.replaceState(null, '', fragment || '#');
    renderRouter();
    expect(where()).toBe(`POP ${pathname} null`);
  });

  it('pushes an entry with its state, and back brings the previous entry and its state again', async () => {
    window.history.replaceState(null, '', '#/learn');
    renderRouter();
    const entries = window.history.length;

    act(() => navigate('/assessment', { state: { topic: 'Fractions' } }));
    expect(where()).toBe('PUSH /assessment {"topic":"Fractions"}');
    expect(window.location.hash).toBe('#/assessment');
    expect(window.history.length).toBe(entries + 1);
    expect(screen.getByText('assessment')).toBeInTheDocument();

    act(() => navigate('/main'));
    expect(screen.getByText('elsewhere')).toBeInTheDocument();

    act(() => window.history.back());
    await waitFor(() => expect(where()).toBe('POP /assessment {"topic":"Fractions"}'));
    act(() => window.history.back());
    await waitFor(() => expect(where()).toBe('POP /learn null'));
  });

  it('replaces the current entry when asked to', () => {
    window.history.replaceState(null, '', '#/main');
    renderRouter();
    const entries = window.history.length;

    act(() => navigate('/signin', { replace: true }));

    expect(where()).toBe('REPLACE /signin null');
    expect(window.location.hash).toBe('#/signin');
    expect(window.history.length).toBe(entries);
  });
});
