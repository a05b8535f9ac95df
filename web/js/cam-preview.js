// The Voice & video tab's camera box: previews the call's camera when it runs, else opens one of
// its own. Ends with the tab's signal; a camera it opened is released then, and one that opens after
// that, or after a second press, is stopped.
import { settings } from './settings.js';
import { h, toast, icon } from './ui.js';
import { cameraConstraints, applyCamAdjust, trackSettings } from './media-rules.js';

const failed = (err) => (err?.message ? `Couldn't open the camera: ${err.message}` : "Couldn't open the camera");

/**
 * The camera box; `onStart(track)` runs once a preview shows, `onStop()` once it ends. Like the
 * stage's, its video has no picture-in-picture toggle of the browser over it, and is inert: a picture
 * with nothing to say is no stop for a press or Tab (Firefox would give it the focus).
 */
export function cameraPreview(signal, voice, { onStart, onStop }) {
  const el = h(`<div class="cam-box"><div class="cam-preview"><video playsinline autoplay muted disablepictureinpicture inert></video>
        <span class="cam-off">${icon('videoOff')}<span>Camera preview</span></span></div>
      <div class="cam-side"><button type="button" class="btn sm" data-cam>${icon('video')}<span>Preview camera</span></button>
        <div class="cam-adjust"></div></div></div>`);
  const video = el.querySelector('video');
  video.muted = true;
  const button = el.querySelector('[data-cam]');
  const offText = el.querySelector('.cam-off > span');
  let run = null; // { dead, owned, track }

  const gone = (r) => r.dead || run !== r || signal.aborted;

  function showSize(track) {
    const s = trackSettings(track);
    if (s.width) offText.textContent = `${s.width}×${s.height} · ${Math.round(s.frameRate || 0)} fps`;
  }

  function stop() {
    const r = run;
    run = null;
    if (!r) return;
    r.dead = true;
    if (r.owned) r.track?.stop();
    video.srcObject = null;
    el.classList.remove('live');
    button.querySelector('span').textContent = 'Preview camera';
    onStop?.();
  }

  // A camera of the window's own, with the saved adjustments; null when it went while opening.
  async function openOwn(r) {
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ video: cameraConstraints() });
    } catch (err) {
      if (run === r) run = null;
      if (!signal.aborted && !r.dead) toast(failed(err), 'bad');
      return null;
    }
    const track = stream.getVideoTracks()[0] || null;
    for (const t of stream.getTracks()) if (t !== track) t.stop();
    if (gone(r)) {
      track?.stop();
      return null;
    }
    if (!track) {
      run = null;
      toast("Couldn't open the camera", 'bad');
      return null;
    }
    r.owned = true;
    r.track = track;
    await applyCamAdjust(track);
    if (gone(r)) {
      // a stop that came meanwhile has released it already
      if (!r.dead) track.stop();
      return null;
    }
    return track;
  }

  async function start() {
    if (signal.aborted) return;
    // A preview the user opened meanwhile (a camera of its own) must not stay on unseen.
    if (run) stop();
    const r = { dead: false, owned: false, track: null };
    run = r;
    const track = voice?.local?.cam ?? await openOwn(r);
    if (!track) return;
    r.track = track;
    video.srcObject = new MediaStream([track]);
    Promise.resolve(video.play?.()).catch(() => {});
    el.classList.add('live');
    el.classList.toggle('mirror', !!settings.mirrorCam);
    button.querySelector('span').textContent = 'Stop preview';
    showSize(track);
    video.addEventListener('loadedmetadata', () => {
      if (run === r) showSize(track);
    }, { once: true });
    onStart?.(track);
  }

  button.addEventListener('click', () => {
    if (run) stop();
    else start();
  });
  signal.addEventListener('abort', stop);
  return {
    el,
    adjustBox: el.querySelector('.cam-adjust'),
    running: () => !!run,
    track: () => run?.track ?? null,
    start,
    stop,
  };
}
