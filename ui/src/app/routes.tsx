import { lazy, Suspense } from 'react';
import { useRoutes, type RouteObject } from './router';
import { LearnScreen } from '../screens/LearnScreen';
import { MainMenuScreen } from '../screens/MainMenuScreen';
import { ProgressScreen } from '../screens/ProgressScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { SignInScreen } from '../screens/SignInScreen';
import { SignUpScreen } from '../screens/SignUpScreen';
import { StartupScreen } from '../screens/StartupScreen';

// The assessment screen, with the markup sanitiser only it uses, is a third of the script; loaded on
// the way to its first use, it is not parsed at launch. The screen starts by generating questions,
// which takes far longer than reading its module from the executable.
const AssessmentScreen = lazy(() =>
  import('../screens/AssessmentScreen').then((module) => ({ default: module.AssessmentScreen })),
);

// No catch-all route on purpose: a path outside this table renders an empty page.
export const kRouteTable: RouteObject[] = [
  { path: '/', element: <StartupScreen /> },
  { path: '/main', element: <MainMenuScreen /> },
  { path: '/signin', element: <SignInScreen /> },
  { path: '/signup', element: <SignUpScreen /> },
  { path: '/progress', element: <ProgressScreen /> },
  { path: '/learn', element: <LearnScreen /> },
  { path: '/settings', element: <SettingsScreen /> },
  {
    path: '/assessment',
    element: (
      <Suspense fallback={null}>
        <AssessmentScreen />
      </Suspense>
    ),
  },
];

export function AppRoutes() {
  return useRoutes(kRouteTable);
}
