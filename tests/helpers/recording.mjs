// What the desktop recording tests need: the program's recorder commands run to a file, and that
// file read back (streams, length, how much of it carries a tone).
import { execFileSync, spawn } from 'node:child_process';
import { readFileSync, readlinkSync, readdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { invoke } from './desktop.mjs';
import { launchBrowser } from './browser.mjs';

export const probe = (file, stream, entry) => execFileSync('ffprobe', ['-v', 'error', '-select_streams', stream,
  '-show_entries', `stream=${entry}`, '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim();

/** The file's length in seconds as ffprobe reads it from the container. */
export const duration = (file) => Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration',
  '-of', 'csv=p=0', file], { encoding: 'utf8' }));

/** Mono 48 kHz samples of a file's sound track. */
export function samples(file) {
  const raw = execFileSync('ffmpeg', ['-v', 'error', '-i', file, '-vn', '-ac', '1', '-ar', '48000', '-f', 's16le', '-'],
    { maxBuffer: 1 << 26 });
  return Float32Array.from({ length: raw.length >> 1 }, (_, i) => raw.readInt16LE(2 * i) / 32768);
}

/** Amplitude of one frequency in samples [from, to) (about 0.5 for a sine of 0.5). */
export function toneLevel(s, hz, from = 0, to = s.length) {
  const coeff = 2 * Math.cos((2 * Math.PI * hz) / 48000);
  let q1 = 0; let q2 = 0;
  for (let i = from; i < to; i++) {
    const q0 = coeff * q1 - q2 + s[i];
    q2 = q1; q1 = q0;
  }
  return to > from ? (2 * Math.sqrt(Math.max(0, q1 * q1 + q2 * q2 - coeff * q1 * q2))) / (to - from) : 0;
}

/** Seconds in which one frequency is clearly heard, in whole 0.1 s blocks. */
export function heardSecs(s, hz, floor = 0.1) {
  let blocks = 0;
  for (let i = 0; i + 4800 <= s.length; i += 4800) if (toneLevel(s, hz, i, i + 4800) > floor) blocks++;
  return blocks / 10;
}

/** The share of 0.1 s blocks after the first 300 ms that carry the frequency: a steady sound is judged
 * by how much of the recording carries it. */
export function heardShare(s, hz, floor = 0.1) {
  let blocks = 0; let heard = 0;
  for (let i = 14400; i + 4800 <= s.length; i += 4800) {
    blocks++;
    if (toneLevel(s, hz, i, i + 4800) > floor) heard++;
  }
  return blocks ? heard / blocks : 0;
}

/** A sine of `hz` at half of full scale for a minute, in `dir`. */
export function toneFile(dir, hz) {
  const file = path.join(dir, `${hz}.wav`);
  execFileSync('sox', ['-q', '-n', '-r', '48000', '-c', '2', file, 'synth', '60', 'sine', String(hz), 'vol', '0.5']);
  return file;
}

/** Another program playing a file (not one of the desktop program's). */
export function play(file) {
  return spawn('paplay', [file], { stdio: 'ignore' });
}

/** The page plays a steady tone, as a call would. */
export function playInPage(page, hz) {
  return page.evaluate((f) => {
    const ctx = new AudioContext();
    const osc = ctx.createOscillator();
    const gain = ctx.createGain();
    osc.frequency.value = f;
    gain.gain.value = 0.5;
    osc.connect(gain).connect(ctx.destination);
    osc.start();
    globalThis.toneContext = ctx;
    return ctx.resume();
  }, hz);
}

/** The page plays 1 kHz, as a call would, and another program 440 Hz; both really play into the sound
 * server once this resolves (or a test of what is recorded would prove nothing). Gives that program. */
