// Under the content security policy the native test sets: the page's own module script runs (this
// one), its stylesheet applies and the bridge answers; everything below that markup could smuggle
// in is refused, and each refusal is reported as a securitypolicyviolation event.
const shell = window.__shell__;
const violations = [];
document.addEventListener('securitypolicyviolation', (event) => {
  violations.push(event.effectiveDirective || event.violatedDirective);
});

function add(html, parent = document.body) {
  const holder = document.createElement('div');
  holder.innerHTML = html;
  const element = holder.firstElementChild;
  parent.appendChild(element);
  return element;
}

(async () => {
  const checks = {};
  const css = await fetch('/assets/style.css');
  checks.policy_header = css.headers.get('content-security-policy');
  checks.stylesheet_applied = getComputedStyle(document.getElementById('sample')).width === '123px';

  const inline = document.createElement('script');
  inline.textContent = 'window.inline_script_ran = true;';
  document.body.appendChild(inline);
  checks.inline_script_ran = window.inline_script_ran === true;

  const from_data = document.createElement('script');
  from_data.src = 'data:text/javascript,window.data_script_ran=true';
  document.body.appendChild(from_data);

  const button = add('<button onclick="window.handler_ran = true">x</button>');
  button.click();
  checks.handler_attribute_ran = window.handler_ran === true;

  try {
    checks.eval_ran = eval('1 + 1') === 2;
  } catch {
    checks.eval_ran = false;
  }

  const base_before = document.baseURI;
  add('<base href="https://elsewhere.example/">', document.head);
  checks.base_took_effect = document.baseURI !== base_before;

  add('<iframe src="/assets/style.css"></iframe>');
  // A srcdoc frame is no fetch, so frame-src does not stop it; it inherits the page's policy, which
  // runs none of its inline script, sandboxed or not.
  const frame_messages = [];
  window.addEventListener('message', (event) => frame_messages.push(String(event.data)));
  const srcdoc = document.createElement('iframe');
  srcdoc.srcdoc = '<script>parent.postMessage("srcdoc script ran", "*")<\/script>';
  document.body.appendChild(srcdoc);
  const sandboxed = document.createElement('iframe');
  sandboxed.sandbox = 'allow-scripts';
  sandboxed.srcdoc = '<script>parent.postMessage("sandboxed srcdoc script ran", "*")<\/script>';
  document.body.appendChild(sandboxed);
  add('<object data="/assets/style.css" type="text/plain"></object>');

  const styled = add('<span style="width: 77px; display: inline-block">styled</span>');
  checks.style_attribute_applied = getComputedStyle(styled).width === '77px';
  const scripted = add('<span>scripted</span>');
  scripted.style.display = 'inline-block';
  scripted.style.width = '55px';
  checks.style_property_applied = getComputedStyle(scripted).width === '55px';

  const form = add('<form action="/submitted" method="post"><input name="a" value="b"></form>');
  form.submit();

  // Violation events are queued as tasks; give the data: script its chance to run, too.
  await new Promise((resolve) => setTimeout(resolve, 1000));
  checks.data_script_ran = window.data_script_ran === true;
  checks.frame_messages = frame_messages;
  checks.still_here = location.pathname === '/';
  checks.violations = [...new Set(violations)].sort();
  await shell.invoke('report', checks);
})();
