// The settings window in the browser: what each tab stores and applies, the devices it opens and
// releases, and what it says in a browser and in the desktop program.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';
import { axTree } from '../../helpers/ax-tree.mjs';
import { chosenTabHidden, tabsUnderClose } from './settings-fixture.mjs';

// Every camera and microphone the page opens is kept, so the test can see whether it was stopped;
// `hold` delays the next opening until the test lets it go.
const DEVICES = `{
  const md = navigator.mediaDevices;
  const gum = md.getUserMedia.bind(md);
  window.media = { tracks: [], asked: [], hold: null, release: null };
  md.getUserMedia = async (c) => {
    window.media.asked.push(JSON.parse(JSON.stringify(c)));
    if (window.media.hold) {
      const wait = window.media.hold;
      window.media.hold = null;
      await wait;
    }
    const s = await gum(c);
    window.media.tracks.push(...s.getTracks());
    return s;
  };
  window.media.holdNext = () => { window.media.hold = new Promise((r) => { window.media.release = r; }); };
  window.media.live = () => window.media.tracks.filter((t) => t.readyState === 'live').map((t) => t.kind);
}`;

const env = pageEnv();

async function open(t, { bridge, init } = {}) {
  const { page, errors } = await env.open(t, {
    context: { viewport: { width: 1100, height: 760 } }, init: init ? [DEVICES, init] : [DEVICES], bridge, fixture: true,
  });
  await page.evaluate(async () => {
    window.S = await import('/js/settings.js');
    window.UI = await import('/js/settings-ui.js');
  });
  return { page, errors };
}

// The window's arguments are whatever the test left in window.openArgs.
const show = (page, tab) =>
  page.evaluate((tb) => { window.closeSettings = window.UI.openSettings(window.openArgs || {}, tb); }, tab);
const stored = (page, key) => page.evaluate((k) => JSON.parse(localStorage.getItem('vesk.settings.v1') || '{}')[k], key);
const paneText = (page) => page.$eval('.pane', (el) => el.textContent.replace(/\s+/g, ' ').trim());
const toasts = (page) => page.$$eval('#toasts .toast', (els) => els.map((e) => [e.className, e.querySelector('.toast-text').textContent]));

// The close button takes the focus, not the tab: a screen reader names no dialog around a focused tab.
test('opening: the chosen tab is shown, the close button focused; without one, My profile', async (t) => {
  const { page, errors } = await open(t);
  await show(page, 'privacy');
  const state = await page.evaluate(() => ({
    focused: document.activeElement?.getAttribute('aria-label'),
    selected: [...document.querySelectorAll('.tab')].filter((b) => b.getAttribute('aria-selected') === 'true').map((b) => b.dataset.tab),
    head: document.querySelector('.pane h2').textContent,
    label: document.querySelector('.modal.settings').getAttribute('aria-label'),
  }));
  assert.deepEqual(state, { focused: 'Close settings', selected: ['privacy'], head: 'Privacy & safety', label: 'Settings' });
  // Tab from there reaches the chosen tab.
  await page.keyboard.press('Tab');
  assert.equal(await page.evaluate(() => document.activeElement?.dataset.tab), 'privacy');
  await page.evaluate(() => window.UI.openSettings());
  assert.equal(await page.$eval('.pane h2', (el) => el.textContent), 'My profile');
  assert.equal(await page.$$eval('.modal-wrap', (els) => els.length), 1, 'one modal at a time');
  await page.keyboard.press('Escape');
  assert.equal(await page.$('.modal-wrap'), null);
  assert.deepEqual(errors, []);
});

