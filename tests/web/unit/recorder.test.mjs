import { test } from 'node:test';
import assert from 'node:assert/strict';
import { stamp, pickType, errText, freeName, TYPES } from '../../../web/js/recorder.js';

const TYPES_SUPPORTED = TYPES.map(([type]) => type);

test('stamp writes the local date and time with leading zeros', () => {
  const cases = [
    [new Date(2026, 0, 2, 3, 4, 5), '2026-01-02 03-04-05'],
    [new Date(2026, 11, 31, 23, 59, 59), '2026-12-31 23-59-59'],
  ];
  for (const [date, text] of cases) assert.equal(stamp(date), text);
  assert.match(stamp(), /^\d{4}-\d{2}-\d{2} \d{2}-\d{2}-\d{2}$/);
});

test('a recording takes a name that no file or earlier recording has', () => {
  const when = '2026-01-02 03-04-05';
  const cases = [
    [[], 'vesk chat 2026-01-02 03-04-05.webm'],
    [['vesk chat 2026-01-02 03-04-04.webm', 'vesk chat 2026-01-02 03-04-05.mp4'], 'vesk chat 2026-01-02 03-04-05.webm'],
    [['vesk chat 2026-01-02 03-04-05.webm'], 'vesk chat 2026-01-02 03-04-05 (2).webm'],
    [['VESK CHAT 2026-01-02 03-04-05.WEBM', 'vesk chat 2026-01-02 03-04-05 (2).webm'], 'vesk chat 2026-01-02 03-04-05 (3).webm'],
    // A gap is filled: the name is free again once its file was deleted.
    [['vesk chat 2026-01-02 03-04-05.webm', 'vesk chat 2026-01-02 03-04-05 (3).webm'], 'vesk chat 2026-01-02 03-04-05 (2).webm'],
  ];
  for (const [taken, name] of cases) assert.equal(freeName(when, 'webm', new Set(taken)), name, taken.join(', '));
  // Every such name passes the media library's rule for videos.
  assert.match(freeName(when, 'webm', ['vesk chat 2026-01-02 03-04-05.webm']), /^[A-Za-z0-9 ()._-]{1,120}$/);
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
