import { useRoutes, type RouteObject } from 'react-router';
import { AssessmentScreen } from '../screens/AssessmentScreen';
import { LearnScreen } from '../screens/LearnScreen';
import { MainMenuScreen } from '../screens/MainMenuScreen';
import { ProgressScreen } from '../screens/ProgressScreen';
import { SettingsScreen } from '../screens/SettingsScreen';
import { SignInScreen } from '../screens/SignInScreen';
import { SignUpScreen } from '../screens/SignUpScreen';
import { StartupScreen } from '../screens/StartupScreen';

// No catch-all route on purpose: a path outside this table renders an empty page.
export const kRouteTable: RouteObject[] = [
  { path: '/', element: <StartupScreen /> },
  { path: '/main', element: <MainMenuScreen /> },
  { path: '/signin', element: <SignInScreen /> },
  { path: '/signup', element: <SignUpScreen /> },
  { path: '/progress', element: <ProgressScreen /> },
  { path: '/learn', element: <LearnScreen /> },
  { path: '/settings', element: <SettingsScreen /> },
  { path: '/assessment', element: <AssessmentScreen /> },
];

export function AppRoutes() {
  return useRoutes(kRouteTable);
}