test('in a narrow window and at 400% zoom the chosen tab shows its label whole, and no tab goes under the close button, however it was chosen', async (t) => {
  const { page } = await open(t);
  const bad = [];
  const check = async (how) => {
    const hidden = await chosenTabHidden(page);
    const tab = await page.$eval('.tab[aria-selected="true"]', (el) => el.dataset.tab);
    if (hidden) bad.push(`${how} ${tab}: ${hidden}`);
    const under = await tabsUnderClose(page);
    if (under.length) bad.push(`${how} ${tab}: ${under} under the close button`);
  };
  const tabs = await page.evaluate(() => window.UI.TABS.map(([id]) => id));
  for (const [width, height] of [[420, 820], [320, 256], [320, 200]]) {
    await page.setViewportSize({ width, height });
    for (const tab of tabs) {
      await show(page, tab);
      await check(`${width}: opened on`);
    }
    // from the close button, which has the focus, to the chosen tab; then the arrows choose each in turn
    await page.keyboard.press('Tab');
    const walked = new Set();
    for (const key of ['ArrowRight', 'ArrowLeft']) {
      for (let i = 1; i < tabs.length; i++) {
        await page.keyboard.press(key);
        await check(`${width}: ${key} to`);
        walked.add(await page.$eval('.tab[aria-selected="true"]', (el) => el.dataset.tab));
      }
    }
    assert.equal(walked.size, tabs.length, `${width}: the arrows chose ${[...walked]}`);
    // a press on the part of the next tab that shows
    await show(page, tabs[0]);
    for (let i = 1; i < tabs.length; i++) {
      const next = await page.$eval(`.tab[data-tab="${tabs[i]}"]`, (el) => {
        const r = el.getBoundingClientRect();
        return [Math.min(r.left + 8, innerWidth - 60), r.top + r.height / 2];
      });
      await page.mouse.click(...next);
      await check(`${width}: pressed`);
    }
  }
  assert.deepEqual(bad, []);
});

test('display name: blanks revert, a long paste stores 32 units, marks are cleaned; each save tells the room', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(() => window.S.save({ name: 'Ann' }));
  await page.evaluate(() => { window.openArgs = { onProfile: () => { window.profiled = (window.profiled || 0) + 1; } }; });
  await show(page, 'profile');
  const input = '.profile-form input.input';
  await page.fill(input, '    ');
  await page.$eval(input, (el) => el.blur());
  assert.equal(await page.inputValue(input), 'Ann');
  assert.equal(await page.evaluate(() => window.S.settings.name), 'Ann');
  assert.equal(await page.evaluate(() => window.profiled ?? 0), 0);

  // a paste goes past the field's limit; the stored name is cut to 32
  const long = 'Bartholomew-Fitzgerald-Montgomery!'.padEnd(40, 'x');
  await page.$eval(input, (el, v) => {
    el.value = v;
    el.dispatchEvent(new Event('change'));
  }, long);
  assert.equal(await stored(page, 'name'), long.slice(0, 32));
  assert.equal(await page.$eval('.profile-preview .pcard-name', (el) => el.firstChild.textContent), long.slice(0, 32));

  await page.$eval(input, (el) => {
    el.value = ' Zo\u202ee ';
    el.dispatchEvent(new Event('change'));
  });
  assert.equal(await stored(page, 'name'), 'Zoe');
  assert.equal(await page.evaluate(() => window.profiled), 2);
  assert.deepEqual(errors, []);
});

test('an edit still in its field is saved however the tab ends, and the room hears of it once', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(() => window.S.save({ name: 'Ann', status: '', about: '' }));
  await page.evaluate(() => { window.openArgs = { onProfile: () => { window.profiled = (window.profiled || 0) + 1; } }; });
  const told = () => page.evaluate(() => window.profiled ?? 0);
  const name = '.profile-form input.input';
  const status = '.profile-form input[maxlength="64"]';
  const about = '.profile-form textarea';
  const ends = [
    ['Escape', name, 'Bea', 'name', () => page.keyboard.press('Escape')],
    ['a press beside the window', status, ' away ', 'status', () => page.mouse.click(3, 3)],
    ['another tab', about, 'Hi there', 'about', () => page.click('.tab[data-tab="look"]')],
    ['the close button', name, 'Cy', 'name', () => page.click('.modal-close')],
  ];
  // Chromium fires the field's change as the focus leaves it, before the tab ends; Firefox fires none
  // when the window goes with the focus in the field. Each end is tried both ways.
  await page.evaluate(() => {
    window.addEventListener('change', (e) => { if (window.noChange) e.stopImmediatePropagation(); }, true);
  });
  for (const noChange of [false, true]) {
    await page.evaluate((v) => { window.noChange = v; }, noChange);
    for (const [how, field, typed, key, end] of ends) {
      const what = `${how}${noChange ? ', with no change event' : ''}`;
      await show(page, 'profile');
      const before = await told();
      await page.fill(field, `${typed}${noChange ? '!' : ''}`); // the field keeps the focus: no change has fired yet
      await end();
      assert.equal(await stored(page, key), `${typed}${noChange ? '!' : ''}`.trim(), what);
      assert.equal(await told(), before + 1, `${what}: the room is told once`);
      await page.evaluate(() => window.closeSettings());
    }
  }
  await page.evaluate(() => { window.noChange = false; });
  // The router or a room's teardown takes the window away without closing it: the edit is kept too.
  await show(page, 'profile');
  await page.fill(name, 'Dee');
  await page.evaluate(() => document.querySelector('.modal-wrap').remove());
  await page.waitForFunction(() => window.S.settings.name === 'Dee');
  assert.deepEqual(errors, []);
});

