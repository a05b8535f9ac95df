import { test } from 'node:test';
import assert from 'node:assert/strict';
import { sourceMeta, fileCount, fpsPreset } from '../../../web/js/picker.js';

test('a source detail line leaves out what is unknown', () => {
  const cases = [
    [{ app: 'xterm', width: 800, height: 600 }, 'xterm · 800×600'],
    [{ app: '', width: 1920, height: 1080 }, '1920×1080'],
    [{ app: 'gedit', width: 0, height: 600 }, 'gedit'],
    [{ app: '', width: 0, height: 0 }, ''],
  ];
  for (const [src, text] of cases) assert.equal(sourceMeta(src), text);
});

test('file counts and frame-rate presets', () => {
  assert.deepEqual([0, 1, 2, 31].map(fileCount), ['', '1 file', '2 files', '31 files']);
  // A stored rate the list does not offer chooses none.
  assert.deepEqual([30, 60, 24, 0, '60', undefined].map(fpsPreset), ['30', '60', '', '', '', '']);
});
