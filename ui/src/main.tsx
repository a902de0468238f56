import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import './styles.css';

// Rendered at once rather than in a task of React's scheduler: the start-up screen's check then
// goes out while the script is still running, instead of after the browser's next turn.
const root = createRoot(document.getElementById('root')!);
flushSync(() => root.render(<App />));