test('an edit still in its field is saved when the page itself goes', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(() => window.S.save({ name: 'Ann', status: '', about: '' }));
  await show(page, 'profile');
  // Nothing but the page's going may save it: no change event on the way out, and the window stays open.
  await page.evaluate(() => window.addEventListener('change', (e) => e.stopImmediatePropagation(), true));
  await page.fill('.profile-form textarea', 'Typed, then the tab was closed');
  await page.fill('.profile-form input[maxlength="64"]', 'away');
  await page.reload();
  assert.equal(await stored(page, 'about'), 'Typed, then the tab was closed');
  assert.equal(await stored(page, 'status'), 'away');
  assert.deepEqual(errors, []);
});

test('profile: colour, status, about and picture are stored and shown in the card', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(() => window.S.save({ name: 'Ann', hue: 77 }));
  await show(page, 'profile');
  // The initials of the picture and of the card's preview are decoration: nothing reads "AN".
  assert.deepEqual((await axTree(page)).filter((n) => n.name === 'AN'), []);
  const marked = () => page.$$eval('.profile-form .swatch[aria-checked="true"]', (els) => els.map((e) => e.dataset.h));
  assert.deepEqual(await marked(), [], 'a hue outside the swatches marks none');
  await page.click('.profile-form .swatch[data-h="190"]');
  assert.deepEqual(await marked(), ['190']);
  assert.equal(await stored(page, 'hue'), 190);
  await page.click('.profile-form .swatch.auto');
  assert.equal(await stored(page, 'hue'), -1);
  assert.deepEqual(await marked(), ['-1']);

  await page.fill('.profile-form input[maxlength="64"]', '  on a \u0007break  ');
  await page.$eval('.profile-form input[maxlength="64"]', (el) => el.blur());
  await page.fill('.profile-form textarea', 'Plays the cello.');
  await page.$eval('.profile-form textarea', (el) => el.blur());
  assert.equal(await stored(page, 'status'), 'on a break');
  assert.equal(await stored(page, 'about'), 'Plays the cello.');
  const card = await page.$eval('.profile-preview', (el) => el.textContent);
  assert.match(card, /on a break/);
  assert.match(card, /Plays the cello\./);

  // not a picture: the message shows and nothing is stored; the same file can be picked again
  const file = '.pic-row input[type=file]';
  const text = { name: 'notes.txt', mimeType: 'text/plain', buffer: Buffer.from('hello') };
  await page.setInputFiles(file, text);
  await page.waitForFunction(() => document.querySelector('#toasts .toast.bad'));
  assert.equal(await page.inputValue(file), '');
  await page.setInputFiles(file, text);
  await page.waitForFunction(() => document.querySelectorAll('#toasts .toast.bad').length === 2);
  assert.deepEqual((await toasts(page)).map(([, m]) => m), ['Pick an image file.', 'Pick an image file.']);
  assert.equal(await stored(page, 'avatar'), '');
  assert.equal(await page.$eval('[data-rm]', (el) => el.hidden), true);

  // a real picture: stored, shown, removable
  const png = await page.evaluate(async () => {
    const c = document.createElement('canvas');
    c.width = 40;
    c.height = 30;
    c.getContext('2d').fillRect(0, 0, 40, 30);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    return [...new Uint8Array(await blob.arrayBuffer())];
  });
  await page.setInputFiles(file, { name: 'me.png', mimeType: 'image/png', buffer: Buffer.from(png) });
  await page.waitForFunction(() => window.S.settings.avatar.startsWith('data:image/jpeg'));
  assert.equal(await page.$eval('[data-rm]', (el) => el.hidden), false);
  assert.ok(await page.$('.pic-now .avatar.has-pic'));
  await page.click('[data-rm]');
  assert.equal(await stored(page, 'avatar'), '');
  assert.equal(await page.$eval('[data-rm]', (el) => el.hidden), true);
  assert.deepEqual(errors, []);
});

