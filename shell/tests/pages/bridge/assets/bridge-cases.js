// Runs the cases the native test hands over through window.__shell__, then reports every outcome
// back, plus a few checks only the page can make. The native side compares; this page only records.
const shell = window.__shell__;

async function outcome_of(call) {
  try {
    return { outcome: 'value', value: await call() };
  } catch (error) {
    return { outcome: 'error', type: typeof error, value: typeof error === 'string' ? error : String(error) };
  }
}

async function page_checks() {
  // An answer that needs the shell arrives in a later task, never within the same turn.
  let directory_answered = false;
  shell.invoke('shell:path|resolve_directory', { directory: 'AppData' }).then(() => (directory_answered = true), () => {});
  await Promise.resolve();
  const directory_answered_in_page = directory_answered;
  const css = await fetch('/assets/style.css');
  const start_page = await (await fetch('/some/route')).text();
  let replaced = false;
  try {
    window.__shell__ = { invoke: () => Promise.resolve('hijacked') };
    replaced = window.__shell__ !== shell;
  } catch {
    replaced = false;
  }
  // Leaving the own origin is refused: the page must still be here to report afterwards.
  const href_before = location.href;
  location.href = 'app://elsewhere/navigated-away'; // another origin, answered at once if it were let through
  await new Promise((resolve) => setTimeout(resolve, 500));
  return {
    stayed_on_page: location.href === href_before,
    css_content_type: css.headers.get('content-type'),
    css_policy_header: css.headers.get('content-security-policy'),
    fallback_serves_start_page: start_page.includes('bridge test page'),
    bridge_frozen: Object.isFrozen(shell),
    bridge_replaceable: replaced,
    directory_answered_in_page,
    // Scripts of the page run after the bridge was injected at document start.
    module_script_ran: true,
  };
}

function click(id, init) {
  document.getElementById(id).dispatchEvent(
    new MouseEvent('click', { bubbles: true, cancelable: true, composed: true, button: 0, ...init }));
}

(async () => {
  const cases = await shell.invoke('cases');
  const results = [];
  for (const c of cases) {
    results.push({ name: c.name, ...(await outcome_of(() => shell.invoke(c.command, c.args))) });
  }
  results.push({ name: 'page checks', outcome: 'value', value: await page_checks() });
  click('external', {});
  await shell.invoke('report', results);
})();
