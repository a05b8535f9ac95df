// The settings window: six tabs, no OK or Cancel. Every control writes its setting the moment it
// changes and applies what it can at once, to the page and to a running call.
import { settings, save, applyProfile, setQuality, forgetRooms } from './settings.js';
import { pictureFromFile, profileCard, cleanDisplayText, MAX_STATUS, MAX_ABOUT, myLook } from './profile.js';
import { h, esc, avatar, applyTheme, applyMotion, applyDensity, toast, modal, hueOf, ACCENTS, icon } from './ui.js';
import { DESKTOP } from './endpoint.js';
import { nativeRecorder } from './native.js';
import { cameraConstraints, applyCamAdjust, CAM_ADJUST, trackCapabilities, trackSettings, savedCamAdjust } from './voice.js';
import { cleanName } from './zove.js';

export const TABS = Object.freeze([
  ['profile', 'My profile', 'user'],
  ['look', 'Appearance', 'palette'],
  ['av', 'Voice & video', 'mic'],
  ['perf', 'Performance', 'signal'],
  ['rec', 'Recording', 'record'],
  ['privacy', 'Privacy & safety', 'shield'],
]);

export const HUES = Object.freeze([262, 222, 190, 158, 96, 38, 8, 330, 290]);

export const MAX_NAME = 32;

const ADJUST_LABELS = {
  brightness: 'Brightness',
  contrast: 'Contrast',
  saturation: 'Saturation',
  sharpness: 'Sharpness',
  exposureCompensation: 'Exposure',
  zoom: 'Zoom',
};

const DEVICE_WORDS = { audioinput: 'Microphone', audiooutput: 'Speaker', videoinput: 'Camera' };

const PROFILE_CARDS = [
  ['saver', 'Battery saver', () => 'Lowest CPU and data. 360p camera, 720p screen at 10 fps.'],
  ['balanced', 'Balanced', () => '540p camera, 1080p screen at 15 fps.'],
  ['quality', 'Quality', () => '720p camera, 1080p screen at 30 fps, rich audio.'],
  ['custom', 'Custom', (c) => `Your own mix, up to 1440p and 60 fps. Now: ${c.camRes}p camera, ${c.screenRes}p screen at ${c.screenFps} fps.`],
];

// No window of this program can be hidden from screen capture here, and a graphics card may have
// no video encoder, so these texts say what holds on every machine.
const REC_EXPLAIN = 'Recordings contain your screen, your microphone and your computer’s sound. Other people’s voices '
  + 'from vesk chat are always left out. Screen recorders and clipping apps can capture the vesk chat window, '
  + 'so what it shows on a recorded screen is recorded too.';
const REC_FPS_HINT = 'Recording uses your graphics card’s video encoder when there is one, so even 60 fps is light on '
  + 'the CPU; without one the CPU encodes, and 30 fps costs less.';
const CAPTURE_ROW = DESKTOP
  ? ['Visible to screen capture', 'Screen recorders, clipping tools and screen shares can capture the vesk chat window '
    + 'on this system, so keep it off what you record or share. The built-in recorder never records other people’s voices.']
  : ['Visible to screen capture', 'Browsers can’t hide this window from screen recorders and clipping tools, so keep it '
    + 'off what you record or share.'];

/** Display name as typed, trimmed and cut to 32 code units, then cleaned; '' when nothing is left. */
export function displayName(text) {
  const typed = String(text ?? '').trim().slice(0, MAX_NAME);
  // a name of only control or direction marks would show as nothing at all
  if (!typed.replace(/[\p{Cc}\p{Cf}]/gu, '').trim()) return '';
  return cleanName(typed);
}

/**
 * Options of a device select: "System default" first, then the devices of that kind with an id,
 * labelled by the device or by the kind's word and their number among the listed ones.
 */
export function deviceOptions(devices, kind) {
  const out = [['', 'System default']];
  let n = 0;
  for (const d of Array.isArray(devices) ? devices : []) {
    if (!d || d.kind !== kind || !d.deviceId || d.deviceId === 'default') continue;
    n += 1;
    out.push([d.deviceId, d.label || `${DEVICE_WORDS[kind]} ${n}`]);
  }
  return out;
}