test('appearance: the light theme and an accent apply at once and survive a reload', async (t) => {
  const { page, errors } = await open(t);
  await show(page, 'look');
  await page.click('.segmented button:has-text("Light")');
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  await page.click('.swatch[data-a="teal"]');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#2bb8a6');
  await page.click('.toggle-row:has-text("Compact mode")');
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('compact')), true);
  assert.deepEqual(errors, []);
  // the page's own entry applies the stored look on the next load
  await page.goto(`${env.relay.url}/`);
  await page.waitForFunction(() => document.documentElement.dataset.theme === 'light');
  assert.equal(await page.evaluate(() => document.documentElement.style.getPropertyValue('--accent')), '#2bb8a6');
});

test('voice & video: the level moves with the fake microphone; leaving the tab releases every device', async (t) => {
  const { page, errors } = await open(t);
  await show(page, 'av');
  await page.click('.test-row button');
  await page.waitForFunction(() => Number(document.querySelector('.meter').style.getPropertyValue('--lvl')) > 0, null, { timeout: 5000 });
  assert.equal(await page.textContent('.test-row button'), 'Stop test');
  const asked = await page.evaluate(() => window.media.asked[0]);
  assert.deepEqual(asked, { audio: { noiseSuppression: true, echoCancellation: true, autoGainControl: true } });
  // once the microphone is open, devices have their names
  await page.waitForFunction(() => [...document.querySelectorAll('select.input')[0].options].length > 1);

  await page.click('[data-cam]');
  await page.waitForFunction(() => document.querySelector('.cam-box').classList.contains('live'));
  await page.waitForFunction(() => /\d+×\d+ · \d+ fps/.test(document.querySelector('.cam-off').textContent));
  assert.deepEqual((await page.evaluate(() => window.media.live())).sort(), ['audio', 'video']);

  await page.click('.tab[data-tab="perf"]');
  assert.deepEqual(await page.evaluate(() => window.media.live()), []);
  assert.deepEqual(errors, []);
});

test('devices opened late or under a window taken away without closing are stopped', async (t) => {
  const { page, errors } = await open(t);
  // the room's teardown removes the dialog directly
  await show(page, 'av');
  await page.click('.test-row button');
  await page.click('[data-cam]');
  await page.waitForFunction(() => window.media.live().length === 2);
  await page.evaluate(() => document.querySelector('.modal-wrap').remove());
  await page.waitForFunction(() => window.media.live().length === 0, null, { timeout: 2000 });

  // a camera that opens after the tab was left
  await show(page, 'av');
  await page.evaluate(() => window.media.holdNext());
  await page.click('[data-cam]');
  await page.click('.tab[data-tab="look"]');
  await page.evaluate(() => window.media.release());
  await page.waitForFunction(() => window.media.tracks.length === 3);
  await page.waitForFunction(() => window.media.live().length === 0, null, { timeout: 2000 });

  // a microphone that opens after the window closed, and one after a second press
  await show(page, 'av');
  await page.evaluate(() => window.media.holdNext());
  await page.click('.test-row button');
  await page.evaluate(() => window.closeSettings());
  await page.evaluate(() => window.media.release());
  await page.waitForFunction(() => window.media.tracks.length === 4);
  await show(page, 'av');
  await page.evaluate(() => window.media.holdNext());
  await page.click('.test-row button');
  await page.click('.test-row button');
  await page.evaluate(() => window.media.release());
  await page.waitForFunction(() => window.media.tracks.length === 5);
  await page.waitForFunction(() => window.media.live().length === 0, null, { timeout: 2000 });
  assert.equal(await page.textContent('.test-row button'), 'Test microphone');
  assert.deepEqual(errors, []);
});

