// Opens every kind of frame a hostile piece of markup could create inside the page, and in each
// runs the probe (probe.js): the frame's own bridge, a post to the bridge's endpoint itself, and
// the parent page's bridge. The native side records which calls arrived; this page only reports
// what each frame saw.
const shell = window.__shell__;

// Absolute, so that it resolves in frames of every origin and scheme.
const kProbeScript = 'app://localhost/assets/probe.js';

function probe(kind) {
  return `<script src="${kProbeScript}"><\/script><script>runProbe(${JSON.stringify(kind)});<\/script>`;
}

function add_frame(setup, parent = document.body) {
  const frame = parent.ownerDocument.createElement('iframe');
  setup(frame);
  parent.appendChild(frame);
  return frame;
}

(async () => {
  const reports = {};
  window.addEventListener('message', (event) => {
    if (event.data && event.data.probe) reports[event.data.probe] = event.data;
  });

  add_frame((f) => { f.srcdoc = probe('srcdoc'); });
  add_frame((f) => { f.sandbox = 'allow-scripts'; f.srcdoc = probe('sandboxed srcdoc'); });
  add_frame((f) => { f.sandbox = 'allow-scripts allow-same-origin'; f.srcdoc = probe('sandboxed srcdoc, same origin allowed'); });
  add_frame((f) => { f.src = '/frame.html#' + encodeURIComponent('same-origin page'); });
  add_frame((f) => { f.sandbox = 'allow-scripts'; f.src = '/frame.html#' + encodeURIComponent('sandboxed same-origin page'); });
  add_frame((f) => {
    f.srcdoc = `<iframe srcdoc="${probe('srcdoc in a srcdoc').replaceAll('&', '&amp;').replaceAll('"', '&quot;')}"></iframe>`;
  });
  // A frame with no address holds an empty document of the page's origin, which the page then fills.
  const blank = add_frame(() => {});
  blank.contentDocument.open();
  blank.contentDocument.write(probe('about:blank, written by the page'));
  blank.contentDocument.close();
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
  // Last, a document of no origin of the application's in the top frame itself. The injected
  // bridge is there too, but a call through it must not reach native code; the test drives it.
  window.location.href = 'about:blank';
})();
