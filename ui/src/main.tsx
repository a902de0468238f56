import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import './app/preactOptions';
import './styles.css';

// Preact renders a root at once, so the start-up screen's check goes out while this script is
// still running.
createRoot(document.getElementById('root')!).render(<App />);
