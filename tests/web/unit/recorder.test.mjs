import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stamp, pickType, errText, TYPES } from '../../../web/js/recorder.js';

const TYPES_SUPPORTED = TYPES.map(([type]) => type);

test('stamp writes the local date and time with leading zeros', () => {
  const cases = [
    [new Date(2026, 0, 2, 3, 4, 5), '2026-01-02 03-04-05'],
    [new Date(2026, 11, 31, 23, 59, 59), '2026-12-31 23-59-59'],
  ];
  for (const [date, text] of cases) assert.equal(stamp(date), text);
  assert.match(stamp(), /^\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}$/);
});

test('the recording type is the first one supported, else the platform choice as webm', () => {
  const cases = [
    [['video/mp4;codecs=avc1.64001f,mp4a.40.2', 'video/webm'], 'video/mp4;codecs=avc1.64001f,mp4a.40.2', 'mp4'],
    [['video/webm', 'video/mp4;codecs=avc1,opus'], 'video/mp4;codecs=avc1,opus', 'mp4'],
    [['video/webm;codecs=vp8,opus', 'video/webm;codecs=h264,opus'], 'video/webm;codecs=h264,opus', 'webm'],
    [['video/webm'], 'video/webm', 'webm'],
    [[], '', 'webm'],
  ];
  for (const [supported, mimeType, ext] of cases) {
    assert.deepEqual(pickType((t) => supported.includes(t)), { mimeType, ext }, supported.join(' '));
  }
  // Written as it goes (the desktop program), a recording is webm: MP4 would come in one piece at the stop.
  const all = TYPES_SUPPORTED;
  assert.deepEqual(pickType((t) => all.includes(t), true), { mimeType: 'video/webm;codecs=h264,opus', ext: 'webm' });
  assert.deepEqual(pickType((t) => t.startsWith('video/mp4'), true), { mimeType: '', ext: 'webm' });
  // A platform whose check throws supports nothing.
  assert.deepEqual(pickType(() => { throw new Error('no'); }), { mimeType: '', ext: 'webm' });
});

test('rejections become notice texts', () => {
  assert.equal(errText('Not recording.'), 'Not recording.');
  assert.equal(errText(new Error('gone')), 'gone');
  assert.equal(errText(null), 'null');
});
