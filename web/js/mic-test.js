// The Voice & video tab's microphone test: opens the chosen microphone and shows its level. Ends
// with the tab's signal; a microphone that opens after that, or after a second press, is stopped.
import { settings } from './settings.js';
import { h, toast, icon } from './ui.js';
import { quiet } from './settings-controls.js';
import { peakOf } from './own-level.js';

/** The meter's fill for a block of samples: the peak times 1.6, at most 1, three decimals. */
export function meterLevel(samples) {
  return Math.min(1, peakOf(samples) * 1.6).toFixed(3);
}

const stopTracks = (stream) => {
  for (const t of stream?.getTracks?.() || []) t.stop();
};

function micConstraints() {
  const audio = {
    noiseSuppression: !!settings.noiseSuppression,
    echoCancellation: !!settings.echoCancellation,
    autoGainControl: !!settings.autoGain,
  };
  if (settings.micId) audio.deviceId = { ideal: settings.micId };
  return audio;
}

/** The test row; `onOpened` runs once the microphone is open. */
export function micTest(signal, onOpened) {
  const el = h(`<div class="row test-row"><button type="button" class="btn">${icon('wave')}<span>Test microphone</span></button>
      <div class="meter"><div class="meter-fill"></div></div></div>`);
  const button = el.querySelector('button');
  const meter = el.querySelector('.meter');
  let run = null; // { dead, stream?, ctx?, raf? }

  function stop() {
    const r = run;
    run = null;
    if (!r) return;
    r.dead = true;
    if (r.raf) cancelAnimationFrame(r.raf);
    stopTracks(r.stream);
    quiet(() => r.ctx?.close());
    meter.style.setProperty('--lvl', '0');
    button.querySelector('span').textContent = 'Test microphone';
  }

  function showLevel(r) {
    try {
      const ctx = new AudioContext();
      r.ctx = ctx;
      const analyser = ctx.createAnalyser();
      analyser.fftSize = 512;
      ctx.createMediaStreamSource(r.stream).connect(analyser);
      const buf = new Float32Array(512);
      const frame = () => {
        if (r.dead) return;
        analyser.getFloatTimeDomainData(buf);
        meter.style.setProperty('--lvl', meterLevel(buf));
        r.raf = requestAnimationFrame(frame);
      };
      r.raf = requestAnimationFrame(frame);
    } catch {
      // no audio processing here: the test runs without a level
    }
  }

  async function start() {
    if (signal.aborted) return;
    const r = { dead: false };
    run = r;
    let stream;
    try {
      stream = await navigator.mediaDevices.getUserMedia({ audio: micConstraints() });
    } catch {
      if (run === r) run = null;
      if (!signal.aborted && !r.dead) toast('Microphone access was blocked.', 'bad');
      return;
    }
    // stopped, restarted or left while the microphone was opening
    if (r.dead || run !== r || signal.aborted) {
      stopTracks(stream);
      return;
    }
    r.stream = stream;
    onOpened?.();
    showLevel(r);
    button.querySelector('span').textContent = 'Stop test';
  }

  /** A new test with the current settings, when one runs. */
  function restart() {
    if (!run) return;
    stop();
    start();
  }

  button.addEventListener('click', () => {
    if (run) stop();
    else start();
  });
  signal.addEventListener('abort', stop);
  return { el, restart };
}
