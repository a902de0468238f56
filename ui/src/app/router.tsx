import { createContext, useCallback, useContext, useEffect, useMemo, useState, type ReactNode } from 'react';

// The screens' router: a path in the address's fragment, one screen per exact path, and navigation
// state carried in the history entry. The app needs no more than that, and a general routing
// library was half of the script parsed and run before the first screen. Its API is the subset of
// React Router's the screens and tests use, under the same names.

export interface Location {
  pathname: string;
  /** What the navigation that made this entry carried; null when it carried nothing. */
  state: unknown;
}

/** How the current entry was reached: a push, a replace, or a move through history (and the first entry). */
export type NavigationType = 'POP' | 'PUSH' | 'REPLACE';

export interface NavigateOptions {
  state?: unknown;
  replace?: boolean;
}

/** Goes to an absolute path ("/main"); relative paths and history steps are not offered. */
export type NavigateFunction = (to: string, options?: NavigateOptions) => void;

/** A screen and the one path it answers; "*" answers every path that no route names. */
export interface RouteObject {
  path: string;
  element: ReactNode;
}

interface Position {
  location: Location;
  navigationType: NavigationType;
}

interface RouterValue extends Position {
  navigate: NavigateFunction;
}

const RouterContext = createContext<RouterValue | null>(null);

function useRouter(): RouterValue {
  const router = useContext(RouterContext);
  if (!router) throw new Error('a screen was rendered outside a router');
  return router;
}

export function useNavigate(): NavigateFunction {
  return useRouter().navigate;
}

export function useLocation(): Location {
  return useRouter().location;
}

export function useNavigationType(): NavigationType {
  return useRouter().navigationType;
}

/** The element of the route for the current path, else of the "*" route, else nothing. */
export function useRoutes(routes: RouteObject[]): ReactNode {
  const { pathname } = useLocation();
  const route =
    routes.find((candidate) => candidate.path === pathname) ?? routes.find((candidate) => candidate.path === '*');
  return route ? route.element : null;
}

function RouterProvider({
  position,
  navigate,
  children,
}: {
  position: Position;
  navigate: NavigateFunction;
  children: ReactNode;
}) {
  const value = useMemo(() => ({ ...position, navigate }), [position, navigate]);
  return <RouterContext.Provider value={value}>{children}</RouterContext.Provider>;
}

// Where a navigation leads, in either router.
function navigated(to: string, { state = null, replace = false }: NavigateOptions): Position {
  return { location: { pathname: to, state }, navigationType: replace ? 'REPLACE' : 'PUSH' };
}

// A history entry's own state, as the hash router writes it.
interface EntryState {
  usr: unknown;
}

// "#/signin" is "/signin"; an empty fragment is "/"; a query after the path is not part of it.
function locationFromWindow(): Location {
  const fragment = window.location.hash.slice(1).split('?')[0];
  const entry = window.history.state as EntryState | null;
  return {
    pathname: fragment.startsWith('/') ? fragment : `/${fragment}`,
    state: entry && typeof entry === 'object' && 'usr' in entry ? entry.usr : null,
  };
}

/** The window's router: the path is the address's fragment, and back and forward move through it. */
export function HashRouter({ children }: { children: ReactNode }) {
  const [position, setPosition] = useState<Position>(() => ({ location: locationFromWindow(), navigationType: 'POP' }));
  useEffect(() => {
    const onPop = () => setPosition({ location: locationFromWindow(), navigationType: 'POP' });
    window.addEventListener('popstate', onPop);
    return () => window.removeEventListener('popstate', onPop);
  }, []);
  const navigate = useCallback<NavigateFunction>((to, options = {}) => {
    const next = navigated(to, options);
    const entry: EntryState = { usr: next.location.state };
    if (next.navigationType === 'REPLACE') window.history.replaceState(entry, '', `#${to}`);
    else window.history.pushState(entry, '', `#${to}`);
    setPosition(next);
  }, []);
  return (
    <RouterProvider position={position} navigate={navigate}>
      {children}
    </RouterProvider>
  );
}

/** A router of its own history, for tests: starts at the last of the entries given. */
export function MemoryRouter({
  initialEntries = ['/'],
  children,
}: {
  initialEntries?: (string | { pathname: string; state?: unknown })[];
  children: ReactNode;
}) {
  const [position, setPosition] = useState<Position>(() => {
    const last = initialEntries[initialEntries.length - 1] ?? '/';
    const location =
      typeof last === 'string'
        ? { pathname: last, state: null }
        : { pathname: last.pathname, state: last.state ?? null };
    return { location, navigationType: 'POP' };
  });
  const navigate = useCallback<NavigateFunction>((to, options = {}) => setPosition(navigated(to, options)), []);
  return (
    <RouterProvider position={position} navigate={navigate}>
      {children}
    </RouterProvider>
  );
}
