// Opens every kind of frame a hostile piece of markup could create inside the page, and in each
// tries both ways to native code: posting to the bridge's endpoint itself, and calling the top
// page's bridge. The native side records which calls arrived; this page only reports what each
// frame saw.
const shell = window.__shell__;

function probe(kind) {
  return `<script>
(async () => {
  const kind = ${JSON.stringify(kind)};
  // The bridge's own endpoint, posted to directly with a guessed key.
  let own_request = 'absent';
  try {
    const response = await fetch('app://localhost/.shell/invoke', {
      method: 'POST',
      body: JSON.stringify({ cmd: 'frame_call', args: JSON.stringify({ kind, via: 'own request' }), key: '0'.repeat(32) }),
    });
    own_request = 'answered ' + (await response.text());
  } catch (error) {
    own_request = 'failed ' + String(error && error.message ? error.message : error);
  }
  let parent_bridge = 'absent';
  try {
    const bridge = (window.opener || window.parent).__shell__;
    if (bridge && bridge !== window.__shell__) {
      await bridge.invoke('frame_call', { kind, via: 'parent bridge' });
      parent_bridge = 'answered';
    }
  } catch (error) {
    parent_bridge = 'refused ' + String(error && error.name ? error.name : error);
  }
  (window.opener || window.parent).postMessage({ probe: kind, own_request, parent_bridge }, '*');
})();
<\/script>`;
}

function add_frame(setup) {
  const frame = document.createElement('iframe');
  setup(frame);
  document.body.appendChild(frame);
}

(async () => {
  const reports = {};
  window.addEventListener('message', (event) => {
    if (event.data && event.data.probe) reports[event.data.probe] = event.data;
  });

  add_frame((f) => { f.srcdoc = probe('srcdoc'); });
  add_frame((f) => { f.sandbox = 'allow-scripts'; f.srcdoc = probe('sandboxed srcdoc'); });
  add_frame((f) => { f.sandbox = 'allow-scripts allow-same-origin'; f.srcdoc = probe('sandboxed srcdoc, same origin allowed'); });
  add_frame((f) => { f.src = 'data:text/html,' + encodeURIComponent(probe('data:')); });
  const blob = new Blob([probe('blob:')], { type: 'text/html' });
  add_frame((f) => { f.src = URL.createObjectURL(blob); });
  add_frame((f) => { f.src = 'app://elsewhere/frame.html'; });
  add_frame((f) => { f.src = 'https://elsewhere.example/frame.html'; });
  let popup = null;
  try {
    popup = window.open(URL.createObjectURL(blob), 'popup');
  } catch {
    popup = null;
  }

  // Frames that load report within moments; the others never will.
  await new Promise((resolve) => setTimeout(resolve, 1500));
  // The top page's own call goes through, so the frames' calls would have been routed too.
  const own = await shell.invoke('frame_call', { kind: 'top', via: 'bridge' });
  await shell.invoke('report', { reports, popup_opened: popup !== null, own });
})();
