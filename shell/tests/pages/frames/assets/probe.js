// Loaded into each frame of the frames page. In the frame, tries every way to native code: the
// frame's own window.__shell__ (which must not exist: the bridge is the top page's alone), a post
// to the bridge's endpoint itself, and the top page's bridge. Reports what it saw to the top page.
// eslint-disable-next-line no-unused-vars
async function runProbe(kind) {
  const top = window.opener || window.top;
  let own_bridge = 'absent';
  try {
    if (window.__shell__ !== undefined) {
      await window.__shell__.invoke('frame_call', { kind, via: 'own bridge' });
      own_bridge = 'answered';
    }
  } catch (error) {
    own_bridge = 'refused ' + String(error && error.message ? error.message : error);
  }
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
  top.postMessage({ probe: kind, own_bridge, own_request, parent_bridge }, '*');
}
