// The settings window's pure rules: the display name, device lists, the level meter, camera ranges.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { displayName } from '../../../web/js/settings-profile.js';
import { deviceOptions } from '../../../web/js/av-devices.js';
import { meterLevel } from '../../../web/js/mic-test.js';
import { adjustRanges } from '../../../web/js/cam-adjust.js';

test('displayName trims, keeps 32 code units and cleans; nothing visible gives the empty text', () => {
  const cases = [
    ['  Ann  ', 'Ann'],
    ['x'.repeat(40), 'x'.repeat(32)],
    ['   ', ''],
    ['', ''],
    ['\u202e\u200f\u0007', ''],
    ['An\u202en', 'Ann'],
    ['Zoë 🎮', 'Zoë 🎮'],
    // the cut comes before the cleaning: 32 units as typed, then the marks go
    [`${'a'.repeat(31)}\u200eb`, 'a'.repeat(31)],
    [null, ''],
  ];
  for (const [typed, want] of cases) assert.equal(displayName(typed), want, JSON.stringify(typed));
});

test('deviceOptions: default first, then devices of the kind with an id, unnamed ones numbered', () => {
  const devices = [
    { kind: 'audioinput', deviceId: 'default', label: 'Default' },
    { kind: 'audioinput', deviceId: '', label: '' },
    { kind: 'audioinput', deviceId: 'm1', label: '' },
    { kind: 'videoinput', deviceId: 'c1', label: 'Front' },
    { kind: 'audioinput', deviceId: 'm2', label: 'Headset' },
    { kind: 'audioinput', deviceId: 'm3', label: '' },
    { kind: 'audiooutput', deviceId: 's1', label: '' },
  ];
  assert.deepEqual(deviceOptions(devices, 'audioinput'),
    [['', 'System default'], ['m1', 'Microphone 1'], ['m2', 'Headset'], ['m3', 'Microphone 3']]);
  assert.deepEqual(deviceOptions(devices, 'audiooutput'), [['', 'System default'], ['s1', 'Speaker 1']]);
  assert.deepEqual(deviceOptions(devices, 'videoinput'), [['', 'System default'], ['c1', 'Front']]);
  assert.deepEqual(deviceOptions(null, 'videoinput'), [['', 'System default']]);
});

test('meterLevel is the peak times 1.6, capped at 1, with three decimals', () => {
  assert.equal(meterLevel(new Float32Array(512)), '0.000');
  assert.equal(meterLevel(Float32Array.from([0.1, -0.25, 0.2])), '0.400');
  assert.equal(meterLevel([0.9]), '1.000');
});

test('adjustRanges keeps numeric ranges that can move, in a fixed order, with a step', () => {
  const rows = adjustRanges({
    zoom: { min: 1, max: 4, step: 0.5 },
    brightness: { min: 0, max: 200 },
    contrast: { min: 5, max: 5 },
    saturation: { min: '0', max: 10 },
    sharpness: {},
    backgroundBlur: [true, false],
  });
  assert.deepEqual(rows.map((r) => [r.name, r.label, r.min, r.max, r.step]),
    [['brightness', 'Brightness', 0, 200, 2], ['zoom', 'Zoom', 1, 4, 0.5]]);
  assert.deepEqual(adjustRanges(undefined), []);
});