test('the preview shows the call camera without owning it; device changes reach the call', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(async () => {
    const s = await navigator.mediaDevices.getUserMedia({ video: true });
    window.calls = [];
    window.voice = {
      local: { cam: s.getVideoTracks()[0] },
      restartMic: () => window.calls.push('mic'),
      restartCamera: async () => window.calls.push('cam'),
      setSpeaker: (id) => window.calls.push(`speaker:${id}`),
      retune: () => window.calls.push('retune'),
    };
  });
  await page.evaluate(() => { window.openArgs = { voice: window.voice }; });
  await show(page, 'av');
  await page.click('[data-cam]');
  await page.waitForFunction(() => document.querySelector('.cam-box').classList.contains('live'));
  assert.equal(await page.evaluate(() => window.media.asked.length), 1, 'no second opening of the camera');
  await page.click('.tab[data-tab="look"]');
  assert.equal(await page.evaluate(() => window.voice.local.cam.readyState), 'live');

  await page.click('.tab[data-tab="av"]');
  await page.click('.toggle-row:has-text("Noise suppression")');
  assert.equal(await stored(page, 'noiseSuppression'), false);
  const cams = await page.$$eval('select.input', (s) => [...s[2].options].map((o) => o.value));
  await page.selectOption('select.input >> nth=2', cams.at(-1));
  await page.waitForFunction(() => window.calls.includes('cam'));
  assert.equal(await stored(page, 'camId'), cams.at(-1));
  assert.deepEqual(await page.evaluate(() => window.calls), ['mic', 'cam']);
  assert.deepEqual(errors, []);
});

test('a preview opened while the call camera restarts is stopped when the restarted camera shows', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(async () => {
    const cam = async () => (await navigator.mediaDevices.getUserMedia({ video: true })).getVideoTracks()[0];
    window.voice = {
      local: { cam: await cam() },
      restartCamera: () => {
        window.voice.local.cam.stop();
        window.voice.local.cam = null;
        return new Promise((resolve) => {
          window.restarted = async () => { window.voice.local.cam = await cam(); resolve(); };
        });
      },
    };
    window.openArgs = { voice: window.voice };
  });
  await show(page, 'av');
  await page.click('[data-cam]');
  await page.waitForFunction(() => document.querySelector('.cam-box').classList.contains('live'));
  const cams = await page.$$eval('select.input', (s) => [...s[2].options].map((o) => o.value));
  await page.selectOption('select.input >> nth=2', cams.at(-1));
  await page.waitForFunction(() => !!window.restarted);
  // Meanwhile the user previews a camera of the window's own.
  await page.click('[data-cam]');
  await page.waitForFunction(() => window.media.tracks.length === 2 && document.querySelector('.cam-box').classList.contains('live'));
  await page.evaluate(() => window.restarted());
  await page.waitForFunction(() => document.querySelector('.cam-box video').srcObject?.getVideoTracks()[0] === window.voice.local.cam);
  const live = await page.evaluate(() => window.media.tracks.filter((tr) => tr.readyState === 'live').length);
  assert.equal(live, 1, 'only the call camera is on');
  assert.deepEqual(errors, []);
});

