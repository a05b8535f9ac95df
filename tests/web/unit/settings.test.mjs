import { test } from 'node:test';
import assert from 'node:assert/strict';

const KEY = 'vesk.settings.v1';

function fakeStorage(text, { failRead = false, failWrite = false } = {}) {
  const map = new Map(text === undefined ? [] : [[KEY, text]]);
  return {
    writes: 0,
    getItem(k) {
      if (failRead) throw new Error('storage unavailable');
      return map.has(k) ? map.get(k) : null;
    },
    setItem(k, v) {
      if (failWrite) throw new Error('QuotaExceededError');
      this.writes++;
      map.set(k, String(v));
    },
    stored: () => map.get(KEY),
  };
}

// Every call loads a fresh copy of the module over its own storage.
let seq = 0;
async function fresh(text, opts) {
  const store = fakeStorage(text, opts);
  globalThis.localStorage = store;
  const mod = await import(`../../../web/js/settings.js?fresh=${++seq}`);
  return { ...mod, store };
}

const SAVER = { camRes: 360, camFps: 15, screenRes: 720, screenFps: 10, audioKbps: 24 };
const active = (s) => ({
  camRes: s.camRes, camFps: s.camFps, screenRes: s.screenRes, screenFps: s.screenFps, audioKbps: s.audioKbps,
});

test('nothing stored gives the defaults, saver active, and nothing is written at load', async () => {
  for (const text of [undefined, '']) {
    const { settings, DEFAULTS, store } = await fresh(text);
    assert.deepEqual(settings, { ...DEFAULTS });
    assert.equal(settings.profile, 'saver');
    assert.deepEqual(active(settings), SAVER);
    assert.equal(store.writes, 0);
  }
});

test('the defaults are in the stored order', async () => {
  const { DEFAULTS } = await fresh();
  assert.deepEqual(Object.keys(DEFAULTS), [
    'name', 'server', 'avatar', 'hue', 'status', 'about', 'profile', 'camRes', 'camFps', 'screenRes',
    'screenFps', 'audioKbps', 'custom', 'codec', 'micId', 'speakerId', 'camId', 'noiseSuppression',
    'echoCancellation', 'autoGain', 'mirrorCam', 'camBlur', 'camAdjust', 'screenAudio', 'recFps',
    'recSystemAudio', 'recMic', 'pauseHiddenVideo', 'speakingRings', 'sounds', 'reduceMotion', 'compact',
    'theme', 'accent', 'rememberRooms', 'recentRooms', 'volumes',
  ]);
  assert.deepEqual(DEFAULTS.custom, { camRes: 1080, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64 });
});

test('loading stored text', async (t) => {
  const cases = [
    ['only a name', { name: 'Ann' }, (s, D) => assert.deepEqual(s, { ...D, name: 'Ann' })],
    ['a partial custom keeps the other custom defaults', { custom: { camRes: 720 } },
      (s) => assert.deepEqual(s.custom, { camRes: 720, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64 })],
    ['JSON null', null, (s, D) => assert.deepEqual(s, { ...D })],
    ['a list', [1, 2], (s, D) => assert.deepEqual(s, { ...D })],
    ['a number', 42, (s, D) => assert.deepEqual(s, { ...D })],
    ['a text', 'hello', (s, D) => assert.deepEqual(s, { ...D })],
    ['values of the wrong type fall back to their defaults',
      { name: 5, sounds: 'yes', hue: '200', recentRooms: 'x', volumes: [0.5], custom: 'big', camAdjust: null, theme: 'light' },
      (s, D) => assert.deepEqual(s, { ...D, theme: 'light' })],
    ['a custom value of the wrong type', { custom: { camRes: '720', camFps: 60 } },
      (s) => assert.deepEqual(s.custom, { camRes: 1080, camFps: 60, screenRes: 1440, screenFps: 30, audioKbps: 64 })],
    ['remembered rooms that cannot be read are dropped',
      { recentRooms: [null, 5, 'abc', [], { name: 'no ref' }, { ref: 'a-b-c-d', name: 'A' }, { secret: 'S'.repeat(22) }] },
      (s) => assert.deepEqual(s.recentRooms, [{ ref: 'a-b-c-d', name: 'A' }, { secret: 'S'.repeat(22) }])],
    ['volumes keep finite numbers from 0 to 1 only',
      { volumes: { Ann: 0.5, Bob: 2, Cy: '0.3', Di: 0, Ed: -0.1, Fay: null } },
      (s) => assert.deepEqual(s.volumes, { Ann: 0.5, Di: 0 })],
  ];
  for (const [name, stored, check] of cases) {
    await t.test(name, async () => {
      const { settings, DEFAULTS } = await fresh(JSON.stringify(stored));
      check(settings, DEFAULTS);
    });
  }
});

