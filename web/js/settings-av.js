// The settings window's Voice & video tab: device lists, the microphone test, the camera preview
// with its adjustments and blur switch, and the switches for processing and screen sound. Its parts
// share the tab's signal: when the tab ends they stop, and every device they opened is released.
import { save } from './settings.js';
import { h } from './ui.js';
import { field, toggle, heading, quiet } from './settings-controls.js';
import { deviceLists } from './av-devices.js';
import { micTest } from './mic-test.js';
import { cameraPreview } from './cam-preview.js';
import { adjustments, blurSwitch } from './cam-adjust.js';

const SHORTCUTS = `<p class="hint">Shortcuts: <kbd>Ctrl</kbd> <kbd>Shift</kbd> <kbd>M</kbd> mute · <kbd>Ctrl</kbd> <kbd>Shift</kbd>
      <kbd>D</kbd> deafen · <kbd>Ctrl</kbd> <kbd>Shift</kbd> <kbd>E</kbd> camera.</p>`;

function microphone(root, voice, devices, signal) {
  root.append(heading('h2', 'Voice & video'), heading('h3', 'Microphone'));
  root.append(field('Input device', '', devices.mic));
  const test = micTest(signal, devices.fill);
  root.append(test.el);
  const restartMic = () => {
    quiet(() => voice?.restartMic());
    test.restart();
  };
  devices.mic.addEventListener('change', () => {
    save({ micId: devices.mic.value });
    restartMic();
  });
  root.append(toggle('Noise suppression', 'Filters keyboard clicks, fans and hum.', 'noiseSuppression', restartMic));
  root.append(toggle('Echo cancellation', 'Stops others hearing themselves through your speakers.', 'echoCancellation', restartMic));
  root.append(toggle('Automatic gain', 'Keeps your volume steady.', 'autoGain', restartMic));
}

function speaker(root, voice, devices) {
  root.append(heading('h3', 'Speaker'), field('Output device', 'Where voices play.', devices.speaker));
  devices.speaker.addEventListener('change', () => {
    save({ speakerId: devices.speaker.value });
    try {
      voice?.setSpeaker(devices.speaker.value);
    } catch {
      // no call to move
    }
  });
}

function camera(root, voice, devices, signal) {
  root.append(heading('h3', 'Camera'), field('Camera', '', devices.cam));
  // the parts call each other only after all three exist
  const previewed = () => preview.track();
  const blur = blurSwitch(voice, previewed);
  const preview = cameraPreview(signal, voice, {
    onStart: (track) => {
      adjust.draw(track);
      blur.allow(track);
      devices.fill();
    },
    onStop: () => adjust.clear(),
  });
  const adjust = adjustments(preview.adjustBox, voice, previewed);
  root.append(preview.el);
  root.append(toggle('Mirror my camera', 'Only changes how you see yourself. Others always see you the right way round.', 'mirrorCam',
    (on) => preview.el.classList.toggle('mirror', on)));
  root.append(blur.row);

  devices.cam.addEventListener('change', async () => {
    save({ camId: devices.cam.value });
    const was = preview.running();
    preview.stop();
    try {
      await voice?.restartCamera();
    } catch {
      // the call keeps the camera it had
    }
    if (was) preview.start();
  });
}

export function buildAv(root, { voice, signal }) {
  const devices = deviceLists(signal);
  microphone(root, voice, devices, signal);
  speaker(root, voice, devices);
  camera(root, voice, devices, signal);
  root.append(heading('h3', 'Screen sharing'));
  root.append(toggle('Share sound with my screen',
    'Sends your computer’s sound in stereo where vesk chat can keep the call itself out of it, so nobody hears an echo.',
    'screenAudio'));
  root.append(h(SHORTCUTS));
  devices.fill();
}