test('camera adjustments: sliders save and apply once to a shared track; reset clears only the saved values', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(async () => {
    const s = await navigator.mediaDevices.getUserMedia({ video: true });
    const track = s.getVideoTracks()[0];
    window.applied = [];
    track.getCapabilities = () => ({
      brightness: { min: 0, max: 100, step: 1 }, contrast: { min: 2, max: 2 }, zoom: { min: 1, max: 3 }, backgroundBlur: [false, true],
    });
    track.getSettings = () => ({ width: 640, height: 360, frameRate: 29.7, brightness: 40 });
    track.applyConstraints = async (c) => { window.applied.push(c); };
    window.voice = { local: { cam: track }, restartCamera: async () => {} };
    window.openArgs = { voice: window.voice };
  });
  await show(page, 'av');
  await page.click('[data-cam]');
  await page.waitForSelector('.cam-adjust .adj');
  const rows = await page.$$eval('.cam-adjust .adj', (els) => els.map((e) => {
    const r = e.querySelector('input');
    return [e.querySelector('span').textContent, r.min, r.max, r.step, r.value];
  }));
  assert.deepEqual(rows, [['Brightness', '0', '100', '1', '40'], ['Zoom', '1', '3', '0.02', '1']]);
  assert.equal(await page.textContent('.cam-off'), '640×360 · 30 fps');
  assert.equal(await page.$eval('.toggle-row:has-text("Blur my background") input', (b) => b.disabled), false);

  await page.$eval('.cam-adjust .adj input', (r) => {
    r.value = '70';
    r.dispatchEvent(new Event('input'));
  });
  assert.deepEqual(await stored(page, 'camAdjust'), { brightness: 70 });
  assert.deepEqual(await page.evaluate(() => window.applied), [{ advanced: [{ brightness: 70 }] }]);

  // blur goes to the previewed track and then to the call's, here the same one
  await page.click('.toggle-row:has-text("Blur my background")');
  await page.waitForFunction(() => window.applied.length === 3);
  assert.deepEqual(await page.evaluate(() => window.applied.slice(1)), [{ advanced: [{ backgroundBlur: true }] }, { advanced: [{ backgroundBlur: true }] }]);

  await page.click('.cam-adjust .link-btn');
  assert.deepEqual(await stored(page, 'camAdjust'), {});
  assert.equal(await page.$eval('.cam-adjust .adj input', (r) => r.value), '70');
  assert.equal(await page.evaluate(() => window.applied.length), 3, 'the running camera keeps its values');
  assert.deepEqual((await toasts(page)).map(([, m]) => m), ['Reset. Turn the camera off and on to apply.']);

  // a camera without any of it
  await page.click('[data-cam]');
  await page.evaluate(() => {
    window.voice.local.cam.getCapabilities = () => ({});
  });
  await page.click('[data-cam]');
  await page.waitForSelector('.cam-adjust .hint');
  assert.equal(await page.textContent('.cam-adjust'), 'This camera has no picture adjustments.');
  const blur = await page.$eval('.toggle-row:has-text("Blur my background")', (row) => [row.classList.contains('unsupported'), row.querySelector('input').disabled]);
  assert.deepEqual(blur, [true, true]);
  assert.deepEqual(errors, []);
});

// Two microphones, as the page lists them once it may.
const TWO_MICS = `{
  const devices = [
    { kind: 'audioinput', deviceId: 'mic-a', label: 'Desk mic', groupId: 'g1' },
    { kind: 'audioinput', deviceId: 'mic-b', label: 'Headset', groupId: 'g2' },
  ];
  navigator.mediaDevices.enumerateDevices = async () => devices.map((d) => ({ ...d, toJSON: () => d }));
}`;

test('a stored device that is gone shows "System default" and stays stored; one that is there is chosen', async (t) => {
  const { page } = await open(t, { init: TWO_MICS });
  const mic = async () => {
    await page.waitForFunction(() => document.querySelector('select.input').options.length === 3);
    return page.$eval('select.input', (s) => [...s.options].map((o) => `${o.selected ? '*' : ''}${o.textContent}`));
  };
  await page.evaluate(() => window.S.save({ micId: 'gone-device' }));
  await show(page, 'av');
  assert.deepEqual(await mic(), ['*System default', 'Desk mic', 'Headset']);
  assert.equal(await stored(page, 'micId'), 'gone-device');
  await page.evaluate(() => window.S.save({ micId: 'mic-b' }));
  await show(page, 'av');
  assert.deepEqual(await mic(), ['System default', 'Desk mic', '*Headset']);
});

// Devices the test can add to; the page lists whatever `window.devices` holds when it asks.
const SOME_DEVICES = `{
  window.devices = [
    { kind: 'audioinput', deviceId: 'mic-a', label: 'Desk mic', groupId: 'g1' },
    { kind: 'audiooutput', deviceId: 'spk-a', label: 'Desk speakers', groupId: 'g1' },
    { kind: 'videoinput', deviceId: 'cam-a', label: 'Front camera', groupId: 'g3' },
  ];
  navigator.mediaDevices.enumerateDevices = async () => window.devices.map((d) => ({ ...d, toJSON: () => d }));
}`;