export async function pageAndAnotherProgramPlay(page, dir) {
  await playInPage(page, 1000);
  const other = play(toneFile(dir, 440));
  await waitPlaying(/application\.process\.binary = "chrom/i);
  await waitPlaying(/application\.name = "paplay"/);
  return other;
}

/** Waits until the sound server plays a stream whose properties match. */
export async function waitPlaying(pattern, ms = 20_000) {
  const deadline = Date.now() + ms;
  for (;;) {
    const inputs = execFileSync('pactl', ['list', 'sink-inputs'], { encoding: 'utf8' });
    if (pattern.test(inputs)) return inputs;
    if (Date.now() > deadline) throw new Error(`nothing matching ${pattern} plays:\n${inputs}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Starts recording the first screen; gives the file name. */
export async function startRecording(page, { fps = 30, systemAudio = false, mic = false } = {}) {
  const sources = (await invoke(page, 'rec_sources', {})).ok;
  const started = await invoke(page, 'rec_start', { args: { id: sources[0].id, fps, systemAudio, mic } });
  if (!started.ok) throw new Error(JSON.stringify(started));
  return started.ok.name;
}

/** Waits until the running recording has lasted `secs` whole seconds; gives its status. Throws when
 * there is no recording, or when it has not got there 30 s after it should have. */
export async function recordFor(page, secs) {
  const deadline = Date.now() + (secs + 30) * 1000;
  for (;;) {
    const status = (await invoke(page, 'rec_status', {})).ok;
    if (!status) throw new Error(`no recording to last ${secs} s`);
    if (status.secs >= secs) return status;
    if (Date.now() > deadline) throw new Error(`the recording never lasted ${secs} s: ${JSON.stringify(status)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The value of `promise`, or an error naming `what` when it has not settled within `ms`. */
export async function within(promise, what, ms = 30_000) {
  let timer;
  const late = new Promise((_, reject) => { timer = setTimeout(() => reject(new Error(`waited ${ms} ms for ${what}`)), ms); });
  try {
    return await Promise.race([promise, late]);
  } finally {
    clearTimeout(timer);
  }
}

/** The X server of this test file's own sandbox (the one in the same network namespace). */
export function ourXServer() {
  const ours = readlinkSync('/proc/self/ns/net');
  for (const pid of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      if (readFileSync(`/proc/${pid}/comm`, 'utf8').trim() === 'Xvfb' && readlinkSync(`/proc/${pid}/ns/net`) === ours) {
        return Number(pid);
      }
    } catch { /* gone meanwhile */ }
  }
  return 0;
}

/** Plays `file` in a <video> of a fresh chromium and seeks to each of `times` (seconds); gives the
 * length chromium reads and, for each seek, where it landed and whether its picture was there. */
export async function seekInChromium(file, times, scratchDir) {
  const player = path.join(scratchDir, 'player.html');
  writeFileSync(player, '<!doctype html><title>player</title>');
  const browser = await launchBrowser();
  try {
    const page = await browser.newPage();
    await page.goto(pathToFileURL(player).href);
    return await page.evaluate(async ([src, seeks]) => {
      const v = document.createElement('video');
      v.muted = true;
      v.preload = 'auto';
      const next = (name) => new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no ${name} within 15 s`)), 15_000);
        v.addEventListener(name, () => { clearTimeout(timer); resolve(); }, { once: true });
        v.addEventListener('error', () => { clearTimeout(timer); reject(new Error(`video error ${v.error?.code}: ${v.error?.message}`)); }, { once: true });
      });
      const loaded = next('loadedmetadata');
      v.src = src;
      document.body.append(v);
      await loaded;
      const out = { duration: v.duration, seeks: [] };
      for (const t of seeks) {
        const seeked = next('seeked');
        v.currentTime = t;
        await seeked;
        out.seeks.push({ to: t, at: v.currentTime, picture: v.readyState >= HTMLMediaElement.HAVE_CURRENT_DATA });
      }
      return out;
    }, [pathToFileURL(file).href, times]);
  } finally {
    await browser.close();
  }
}

/** Every process below `pid`, children before their own children. */
export function descendants(pid) {
  const parents = new Map();
  for (const p of readdirSync('/proc').filter((n) => /^\d+$/.test(n))) {
    try {
      const stat = readFileSync(`/proc/${p}/stat`, 'utf8');
      parents.set(Number(p), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch { /* gone meanwhile */ }
  }
  const out = [];
  for (let i = -1; i < out.length; i++) {
    const of = i < 0 ? pid : out[i];
    for (const [child, parent] of parents) if (parent === of) out.push(child);
  }
  return out;
}