test('malformed text or unreadable storage gives the defaults; the first save replaces the text', async () => {
  const bad = await fresh('{"name": "Ann",');
  assert.deepEqual(bad.settings, { ...bad.DEFAULTS });
  bad.save({ name: 'Bo' });
  assert.equal(JSON.parse(bad.store.stored()).name, 'Bo');

  const locked = await fresh('{"name":"Ann"}', { failRead: true });
  assert.deepEqual(locked.settings, { ...locked.DEFAULTS });
});

test('an unknown stored key survives load and save, after the known keys', async () => {
  const { settings, save, store, DEFAULTS } = await fresh(JSON.stringify({ later: { x: [1] }, name: 'Ann' }));
  assert.deepEqual(settings.later, { x: [1] });
  save({ status: 'away' });
  const written = JSON.parse(store.stored());
  assert.deepEqual(Object.keys(written), [...Object.keys(DEFAULTS), 'later']);
  assert.deepEqual(written.later, { x: [1] });
  assert.equal(written.status, 'away');
  assert.equal(written.name, 'Ann');
});

test('a stored "__proto__" key is kept as data and does not reach the prototype', async () => {
  const { settings } = await fresh('{"__proto__": {"sounds": false}, "volumes": {"__proto__": 0.25}}');
  assert.equal(Object.getPrototypeOf(settings), Object.prototype);
  assert.equal(settings.sounds, true);
  assert.deepEqual(Object.getOwnPropertyDescriptor(settings.volumes, '__proto__').value, 0.25);
});

test('save replaces whole values and a failing write is ignored', async () => {
  const { settings, save, store } = await fresh(JSON.stringify({ camAdjust: { zoom: 2, contrast: 1 } }));
  save({ camAdjust: { zoom: 3 } });
  assert.deepEqual(settings.camAdjust, { zoom: 3 });
  assert.deepEqual(JSON.parse(store.stored()).camAdjust, { zoom: 3 });

  const full = await fresh(undefined, { failWrite: true });
  assert.doesNotThrow(() => full.save({ name: 'Ann' }));
  assert.equal(full.settings.name, 'Ann');
});

test('stored volumes are read by own name only, and only when they are valid', async () => {
  const { storedVolume, save } = await fresh('{"volumes": {"Ann": 0, "Bo": 0.4, "__proto__": 0.7}}');
  const cases = [
    ['Ann', 0], ['Bo', 0.4], ['__proto__', 0.7], ['Nobody', 1], ['constructor', 1], ['toString', 1],
    ['hasOwnProperty', 1], ['valueOf', 1], [undefined, 1],
  ];
  for (const [name, want] of cases) assert.equal(storedVolume(name), want, String(name));
  // Values saved at run time are checked at read time as well.
  save({ volumes: { Cy: 1.5, Di: Number.NaN, Ed: '0.5', Fay: 1 } });
  assert.deepEqual(['Cy', 'Di', 'Ed', 'Fay'].map(storedVolume), [1, 1, 1, 1]);
  save({ volumes: null });
  assert.equal(storedVolume('Ann'), 1);
});

test('performance profiles never lose the custom values', async () => {
  const { settings, applyProfile, store } = await fresh(JSON.stringify({ custom: { camRes: 900 } }));
  applyProfile('balanced');
  assert.equal(settings.profile, 'balanced');
  assert.deepEqual(active(settings), { camRes: 540, camFps: 24, screenRes: 1080, screenFps: 15, audioKbps: 32 });
  applyProfile('custom');
  assert.equal(settings.profile, 'custom');
  assert.deepEqual(active(settings), { camRes: 900, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64 });
  const writes = store.writes;
  for (const name of ['turbo', '__proto__', undefined]) applyProfile(name);
  assert.equal(store.writes, writes);
  assert.equal(settings.profile, 'custom');
});