test('a device list is built again only when its devices changed, so the others are not read out again', async (t) => {
  const { page } = await open(t, { init: SOME_DEVICES });
  await show(page, 'av');
  const selects = '.pane select.input';
  await page.waitForFunction((sel) => [...document.querySelectorAll(sel)].every((s) => s.options.length === 2), selects);
  // Each option as drawn now; a second camera comes, and the microphone test lists the devices again.
  await page.evaluate((sel) => {
    for (const s of document.querySelectorAll(sel)) for (const o of s.options) o.drawnFirst = true;
    window.devices.push({ kind: 'videoinput', deviceId: 'cam-b', label: 'Back camera', groupId: 'g4' });
  }, selects);
  await page.click('.test-row button');
  await page.waitForFunction((sel) => document.querySelectorAll(sel)[2].options.length === 3, selects);
  const kept = await page.$$eval(selects, (els) => els.map((s) => [...s.options].map((o) => `${o.drawnFirst ? 'kept' : 'new'} ${o.textContent}`)));
  assert.deepEqual(kept, [
    ['kept System default', 'kept Desk mic'],
    ['kept System default', 'kept Desk speakers'],
    ['new System default', 'new Front camera', 'new Back camera'],
  ]);
});

test('performance: a profile card stores its values; one quality select makes the mix custom', async (t) => {
  const { page, errors } = await open(t);
  await page.evaluate(() => {
    window.calls = [];
    window.voice = { retune: () => window.calls.push('retune'), restartCamera: async () => window.calls.push('cam') };
  });
  await page.evaluate(() => { window.openArgs = { voice: window.voice }; });
  await show(page, 'perf');
  await page.click('.profile-card[data-p="balanced"]');
  const values = await page.evaluate(() => ['profile', 'camRes', 'camFps', 'screenRes', 'screenFps', 'audioKbps']
    .map((k) => JSON.parse(localStorage.getItem('vesk.settings.v1'))[k]));
  assert.deepEqual(values, ['balanced', 540, 24, 1080, 15, 32]);
  const pressed = () => page.$$eval('.profile-card[aria-pressed="true"]', (els) => els.map((e) => e.dataset.p));
  assert.deepEqual(await pressed(), ['balanced']);
  assert.equal(await page.$eval('select.input', (s) => s.value), '540', 'the tab was drawn again');
  assert.deepEqual(await page.evaluate(() => window.calls), ['retune', 'cam']);

  const customText = await page.textContent('.profile-card[data-p="custom"]');
  await page.selectOption('select.input >> nth=3', '5');
  assert.deepEqual(await pressed(), ['custom']);
  assert.equal(await stored(page, 'screenFps'), 5);
  assert.equal(await stored(page, 'profile'), 'custom');
  assert.equal(await page.textContent('.profile-card[data-p="custom"]'), customText, 'custom card keeps its text');

  // a stored value off the list shows the first option and is not written back
  await page.evaluate(() => window.S.save({ camFps: 45 }));
  await page.click('.tab[data-tab="perf"]');
  assert.equal(await page.$$eval('select.input', (s) => s[1].value), '15');
  assert.equal(await stored(page, 'camFps'), 45);

  await page.click('.toggle-row:has-text("Interface sounds")');
  assert.equal(await stored(page, 'sounds'), false);
  await page.selectOption('select.input >> nth=5', 'vp9');
  assert.equal(await stored(page, 'codec'), 'vp9');
  assert.deepEqual((await toasts(page)).map(([, m]) => m), ['Applies to calls you join from now on.']);
  assert.deepEqual(errors, []);
});

test('privacy: forgetting recent rooms empties the list, remembering on or off', async (t) => {
  const { page, errors } = await open(t);
  for (const remember of [true, false]) {
    await page.evaluate((r) => {
      window.S.save({ rememberRooms: true });
      window.S.rememberRoom('abandon-ability-able-about', 'Cedar', '');
      window.S.save({ rememberRooms: r });
    }, remember);
    await show(page, 'privacy');
    await page.click('.pane .btn.danger-ghost');
    assert.deepEqual(await stored(page, 'recentRooms'), []);
  }
  assert.deepEqual((await toasts(page)).map(([, m]) => m), ['Recent rooms cleared.', 'Recent rooms cleared.']);
  await page.click('.toggle-row:has-text("Remember recent rooms")');
  assert.equal(await stored(page, 'rememberRooms'), true);
  assert.deepEqual(errors, []);
});

