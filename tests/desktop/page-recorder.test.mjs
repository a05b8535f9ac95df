// The in-page recorder in the desktop program (what it uses where native capture is missing) writes
// its recording into the Videos folder piece by piece as it records, so nothing piles up in memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, statSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, freshHome, until } from '../helpers/desktop.mjs';

const SECONDS = 60;

test(`a ${SECONDS} s recording reaches the file in pieces of a few seconds, and the file plays`, async () => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  try {
    // A moving picture stands in for the screen, so no picker is asked.
    const name = await app.page.evaluate(async () => {
      const { Recorder } = await import('/js/recorder.js');
      const canvas = document.createElement('canvas');
      canvas.width = 640;
      canvas.height = 360;
      const ctx = canvas.getContext('2d');
      let n = 0;
      setInterval(() => {
        ctx.fillStyle = `hsl(${(n += 7) % 360} 70% 50%)`;
        ctx.fillRect(0, 0, 640, 360);
        ctx.fillStyle = '#fff';
        ctx.fillText(String(n), 20 + (n % 600), 180);
      }, 33);
      const rec = new Recorder();
      globalThis.__rec = rec;
      globalThis.__events = [];
      for (const type of ['saved', 'error']) rec.addEventListener(type, (e) => __events.push({ type, detail: e.detail }));
      await rec.startWeb({ screen: canvas.captureStream(30).getVideoTracks()[0] });
      return rec.name;
    });
    assert.match(name, /^vesk chat \d{4}-\d\d-\d\d \d\d-\d\d-\d\d\.webm$/);
    const file = path.join(dirs.home, 'Videos', 'vesk chat', name);

    // The file's size, each time it changes, while the recording runs.
    const sizes = [];
    const started = Date.now();
    while (Date.now() - started < SECONDS * 1000) {
      const size = existsSync(file) ? statSync(file).size : 0;
      if (size !== (sizes.at(-1) ?? 0)) sizes.push(size);
      await new Promise((r) => setTimeout(r, 200));
    }
    await app.page.evaluate(() => globalThis.__rec.stop());
    const events = await until(() => app.page.evaluate(() => (globalThis.__events.length ? globalThis.__events : null)), 'the stop');
    assert.deepEqual(events.map((e) => e.type), ['saved'], JSON.stringify(events));
    const total = statSync(file).size;
    const steps = sizes.map((s, i) => s - (sizes[i - 1] ?? 0)).concat(total - (sizes.at(-1) ?? 0));
    // About one piece every two seconds; a busy machine may fold a few together between looks.
    assert.ok(sizes.length >= SECONDS / 6, `the file grew ${sizes.length} times: ${sizes}`);
    assert.ok(Math.max(...steps) < total / 4, `one piece held much of the recording: ${steps} of ${total}`);

    // It plays to its end: every packet decodes, and the last is near the recording's length.
    execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
    const times = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time',
      '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim().split('\n').map(Number).filter(Number.isFinite);
    assert.ok(times.at(-1) >= SECONDS - 5, `the last frame is at ${times.at(-1)} s`);
  } finally {
    await app.stop();
  }
});
