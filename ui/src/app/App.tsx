import { HashRouter } from './router';
import { AppRoutes } from './routes';

// The path lives in the fragment, so the shell only ever serves index.html and an empty fragment
// is "/": every page load starts at the start-up screen.
export function App() {
  return (
    <HashRouter>
      <AppRoutes />
    </HashRouter>
  );
}
