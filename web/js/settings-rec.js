// The settings window's Recording tab: what a recording holds and, with the native recorder, the
// defaults that preset the record picker.
import { settings, save } from './settings.js';
import { h, toast, icon } from './ui.js';
import { DESKTOP } from './endpoint.js';
import { nativeRecorder } from './native.js';
import { field, select, toggle, heading, hintEl, explainRow } from './settings-controls.js';

// No window of this program can be hidden from screen capture here, and a graphics card may have
// no video encoder, so these texts say what holds on every machine.
const REC_EXPLAIN = 'Recordings contain your screen, your microphone and your computer’s sound. Other people’s voices '
  + 'from vesk chat are always left out. Screen recorders and clipping apps can capture the vesk chat window, '
  + 'so what it shows on a recorded screen is recorded too.';
const REC_FPS_HINT = 'Recording uses your graphics card’s video encoder when there is one, so even 60 fps is light on '
  + 'the CPU; without one the CPU encodes, and 30 fps costs less.';

function nativeDefaults(root, close) {
  root.append(heading('h3', 'Defaults'));
  const fps = select([[30, '30 fps'], [60, '60 fps']], settings.recFps);
  fps.addEventListener('change', () => save({ recFps: Number(fps.value) }));
  root.append(field('Frame rate', REC_FPS_HINT, fps));
  root.append(toggle('Record my computer’s sound', 'Games, videos and music. The call is left out.', 'recSystemAudio'));
  root.append(toggle('Record my microphone', '', 'recMic'));
  root.append(heading('h3', 'Files'), hintEl('Saved as MP4 in your Videos folder, in “vesk chat”.', 'hint flush'));
  const view = h(`<button type="button" class="btn">${icon('film')}<span>View my recordings</span></button>`);
  view.addEventListener('click', async () => {
    close();
    try {
      const { openRecordPicker } = await import('./picker.js');
      openRecordPicker({ onStart: () => {}, canRecord: false, tab: 'files' });
    } catch (err) {
      toast(err?.message || String(err), 'bad');
    }
  });
  root.append(view);
}

export function buildRec(root, { close, signal }) {
  root.append(heading('h2', 'Recording'));
  const ex = h('<div class="explain"></div>');
  ex.append(explainRow('shield', 'Your screen and your sound', REC_EXPLAIN));
  root.append(ex);
  nativeRecorder().then((native) => {
    // another tab was shown, or the window went, while the host answered
    if (signal.aborted || !root.isConnected) return;
    if (native) nativeDefaults(root, close);
    else {
      root.append(hintEl(DESKTOP ? 'Recordings are saved to your Videos folder, in “vesk chat”.'
        : 'In a browser, recordings download when you stop.'));
    }
  });
}
