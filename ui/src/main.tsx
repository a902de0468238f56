import { createRoot } from 'react-dom/client';
import { App } from './app/App';
import './app/preactOptions';
import './styles.css';

// Preact renders a root at once, with no scheduler task in between: the start-up screen is in the
// document, and its check on its way, before the page's first frame.
createRoot(document.getElementById('root')!).render(<App />);
