// The native recorder in the real program: the self-test from the command line, and a recording made
// through the page's bridge with another program's sound but not the page's own.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { readFileSync, existsSync, statSync, mkdtempSync } from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { startDesktop, runDesktop, invoke, freshHome } from '../helpers/desktop.mjs';

const scratch = () => mkdtempSync(path.join(process.env.VESK_SCRATCH || os.tmpdir(), 'rec-'));
const reportLines = (dir) => readFileSync(path.join(dir, 'report.txt'), 'utf8').split('\n').filter(Boolean);
const probe = (file, stream, entry) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', stream,
  '-show_entries', `stream=${entry}`, '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim();

/** Mono 48 kHz samples of a file's sound track. */
function samples(file) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vn', '-ac', '1', '-ar', '48000', '-f', 's16le', '-'],
    { maxBuffer: 1 << 26 });
  return Float32Array.from({ length: raw.length >> 1 }, (_, i) => raw.readInt16LE(2 * i) / 32768);
}

/** Amplitude of one frequency in samples [from, to) (about 0.5 for a sine of 0.5). */
function toneLevel(s, hz, from = 0, to = s.length) {
  const coeff = 2 * Math.cos((2 * Math.PI * hz) / 48000);
  let q1 = 0; let q2 = 0;
  for (let i = from; i < to; i++) {
    const q0 = coeff * q1 - q2 + s[i];
    q2 = q1; q1 = q0;
  }
  return to > from ? (2 * Math.sqrt(Math.max(0, q1 * q1 + q2 * q2 - coeff * q1 * q2))) / (to - from) : 0;
}

/** Seconds in which one frequency is clearly heard, in whole 0.1 s blocks: a program's sound joins a
 * recording after a start-up delay of its own, so presence is counted, not averaged. */
function heardSecs(s, hz, floor = 0.1) {
  let blocks = 0;
  for (let i = 0; i + 4800 <= s.length; i += 4800) if (toneLevel(s, hz, i, i + 4800) > floor) blocks++;
  return blocks / 10;
}

const children = [];
after(() => { for (const c of children) c.kill('SIGKILL'); });

test('the self-test runs from the command line without a window', async () => {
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

test('a recording from the page has other programs\' sound but not the page\'s own', async () => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  try {
    // The page plays 1 kHz; another program plays 440 Hz.
    await app.page.evaluate(() => {
      const ctx = new AudioContext();
      const osc = ctx.createOscillator();
      const gain = ctx.createGain();
      osc.frequency.value = 1000;
      gain.gain.value = 0.5;
      osc.connect(gain).connect(ctx.destination);
      osc.start();
      globalThis.toneContext = ctx;
      return ctx.resume();
    });
    const tone = path.join(dirs.root, '440.wav');
    execFileSync('sox', ['-q', '-n', '-r', '48000', '-c', '2', tone, 'synth', '12', 'sine', '440', 'vol', '0.5']);
    const other = spawn('paplay', [tone], { stdio: 'ignore' });
    children.push(other);
    // Both really play into the sound server, or the test would prove nothing.
    let inputs = '';
    for (let i = 0; i < 50 && !/chrom/i.test(inputs); i++) {
      inputs = execFileSync('pactl', ['list', 'sink-inputs'], { encoding: 'utf8' });
      await new Promise((r) => setTimeout(r, 100));
    }
    assert.match(inputs, /application\.process\.binary = "chrom/i, 'the page plays no sound');

    const sources = (await invoke(app.page, 'rec_sources', {})).ok;
    assert.ok(Array.isArray(sources), JSON.stringify(sources));
    assert.equal(sources[0].title, 'Screen 1');
    assert.ok(!sources.some((s) => s.kind === 'window' && s.title === 'vesk chat'), 'our own window is listed');
    const started = await invoke(app.page, 'rec_start', { args: { id: sources[0].id, fps: 30, systemAudio: true, mic: false } });
    assert.match(started.ok?.name ?? '', /^vesk chat \d{4}-\d\d-\d\d \d\d-\d\d-\d\d( \(\d+\))?\.mp4$/, JSON.stringify(started));
    await new Promise((r) => setTimeout(r, 4500));
    const status = (await invoke(app.page, 'rec_status', {})).ok;
    assert.equal(status.name, started.ok.name);
    assert.ok(status.secs >= 3, JSON.stringify(status));
    assert.equal(status.system_sound, true);
    const again = await invoke(app.page, 'rec_start', { args: { id: sources[0].id, fps: 30, systemAudio: false, mic: false } });
    assert.deepEqual(again, { err: 'Already recording.', type: 'string' });
    const done = (await invoke(app.page, 'rec_stop', {})).ok;
    assert.equal(done.name, started.ok.name);
    assert.equal(done.path, path.join(dirs.home, 'Videos', 'vesk chat', done.name));
    assert.equal(done.size, statSync(done.path).size);
    assert.equal(probe(done.path, 'v:0', 'codec_name'), 'h264');
    const sound = samples(done.path);
    assert.ok(heardSecs(sound, 440) >= 0.5, 'another program\'s sound is missing');
    assert.equal(heardSecs(sound, 1000, 0.02), 0, 'the page\'s own sound was recorded');
    assert.deepEqual(await invoke(app.page, 'rec_stop', {}), { err: 'Not recording.', type: 'string' });
  } finally {
    await app.stop();
  }
});

test('closing the program while it records leaves a playable file', async () => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  const sources = (await invoke(app.page, 'rec_sources', {})).ok;
  const started = await invoke(app.page, 'rec_start', { args: { id: sources[0].id, fps: 30, systemAudio: false, mic: true } });
  assert.ok(started.ok, JSON.stringify(started));
  await new Promise((r) => setTimeout(r, 2000));
  await app.stop();
  const file = path.join(dirs.home, 'Videos', 'vesk chat', started.ok.name);
  assert.equal(probe(file, 'v:0', 'codec_name'), 'h264');
  assert.equal(probe(file, 'a:0', 'codec_name'), 'aac');
  // About 60 frames; a machine busy with other work drops some, but the file holds the whole time.
  const frames = Number(execFileSync('ffprobe', ['-v', 'error', '-count_frames', '-select_streams', 'v:0', '-show_entries',
    'stream=nb_read_frames', '-of', 'csv=p=0', file], { encoding: 'utf8' }));
  assert.ok(frames > 15, `${frames} frames`);
  const secs = Number(probe(file, 'v:0', 'duration'));
  assert.ok(secs > 1.5, `${secs} s`);
});
