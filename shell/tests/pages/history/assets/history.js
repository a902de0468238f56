// Pushes two entries on the window's history, then reports every move through it. The test moves
// with real input events (the mouse's back and forward buttons, the history keys) and checks where
// each one led.
const shell = window.__shell__;
window.addEventListener('popstate', () => {
  shell.invoke('arrived', { hash: window.location.hash });
});
// A key the page claims for itself is left to it.
window.addEventListener('keydown', (event) => {
  if (event.key === 'ArrowLeft' && event.altKey && window.location.hash === '#claimed') event.preventDefault();
});
window.addEventListener('load', () => {
  window.history.pushState(null, '', '#one');
  window.history.pushState(null, '', '#two');
  shell.invoke('ready', { length: window.history.length });
});
