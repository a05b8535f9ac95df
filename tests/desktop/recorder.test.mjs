// The native recorder in the real program: the self-test from the command line, and a recording made
// through the page's bridge with another program's sound but not the page's own.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, existsSync, statSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, runDesktop, invoke, freshHome, until } from '../helpers/desktop.mjs';
import {
  probe, duration, samples, heardSecs, heardShare, pageAndAnotherProgramPlay, startRecording, recordFor, within,
  seekInChromium, descendants,
} from '../helpers/recording.mjs';

const scratch = () => mkdtempSync(path.join(process.env.VESK_SCRATCH || os.tmpdir(), 'rec-'));
const reportLines = (dir) => readFileSync(path.join(dir, 'report.txt'), 'utf8').split('\n').filter(Boolean);

const children = [];
after(() => { for (const c of children) c.kill('SIGKILL'); });
// Each test ends with a message: above the sum of its own waits' limits, below the suite's.
const limit = { timeout: 480_000 };

/** Chromium plays the file and seeks in it, near its start and near its end. */
async function assertSeeks(file, dir) {
  const length = duration(file);
  const played = await seekInChromium(file, [1, length - 1, 0.5], dir);
  assert.ok(Math.abs(played.duration - length) < 0.1, `chromium reads ${played.duration} s, ffprobe ${length} s`);
  for (const s of played.seeks) {
    assert.ok(Math.abs(s.at - s.to) < 0.05 && s.picture, `a seek to ${s.to} s: ${JSON.stringify(s)}`);
  }
}

test('the self-test runs from the command line without a window', limit, async () => {
  const dir = scratch();
  const video = await runDesktop(['--self-test-recorder', dir, 'video']);
  assert.equal(video.code, 0, video.stderr);
  const sources = await runDesktop(['--self-test-recorder', dir, 'sources']);
  assert.equal(sources.code, 0);
  const lines = reportLines(dir);
  assert.deepEqual(lines.slice(0, 5).map((l) => l.replace(/sources=\d+ screens=\d+ thumbs=\d+/, 'S')), [
    '[video] start, capture supported=true', '[video] S', '[video] capture started',
    '[video] after 3s: encoder=true error=None system sound ok=None', '[video] finishing']);
  const bytes = Number(/^\[video\] recorded secs=\d+ bytes=(\d+)$/.exec(lines[5])?.[1]);
  const file = path.join(dir, 'self-test-video.mp4');
  assert.equal(bytes, statSync(file).size);
  assert.equal(probe(file, 'v:0', 'codec_name'), 'h264');
  assert.deepEqual(lines.slice(6), ['[video] done', '[sources] start, capture supported=true',
    lines[8], '[sources] done']);

  const blind = scratch();
  const noDisplay = await runDesktop(['--self-test-recorder', blind, 'video'], { env: { DISPLAY: '' } });
  assert.equal(noDisplay.code, 0);
  assert.deepEqual(reportLines(blind).slice(-1), ['[video] no screen to record']);
  assert.equal(existsSync(path.join(blind, 'self-test-video.mp4')), false);
});

test('a recording from the page has other programs\' sound but not the page\'s own', limit, async () => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  try {
    children.push(await pageAndAnotherProgramPlay(app.page, dirs.root));

    const sources = (await invoke(app.page, 'rec_sources', {})).ok;
    assert.ok(Array.isArray(sources), JSON.stringify(sources));
    assert.equal(sources[0].title, 'Screen 1');
    assert.ok(!sources.some((s) => s.kind === 'window' && s.title === 'vesk chat'), 'our own window is listed');
    const started = await invoke(app.page, 'rec_start', { args: { id: sources[0].id, fps: 30, systemAudio: true, mic: false } });
    assert.match(started.ok?.name ?? '', /^vesk chat \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \(\d+\))?\.mp4$/, JSON.stringify(started));
    const status = await recordFor(app.page, 4);
    assert.equal(status.name, started.ok.name);
    assert.equal(status.system_sound, true);
    const again = await invoke(app.page, 'rec_start', { args: { id: sources[0].id, fps: 30, systemAudio: false, mic: false } });
    assert.deepEqual(again, { err: 'Already recording.', type: 'string' });
    const done = (await invoke(app.page, 'rec_stop', {})).ok;
    assert.equal(done.name, started.ok.name);
    assert.equal(done.path, path.join(dirs.home, 'Videos', 'vesk chat', done.name));
    assert.equal(done.size, statSync(done.path).size);
    assert.equal(probe(done.path, 'v:0', 'codec_name'), 'h264');
    const sound = samples(done.path);
    assert.ok(heardShare(sound, 440) >= 0.9, 'another program\'s sound is missing or patchy');
    assert.equal(heardSecs(sound, 1000, 0.02), 0, 'the page\'s own sound was recorded');
    await assertSeeks(done.path, dirs.root);
    assert.deepEqual(await invoke(app.page, 'rec_stop', {}), { err: 'Not recording.', type: 'string' });
  } finally {
    await app.stop();
  }
});

test('closing the program, or a signal that ends it, while it records leaves a whole file', limit, async () => {
  for (const end of ['close', 'SIGTERM', 'SIGINT', 'SIGHUP']) {
    const dirs = freshHome();
    const app = await startDesktop({ dirs });
    const name = await startRecording(app.page, { systemAudio: false, mic: true });
    await recordFor(app.page, 2);
    if (end === 'close') {
      await app.stop();
    } else {
      app.proc.kill(end);
      await within(app.exited, `the program to end on ${end}`);
    }
    const file = path.join(dirs.home, 'Videos', 'vesk chat', name);
    assert.equal(probe(file, 'v:0', 'codec_name'), 'h264', end);
    assert.equal(probe(file, 'a:0', 'codec_name'), 'aac', end);
    assert.ok(duration(file) > 1.9, `${end}: ${duration(file)} s`);
  }
});

test('a program killed mid-recording leaves a file that plays and seeks up to its last moments', limit, async (t) => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  const name = await startRecording(app.page, { systemAudio: true, mic: true });
  // The recording had lasted less than 4 s at the last poll that saw fewer, and at least 4 s after.
  let before = Date.now();
  await until(async () => {
    const asked = Date.now();
    if ((await invoke(app.page, 'rec_status', {})).ok?.secs >= 4) return true;
    before = asked;
    return false;
  }, 'the recording to last 4 s', 40_000);
  const ours = descendants(app.proc.pid);
  app.proc.kill('SIGKILL');
  const killedAt = 4 + (Date.now() - before) / 1000;  // at most this long after the first frame
  await within(app.exited, 'the killed program to end');
  for (const pid of ours) try { process.kill(pid, 'SIGKILL'); } catch { /* ended with its parent */ }

  const file = path.join(dirs.home, 'Videos', 'vesk chat', name);
  assert.equal(probe(file, 'v:0', 'codec_name'), 'h264');
  assert.equal(probe(file, 'a:0', 'codec_name'), 'aac');
  const length = duration(file);
  t.diagnostic(`killed at most ${killedAt.toFixed(2)} s in; the file plays ${length.toFixed(2)} s`);
  assert.ok(length > killedAt - 2 && length <= killedAt + 0.2, `${length} s in the file, killed ${killedAt} s in`);
  await assertSeeks(file, dirs.root);
});