/** The meter's fill for a block of samples: the peak times 1.6, at most 1, three decimals. */
export function meterLevel(samples) {
  let peak = 0;
  for (const s of samples) {
    const a = Math.abs(s);
    if (a > peak) peak = a;
  }
  return Math.min(1, peak * 1.6).toFixed(3);
}

/** The adjustment rows a camera allows: name, label, min, max, step. */
export function adjustRanges(caps) {
  const c = caps && typeof caps === 'object' ? caps : {};
  const rows = [];
  for (const name of CAM_ADJUST) {
    const r = c[name];
    if (!r || typeof r.min !== 'number' || !(r.max > r.min)) continue;
    const step = typeof r.step === 'number' && r.step > 0 ? r.step : (r.max - r.min) / 100;
    rows.push({ name, label: ADJUST_LABELS[name], min: r.min, max: r.max, step });
  }
  return rows;
}

// ---- control builders ----

function field(label, hint, control) {
  const tag = ['INPUT', 'SELECT', 'TEXTAREA'].includes(control.tagName) ? 'label' : 'div';
  const el = document.createElement(tag);
  el.className = 'field';
  const l = document.createElement('span');
  l.className = 'field-label';
  l.textContent = label;
  el.append(l, control);
  if (hint) {
    const hEl = document.createElement('span');
    hEl.className = 'field-hint';
    hEl.textContent = hint;
    el.append(hEl);
  }
  return el;
}

function pair(a, b) {
  const el = document.createElement('div');
  el.className = 'pair';
  el.append(a, b);
  return el;
}

function setOptions(sel, options, value) {
  sel.replaceChildren(...options.map(([v, label]) => {
    const o = document.createElement('option');
    o.value = String(v);
    o.textContent = label;
    return o;
  }));
  const values = options.map(([v]) => String(v));
  sel.value = values.includes(String(value)) ? String(value) : (values[0] ?? '');
}

function select(options, value) {
  const sel = document.createElement('select');
  sel.className = 'input';
  setOptions(sel, options, value);
  return sel;
}

function toggle(label, hint, key, onChange) {
  const row = h(`<label class="toggle-row"><span class="toggle-text"><span class="field-label"></span></span>
    <input type="checkbox" class="switch" role="switch"></label>`);
  row.querySelector('.field-label').textContent = label;
  if (hint) {
    const hEl = document.createElement('span');
    hEl.className = 'field-hint';
    hEl.textContent = hint;
    row.querySelector('.toggle-text').append(hEl);
  }
  const box = row.querySelector('input');
  box.checked = !!settings[key];
  box.addEventListener('change', () => {
    save({ [key]: box.checked });
    onChange?.(box.checked);
  });
  return row;
}

function segmented(options, value, onChange) {
  const el = h('<div class="segmented" role="radiogroup"></div>');
  for (const [v, label] of options) {
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', v === value ? 'true' : 'false');
    b.dataset.v = v;
    b.textContent = label;
    el.append(b);
  }
  el.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || !el.contains(b)) return;
    for (const o of el.children) o.setAttribute('aria-checked', o === b ? 'true' : 'false');
    onChange(b.dataset.v);
  });
  return el;
}

const heading = (tag, text) => {
  const el = document.createElement(tag);
  el.textContent = text;
  return el;
};

const hintEl = (text, cls = 'hint') => {
  const p = document.createElement('p');
  p.className = cls;
  p.textContent = text;
  return p;
};

function explainRow(iconName, title, text) {
  const row = h(`<div class="explain-row">${icon(iconName)}<div><strong></strong> <span></span></div></div>`);
  row.querySelector('strong').textContent = title;
  row.querySelector('span').textContent = text;
  return row;
}

const stopTracks = (stream) => {
  for (const t of stream?.getTracks?.() || []) t.stop();
};

const quiet = (fn) => {
  try {
    Promise.resolve(fn?.()).catch(() => {});
  } catch {
    // the call may be gone; nothing to apply to
  }
};

// ---- the window ----