test('setQuality rebuilds custom from the active values', async () => {
  const cases = [
    ['saver', 'camFps', 30, { camRes: 360, camFps: 30, screenRes: 720, screenFps: 10, audioKbps: 24 }],
    ['balanced', 'audioKbps', 48, { camRes: 540, camFps: 24, screenRes: 1080, screenFps: 15, audioKbps: 48 }],
  ];
  for (const [profile, key, value, want] of cases) {
    const { settings, applyProfile, setQuality, DEFAULTS } = await fresh();
    applyProfile(profile);
    setQuality(key, value);
    assert.equal(settings.profile, 'custom');
    assert.deepEqual(settings.custom, want);
    assert.deepEqual(active(settings), want);
    assert.deepEqual(DEFAULTS.custom, { camRes: 1080, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64 });
  }
});

test('remembered rooms', async (t) => {
  await t.test('nothing is remembered while remembering is off', async () => {
    const { settings, rememberRoom, store } = await fresh(JSON.stringify({ rememberRooms: false }));
    rememberRoom('a', 'A', 'https://r.example');
    assert.deepEqual(settings.recentRooms, []);
    assert.equal(store.writes, 0);
  });

  await t.test('twelve at most, newest first; a room remembered again moves to the front', async () => {
    const { settings, rememberRoom } = await fresh();
    for (let i = 1; i <= 13; i++) rememberRoom(`r${i}`, `Room ${i}`, 'https://a.example');
    assert.deepEqual(settings.recentRooms.map((e) => e.ref), Array.from({ length: 12 }, (_, i) => `r${13 - i}`));
    rememberRoom('r5', 'Renamed', 'http://b.local:8080');
    const first = settings.recentRooms[0];
    assert.deepEqual(Object.keys(first), ['ref', 'name', 'server', 'at']);
    assert.deepEqual([first.ref, first.name, first.server], ['r5', 'Renamed', 'http://b.local:8080']);
    assert.ok(Math.abs(first.at - Date.now()) < 1000);
    assert.equal(settings.recentRooms.filter((e) => e.ref === 'r5').length, 1);
    assert.equal(settings.recentRooms.length, 12);
  });

  await t.test('an older entry holding the reference in `secret` is replaced', async () => {
    const secret = 'AbCdEfGhIjKlMnOpQrStUv';
    const { settings, rememberRoom, refOf } = await fresh(
      JSON.stringify({ recentRooms: [{ secret, name: 'Old', server: 'https://a.example', at: 1 }, { ref: 'x', name: 'X', server: '', at: 2 }] }),
    );
    assert.equal(refOf(settings.recentRooms[0]), secret);
    rememberRoom(secret, 'New', 'https://a.example');
    assert.deepEqual(settings.recentRooms.map((e) => [e.ref, e.secret, e.name]), [[secret, undefined, 'New'], ['x', undefined, 'X']]);
  });

  await t.test('rename keeps place and time; forget one or all', async () => {
    const stored = { rememberRooms: false, recentRooms: [
      { ref: 'a', name: 'A', server: 's', at: 10 }, { secret: 'b', name: 'B', server: 's', at: 20, pinned: true },
      { ref: 'c', name: 'C', server: 's', at: 30 },
    ] };
    const { settings, renameRoom, forgetRoom, forgetRooms, store } = await fresh(JSON.stringify(stored));
    renameRoom('b', 'Bee');
    assert.deepEqual(settings.recentRooms[1], { secret: 'b', name: 'Bee', server: 's', at: 20, pinned: true });
    assert.deepEqual(settings.recentRooms.map((e) => e.name), ['A', 'Bee', 'C']);
    forgetRoom('a');
    assert.deepEqual(settings.recentRooms.map((e) => e.name), ['Bee', 'C']);
    forgetRooms();
    assert.deepEqual(JSON.parse(store.stored()).recentRooms, []);
  });
});

test('refOf reads either form', async () => {
  const { refOf } = await fresh();
  const cases = [
    [{ ref: 'a-b', secret: 'x' }, 'a-b'], [{ ref: '', secret: 'x' }, 'x'], [{ secret: 'x' }, 'x'],
    [{}, ''], [null, ''], [{ ref: 7 }, ''],
  ];
  for (const [entry, want] of cases) assert.equal(refOf(entry), want, JSON.stringify(entry));
});