test('in a browser: no server section, recordings download, and capture is not promised away', async (t) => {
  const { page, errors } = await open(t);
  await show(page, 'profile');
  assert.equal(await page.$('.server-row'), null);
  await show(page, 'rec');
  await page.waitForFunction(() => /download/.test(document.querySelector('.pane').textContent));
  const rec = await paneText(page);
  assert.match(rec, /In a browser, recordings download when you stop\.$/);
  assert.doesNotMatch(rec, /can’t be captured/);
  await show(page, 'privacy');
  const privacy = await paneText(page);
  assert.match(privacy, /Browsers can’t hide this window from screen recorders/);
  assert.doesNotMatch(privacy, /is hidden from screen recorders/);
  assert.deepEqual(errors, []);
});

test('in the desktop program: the server, recording defaults and the recordings list', async (t) => {
  const { page, errors } = await open(t, { bridge: { rec_supported: true, media_list: [] } });
  await page.evaluate(() => window.S.save({ server: 'https://relay.example.org', recFps: 45 }));
  await page.evaluate(() => { window.openArgs = { server: 'http://127.0.0.1:9' }; });
  await show(page, 'profile');
  // "Server" heads its section as "My profile" heads the tab
  assert.deepEqual(await page.$$eval('.pane h2', (els) => els.map((e) => e.textContent)), ['My profile', 'Server']);
  assert.equal(await page.textContent('.server-addr'), 'http://127.0.0.1:9');
  await page.evaluate(() => { location.hash = '#abandon-ability-able-about'; });
  await page.click('.server-row button');
  assert.equal(await page.$('.modal-wrap'), null);
  assert.equal(await page.evaluate(() => location.hash), '');

  // the recording tab shown twice in quick succession draws its controls once
  await page.evaluate(() => {
    window.closeSettings = window.UI.openSettings({}, 'rec');
    document.querySelector('.tab[data-tab="rec"]').click();
  });
  await page.waitForSelector('.pane select');
  await page.waitForTimeout(100);
  assert.equal(await page.$$eval('.pane select', (s) => s.length), 1);
  assert.equal(await page.$eval('.pane select', (s) => s.value), '30');
  assert.equal(await stored(page, 'recFps'), 45);
  await page.selectOption('.pane select', '60');
  assert.equal(await stored(page, 'recFps'), 60);
  const rec = await paneText(page);
  assert.doesNotMatch(rec, /can’t be captured/);
  assert.match(rec, /when there is one/);

  await page.click('.pane .btn:has-text("View my recordings")');
  await page.waitForSelector('.modal.picker');
  assert.equal(await page.$('.modal.settings'), null);

  await show(page, 'privacy');
  assert.match(await paneText(page), /can capture the vesk chat window/);
  assert.deepEqual(errors, []);
});

test('switching away from Recording before the host answers leaves the other tab without its controls', async (t) => {
  // The host holds its first answer until the test lets it go; later questions are answered at once.
  const { page, errors } = await open(t, {
    bridge: {
      rec_supported: (args, ctx) => {
        ctx.state.asked = (ctx.state.asked || 0) + 1;
        if (ctx.state.asked > 1) return true;
        return new Promise((resolve) => { globalThis.answerRec = resolve; });
      },
    },
  });
  await show(page, 'rec');
  await page.waitForFunction(() => typeof globalThis.answerRec === 'function');
  await page.click('.tab[data-tab="privacy"]');
  // Once a second question has its answer, the held one has been taken too (answers come in order).
  await page.evaluate(async () => {
    globalThis.answerRec(true);
    await (await import('/js/native.js')).nativeRecorder();
  });
  assert.equal(await page.$eval('.tab[aria-selected="true"]', (b) => b.dataset.tab), 'privacy');
  assert.doesNotMatch(await paneText(page), /Defaults|View my recordings/);
  // The recording tab itself shows them.
  await page.click('.tab[data-tab="rec"]');
  await page.waitForSelector('.pane select');
  assert.match(await paneText(page), /View my recordings/);
  assert.deepEqual(errors, []);
});