/** Opens the settings window on a tab and returns its close operation. */
export function openSettings({ voice, onProfile, server } = {}, tab = 'profile') {
  let cleanup = null;
  let shown = 0;
  let ended = false;

  const end = () => {
    if (ended) return;
    ended = true;
    observer?.disconnect();
    runCleanup();
  };
  const { wrap, box, close } = modal('settings', 'Settings', end);

  box.innerHTML = `<div class="tabs" role="tablist">
      <div class="tabs-title">Settings</div>
      ${TABS.map(([id, label, ic]) => `<button type="button" class="tab" role="tab" data-tab="${esc(id)}"
        aria-selected="false">${icon(ic)}<span>${esc(label)}</span></button>`).join('')}
      <div class="grow"></div>
      <div class="tabs-foot">vesk chat · end-to-end encrypted</div>
    </div>
    <div class="pane"></div>
    <button type="button" class="icon-btn modal-close" aria-label="Close settings">${icon('close')}</button>`;
  const pane = box.querySelector('.pane');
  const alive = () => !ended && wrap.isConnected;

  // The router and a room's teardown take the window off the page without closing it; the devices
  // it opened must not outlive it.
  let observer = null;
  if (typeof MutationObserver === 'function') {
    observer = new MutationObserver(() => {
      if (!wrap.isConnected) end();
    });
    observer.observe(document.body, { childList: true });
  }

  function runCleanup() {
    const fn = cleanup;
    cleanup = null;
    if (fn) fn();
  }

  const profileChanged = (redraw) => {
    redraw?.();
    onProfile?.();
  };

  function show(id) {
    runCleanup();
    shown += 1;
    const which = TABS.some(([t]) => t === id) ? id : 'profile';
    for (const b of box.querySelectorAll('.tab')) b.setAttribute('aria-selected', b.dataset.tab === which ? 'true' : 'false');
    pane.replaceChildren();
    BUILD[which](pane, shown);
    pane.scrollTop = 0;
    return which;
  }

  // -- My profile --
  function buildProfile(root) {
    root.append(heading('h2', 'My profile'));
    const grid = h('<div class="profile-grid"><div class="profile-form"></div><div class="profile-preview"></div></div>');
    const form = grid.querySelector('.profile-form');
    const preview = grid.querySelector('.profile-preview');
    const redrawPreview = () => {
      preview.replaceChildren(profileCard({
        name: settings.name || 'You', self: true, status: settings.status, about: settings.about, look: myLook(),
      }));
    };

    const name = h('<input class="input" maxlength="32" autocomplete="nickname" placeholder="Your name">');
    name.value = settings.name;
    name.addEventListener('change', () => {
      const clean = displayName(name.value);
      if (!clean) {
        name.value = settings.name;
        return;
      }
      save({ name: clean });
      profileChanged(redrawPreview);
    });
    form.append(field('Display name', 'Shown to everyone in your rooms.', name));

    const picRow = h(`<div class="pic-row"><span class="pic-now"></span>
      <label class="btn sm">${icon('image')}<span>Upload picture</span><input type="file" accept="image/*" hidden></label>
      <button type="button" class="icon-btn danger" data-rm title="Remove picture" aria-label="Remove picture">${icon('trash')}</button>
    </div>`);
    const redrawPic = () => {
      picRow.querySelector('.pic-now').replaceChildren(avatar(settings.name || '?', 'lg', myLook()));
      picRow.querySelector('[data-rm]').hidden = !settings.avatar;
    };
    redrawPic();
    const file = picRow.querySelector('input[type=file]');
    file.addEventListener('change', async () => {
      const f = file.files?.[0];
      if (!f) return;
      try {
        const url = await pictureFromFile(f);
        save({ avatar: url });
        redrawPic();
        profileChanged(redrawPreview);
      } catch (err) {
        toast(err?.message || String(err), 'bad');
      } finally {
        file.value = '';
      }
    });
    picRow.querySelector('[data-rm]').addEventListener('click', () => {
      save({ avatar: '' });
      redrawPic();
      profileChanged(redrawPreview);
    });
    form.append(field('Picture', 'A small copy is shared with people in your rooms, encrypted.', picRow));

    const sw = h('<div class="swatches" role="radiogroup" aria-label="Profile colour"></div>');
    const auto = h(`<button type="button" class="swatch auto" role="radio" data-h="-1" title="Pick one for me">${icon('user')}</button>`);
    auto.style.setProperty('--h', String(hueOf(settings.name)));
    sw.append(auto);
    for (const hue of HUES) {
      const b = h(`<button type="button" class="swatch" role="radio" data-h="${hue}" aria-label="Colour"></button>`);
      b.style.setProperty('--h', String(hue));
      sw.append(b);
    }
    const markHue = () => {
      for (const b of sw.children) b.setAttribute('aria-checked', Number(b.dataset.h) === settings.hue ? 'true' : 'false');
    };
    markHue();
    sw.addEventListener('click', (e) => {
      const b = e.target.closest('.swatch');
      if (!b) return;
      save({ hue: Number(b.dataset.h) });
      markHue();
      redrawPic();
      profileChanged(redrawPreview);
    });
    form.append(field('Colour', '', sw));

    const status = h(`<input class="input" maxlength="${MAX_STATUS}" placeholder="e.g. 🎮 playing Minecraft">`);
    status.value = settings.status;
    status.addEventListener('change', () => {
      save({ status: cleanDisplayText(status.value, MAX_STATUS) });
      profileChanged(redrawPreview);
    });
    form.append(field('Status', 'Everyone in your rooms sees it next to your name.', status));

    const about = h(`<textarea class="input area" maxlength="${MAX_ABOUT}" rows="3" placeholder="A line or two about you"></textarea>`);
    about.value = settings.about;
    about.addEventListener('change', () => {
      save({ about: cleanDisplayText(about.value, MAX_ABOUT) });
      profileChanged(redrawPreview);
    });
    form.append(field('About me', '', about));
    redrawPreview();
    root.append(grid);

    if (DESKTOP) {
      root.append(heading('h3', 'Server'));
      const row = h('<div class="server-row"><code class="server-addr"></code><button type="button" class="btn sm">Change server</button></div>');
      row.querySelector('.server-addr').textContent = server || settings.server || 'Not set';
      row.querySelector('button').addEventListener('click', () => {
        close();
        location.hash = '';
      });
      root.append(row, hintEl('The server only relays encrypted data. It can’t read your messages or join your calls.'));
    }
  }

  // -- Appearance --
  function buildLook(root) {
    root.append(heading('h2', 'Appearance'));
    root.append(field('Theme', '', segmented([['dark', 'Dark'], ['light', 'Light'], ['system', 'System']], settings.theme, (v) => {
      save({ theme: v });
      applyTheme(v, settings.accent);
    })));
    const sw = h('<div class="swatches" role="radiogroup" aria-label="Accent colour"></div>');
    for (const [name, [colour]] of Object.entries(ACCENTS)) {
      const b = h(`<button type="button" class="swatch" role="radio" data-a="${esc(name)}" title="${esc(name)}" aria-label="${esc(name)}"></button>`);
      b.style.setProperty('--c', colour);
      sw.append(b);
    }
    const mark = () => {
      for (const b of sw.children) b.setAttribute('aria-checked', b.dataset.a === settings.accent ? 'true' : 'false');
    };
    mark();
    sw.addEventListener('click', (e) => {
      const b = e.target.closest('.swatch');
      if (!b) return;
      save({ accent: b.dataset.a });
      applyTheme(settings.theme, b.dataset.a);
      mark();
    });
    root.append(field('Accent colour', 'Buttons and highlights.', sw));
    root.append(toggle('Compact mode', 'Tighter spacing to fit more messages on screen.', 'compact', applyDensity));
    root.append(toggle('Reduce motion', 'Turn off transitions and animations.', 'reduceMotion', applyMotion));
  }

  // -- Voice & video --
  function buildAv(root) {
    let test = null; // { token, stream?, ctx?, raf? }
    let preview = null; // { token, track?, owned }
    let token = 0;
    let tabAlive = true;

    const mic = select([['', 'System default']], '');
    const speaker = select([['', 'System default']], '');
    const cam = select([['', 'System default']], '');
    if (typeof HTMLMediaElement === 'undefined' || !('setSinkId' in HTMLMediaElement.prototype)) speaker.disabled = true;

    async function fillDevices() {
      let list = [];
      try {
        list = await navigator.mediaDevices.enumerateDevices();
      } catch {
        list = [];
      }
      if (!tabAlive) return;
      setOptions(mic, deviceOptions(list, 'audioinput'), settings.micId);
      setOptions(speaker, deviceOptions(list, 'audiooutput'), settings.speakerId);
      setOptions(cam, deviceOptions(list, 'videoinput'), settings.camId);
    }

    root.append(heading('h2', 'Voice & video'), heading('h3', 'Microphone'));
    root.append(field('Input device', '', mic));
    const testRow = h(`<div class="row test-row"><button type="button" class="btn">${icon('wave')}<span>Test microphone</span></button>
      <div class="meter"><div class="meter-fill"></div></div></div>`);
    const testBtn = testRow.querySelector('button');
    const meter = testRow.querySelector('.meter');
    root.append(testRow);

    function stopTest() {
      const t = test;
      test = null;
      if (!t) return;
      t.dead = true;
      if (t.raf) cancelAnimationFrame(t.raf);
      stopTracks(t.stream);
      quiet(() => t.ctx?.close());
      meter.style.setProperty('--lvl', '0');
      testBtn.querySelector('span').textContent = 'Test microphone';
    }

    async function startTest() {
      const t = { token: ++token };
      test = t;
      const audio = {
        noiseSuppression: !!settings.noiseSuppression,
        echoCancellation: !!settings.echoCancellation,
        autoGainControl: !!settings.autoGain,
      };
      if (settings.micId) audio.deviceId = { ideal: settings.micId };
      let stream;
      try {
        stream = await navigator.mediaDevices.getUserMedia({ audio });
      } catch {
        if (test === t) test = null;
        if (tabAlive && !t.dead) toast('Microphone access was blocked.', 'bad');
        return;
      }
      // stopped, restarted or left while the microphone was opening
      if (t.dead || test !== t || !tabAlive) {
        stopTracks(stream);
        return;
      }
      t.stream = stream;
      fillDevices();
      try {
        const ctx = new AudioContext();
        t.ctx = ctx;
        const analyser = ctx.createAnalyser();
        analyser.fftSize = 512;
        ctx.createMediaStreamSource(stream).connect(analyser);
        const buf = new Float32Array(512);
        const frame = () => {
          if (t.dead) return;
          analyser.getFloatTimeDomainData(buf);
          meter.style.setProperty('--lvl', meterLevel(buf));
          t.raf = requestAnimationFrame(frame);
        };
        t.raf = requestAnimationFrame(frame);
      } catch {
        // no audio processing here: the test runs without a level
      }
      testBtn.querySelector('span').textContent = 'Stop test';
    }

    testBtn.addEventListener('click', () => {
      if (test) stopTest();
      else startTest();
    });

    const restartMic = () => {
      quiet(() => voice?.restartMic());
      if (test) {
        stopTest();
        startTest();
      }
    };
    mic.addEventListener('change', () => {
      save({ micId: mic.value });
      restartMic();
    });
    root.append(toggle('Noise suppression', 'Filters keyboard clicks, fans and hum.', 'noiseSuppression', restartMic));
    root.append(toggle('Echo cancellation', 'Stops others hearing themselves through your speakers.', 'echoCancellation', restartMic));
    root.append(toggle('Automatic gain', 'Keeps your volume steady.', 'autoGain', restartMic));

    root.append(heading('h3', 'Speaker'), field('Output device', 'Where voices play.', speaker));
    speaker.addEventListener('change', () => {
      save({ speakerId: speaker.value });
      try {
        voice?.setSpeaker(speaker.value);
      } catch {
        // no call to move
      }
    });

    root.append(heading('h3', 'Camera'), field('Camera', '', cam));
    const camBox = h(`<div class="cam-box"><div class="cam-preview"><video playsinline autoplay muted></video>
        <span class="cam-off">${icon('videoOff')}<span>Camera preview</span></span></div>
      <div class="cam-side"><button type="button" class="btn sm" data-cam>${icon('video')}<span>Preview camera</span></button>
        <div class="cam-adjust"></div></div></div>`);
    const video = camBox.querySelector('video');
    video.muted = true;
    const camBtn = camBox.querySelector('[data-cam]');
    const offText = camBox.querySelector('.cam-off > span');
    const adjustBox = camBox.querySelector('.cam-adjust');
    root.append(camBox);
    root.append(toggle('Mirror my camera', 'Only changes how you see yourself. Others always see you the right way round.', 'mirrorCam',
      (on) => camBox.classList.toggle('mirror', on)));
    const blurRow = toggle('Blur my background',
      'Uses the background blur that your camera or system offers, when there is one, so it costs nothing extra.', 'camBlur',
      async (on) => {
        const tracks = [preview?.track, voice?.local?.cam].filter(Boolean);
        for (const t of tracks) {
          try {
            await t.applyConstraints({ advanced: [{ backgroundBlur: on }] });
          } catch {
            // a camera without blur keeps its picture
          }
        }
      });
    const blurBox = blurRow.querySelector('input');
    root.append(blurRow);

    function showSize(track) {
      const s = trackSettings(track);
      if (s.width) offText.textContent = `${s.width}×${s.height} · ${Math.round(s.frameRate || 0)} fps`;
    }

    function drawAdjust(track) {
      const caps = trackCapabilities(track);
      const now = trackSettings(track);
      const saved = savedCamAdjust();
      const rows = adjustRanges(caps);
      adjustBox.replaceChildren();
      for (const r of rows) {
        const row = h('<label class="adj"><span></span><input type="range"></label>');
        row.querySelector('span').textContent = r.label;
        const range = row.querySelector('input');
        range.min = String(r.min);
        range.max = String(r.max);
        range.step = String(r.step);
        const value = typeof now[r.name] === 'number' ? now[r.name] : typeof saved[r.name] === 'number' ? saved[r.name] : r.min;
        range.value = String(value);
        range.addEventListener('input', () => {
          const v = Number(range.value);
          save({ camAdjust: { ...savedCamAdjust(), [r.name]: v } });
          const targets = new Set([preview?.track, voice?.local?.cam].filter(Boolean));
          for (const t of targets) quiet(() => t.applyConstraints({ advanced: [{ [r.name]: v }] }));
        });
        adjustBox.append(row);
      }
      if (rows.length) {
        const reset = h('<button type="button" class="link-btn">Reset adjustments</button>');
        reset.addEventListener('click', () => {
          save({ camAdjust: {} });
          toast('Reset. Turn the camera off and on to apply.');
        });
        adjustBox.append(reset);
      } else {
        adjustBox.append(hintEl('This camera has no picture adjustments.', 'hint flush'));
      }
      const blur = 'backgroundBlur' in caps;
      blurBox.disabled = !blur;
      blurRow.classList.toggle('unsupported', !blur);
    }

    function stopPreview() {
      const p = preview;
      preview = null;
      if (!p) return;
      p.dead = true;
      if (p.owned) p.track?.stop();
      video.srcObject = null;
      camBox.classList.remove('live');
      camBtn.querySelector('span').textContent = 'Preview camera';
      adjustBox.replaceChildren();
    }

    async function startPreview() {
      const p = { token: ++token, owned: false, track: null };
      preview = p;
      let track = voice?.local?.cam ?? null;
      if (!track) {
        let stream;
        try {
          stream = await navigator.mediaDevices.getUserMedia({ video: cameraConstraints() });
        } catch (err) {
          if (preview === p) preview = null;
          if (tabAlive && !p.dead) toast(err?.message ? `Couldn't open the camera: ${err.message}` : "Couldn't open the camera", 'bad');
          return;
        }
        track = stream.getVideoTracks()[0] || null;
        for (const t of stream.getTracks()) if (t !== track) t.stop();
        if (p.dead || preview !== p || !tabAlive) {
          track?.stop();
          return;
        }
        if (!track) {
          preview = null;
          toast("Couldn't open the camera", 'bad');
          return;
        }
        p.owned = true;
        p.track = track;
        await applyCamAdjust(track);
        if (p.dead || preview !== p || !tabAlive) {
          if (!p.dead) track.stop();
          return;
        }
      } else {
        p.track = track;
      }
      video.srcObject = new MediaStream([track]);
      Promise.resolve(video.play?.()).catch(() => {});
      camBox.classList.add('live');
      camBox.classList.toggle('mirror', !!settings.mirrorCam);
      camBtn.querySelector('span').textContent = 'Stop preview';
      showSize(track);
      video.addEventListener('loadedmetadata', () => {
        if (preview === p) showSize(track);
      }, { once: true });
      drawAdjust(track);
      fillDevices();
    }

    camBtn.addEventListener('click', () => {
      if (preview) stopPreview();
      else startPreview();
    });
    cam.addEventListener('change', async () => {
      save({ camId: cam.value });
      const was = !!preview;
      stopPreview();
      try {
        await voice?.restartCamera();
      } catch {
        // the call keeps the camera it had
      }
      if (was && tabAlive) startPreview();
    });

    root.append(heading('h3', 'Screen sharing'));
    root.append(toggle('Share sound with my screen',
      'Sends your computer’s sound in stereo where vesk chat can keep the call itself out of it, so nobody hears an echo.',
      'screenAudio'));
    root.append(h(`<p class="hint">Shortcuts: <kbd>Ctrl</kbd> <kbd>Shift</kbd> <kbd>M</kbd> mute · <kbd>Ctrl</kbd> <kbd>Shift</kbd>
      <kbd>D</kbd> deafen · <kbd>Ctrl</kbd> <kbd>Shift</kbd> <kbd>E</kbd> camera.</p>`));

    fillDevices();
    cleanup = () => {
      tabAlive = false;
      stopTest();
      stopPreview();
    };
  }

  // -- Performance --
  function buildPerf(root) {
    root.append(heading('h2', 'Performance'));
    const lead = hintEl('vesk chat sits near 0% CPU while you chat. Video is handed to your graphics card when it can encode '
      + 'video, so calls stay light on the CPU. These settings cap what calls cost.', 'lead');
    root.append(lead);
    const cards = h('<div class="profiles"></div>');
    const custom = settings.custom && typeof settings.custom === 'object' ? settings.custom : {};
    for (const [id, name, desc] of PROFILE_CARDS) {
      const b = h(`<button type="button" class="profile-card" data-p="${id}"><strong></strong><span></span></button>`);
      b.querySelector('strong').textContent = name;
      b.querySelector('span').textContent = desc(custom);
      b.setAttribute('aria-pressed', settings.profile === id ? 'true' : 'false');
      cards.append(b);
    }
    cards.addEventListener('click', (e) => {
      const b = e.target.closest('.profile-card');
      if (!b) return;
      applyProfile(b.dataset.p);
      show('perf');
      quiet(() => voice?.retune());
      quiet(() => voice?.restartCamera());
    });
    root.append(cards);

    const quality = (label, hint, key, values, unit, extra) => {
      const sel = select(values.map((v) => [v, unit(v)]), settings[key]);
      sel.addEventListener('change', () => {
        setQuality(key, Number(sel.value));
        for (const c of cards.children) c.setAttribute('aria-pressed', c.dataset.p === 'custom' ? 'true' : 'false');
        quiet(() => voice?.retune());
        extra?.();
      });
      return field(label, hint, sel);
    };
    const p = (v) => `${v}p`;
    const fps = (v) => `${v} fps`;
    const camAgain = () => quiet(() => voice?.restartCamera());
    root.append(heading('h3', 'Camera'), pair(
      quality('Resolution', '', 'camRes', [360, 540, 720, 1080, 1440], p, camAgain),
      quality('Frame rate', '', 'camFps', [15, 24, 30, 60], fps, camAgain),
    ));
    root.append(heading('h3', 'Screen share'), pair(
      quality('Resolution', 'Applies next time you share.', 'screenRes', [720, 1080, 1440], p),
      quality('Frame rate', 'Low is fine for slides and code; 60 for games.', 'screenFps', [5, 10, 15, 30, 60], fps),
    ));
    root.append(heading('h3', 'Audio'),
      quality('Voice bitrate', 'Silence costs nothing, whatever this is set to.', 'audioKbps', [24, 32, 48, 64], (v) => `${v} kbps`));

    root.append(heading('h3', 'Video engine'));
    const codec = select([
      ['auto', 'Automatic (H.264, on your graphics card when it can)'],
      ['vp8', 'VP8 (most compatible, uses CPU)'],
      ['vp9', 'VP9 (sharpest text, uses CPU)'],
      ['av1', 'AV1 (newest graphics cards)'],
    ], settings.codec);
    codec.addEventListener('change', () => {
      save({ codec: codec.value });
      toast('Applies to calls you join from now on.');
    });
    root.append(field('Codec',
      'Automatic lets your graphics card do the work when it can. Everyone in a call must support the codec, or it falls back.', codec));

    root.append(heading('h3', 'Efficiency'));
    root.append(toggle('Pause video when hidden', 'Asks others to stop sending video while this window is hidden or the call view is closed.',
      'pauseHiddenVideo', () => document.dispatchEvent(new Event('visibilitychange'))));
    root.append(toggle('Speaking indicators', 'Light up whoever is talking. Turn off to save a little more CPU.', 'speakingRings'));
    root.append(toggle('Interface sounds', 'Short cues for joins, leaves and mute.', 'sounds'));
  }

  // -- Recording --
  function buildRec(root, mine) {
    root.append(heading('h2', 'Recording'));
    const ex = h('<div class="explain"></div>');
    ex.append(explainRow('shield', 'Your screen and your sound', REC_EXPLAIN));
    root.append(ex);
    nativeRecorder().then((native) => {
      if (mine !== shown || !alive()) return;
      if (!native) {
        root.append(hintEl(DESKTOP ? 'Recordings are saved to your Videos folder, in “vesk chat”.'
          : 'In a browser, recordings download when you stop.'));
        return;
      }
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
    });
  }

  // -- Privacy & safety --
  function buildPrivacy(root) {
    root.append(heading('h2', 'Privacy & safety'));
    const ex = h('<div class="explain"></div>');
    ex.append(
      explainRow('lock', 'End-to-end encrypted', 'Every message, name and call setup is sealed with AES-256-GCM using a key made '
        + 'from your room code. The code never leaves your devices, so the server only relays scrambled bytes it can’t read.'),
      explainRow('eyeOff', CAPTURE_ROW[0], CAPTURE_ROW[1]),
      explainRow('shield', 'Peer-to-peer calls', 'Voice, video and screen share go directly between you over DTLS-SRTP. The keys '
        + 'travel inside the encrypted channel, so the server can’t listen in.'),
      explainRow('clock', 'Nothing stored', 'No accounts, no message history on the server, no logs. When everyone leaves, the '
        + 'room is gone. Disappearing messages vanish sooner, for everyone.'),
    );
    root.append(ex, heading('h3', 'On this device'));
    root.append(toggle('Remember recent rooms', 'Keeps room codes on this device for one-click rejoining.', 'rememberRooms'));
    const forget = h(`<button type="button" class="btn danger-ghost">${icon('trash')}<span>Forget recent rooms</span></button>`);
    forget.addEventListener('click', () => {
      forgetRooms();
      toast('Recent rooms cleared.');
    });
    root.append(forget);
    root.append(hintEl('Good to know: in a peer-to-peer call, the people you talk to can see your IP address, as with any direct '
      + 'connection. And no app can stop someone pointing a phone at their screen.'));
  }

  const BUILD = { profile: buildProfile, look: buildLook, av: buildAv, perf: buildPerf, rec: buildRec, privacy: buildPrivacy };

  box.querySelector('.tabs').addEventListener('click', (e) => {
    const b = e.target.closest('.tab');
    if (b) show(b.dataset.tab);
  });
  box.querySelector('.modal-close').addEventListener('click', () => close());

  const first = show(tab);
  box.querySelector(`.tab[data-tab="${first}"]`)?.focus();
  return close;
}
