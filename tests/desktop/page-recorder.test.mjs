// The in-page recorder in the desktop program (what it uses where native capture is missing) writes
// its recording into the Videos folder piece by piece as it records, so nothing piles up in memory.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, freshHome, until } from '../helpers/desktop.mjs';
import { holdDate } from '../helpers/page-clock.mjs';

const SECONDS = 60;

// In the page: a moving picture stands in for the screen, so no picker is asked, and a log of the
// recorders' ends.
function pageTools() {
  globalThis.T = {
    events: [],
    screen() {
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
      return canvas.captureStream(30).getVideoTracks()[0];
    },
    watch(rec) {
      for (const type of ['saved', 'error']) rec.addEventListener(type, (e) => T.events.push({ type, detail: e.detail }));
      return rec;
    },
  };
}

// Every packet decodes, and the last video frame is at least `secs` into the file.
function plays(file, secs) {
  execFileSync('ffmpeg', ['-v', 'error', '-xerror', '-i', file, '-f', 'null', '-']);
  const times = execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'packet=pts_time',
    '-of', 'csv=p=0', file], { encoding: 'utf8' }).trim().split('\n').map(Number).filter(Number.isFinite);
  assert.ok(times.at(-1) >= secs, `${path.basename(file)}: the last frame is at ${times.at(-1)} s`);
}

test(`a ${SECONDS} s recording reaches the file in pieces of a few seconds, and the file plays`, async () => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  try {
    await app.page.evaluate(pageTools);
    const name = await app.page.evaluate(async () => {
      const { Recorder } = await import('/js/recorder.js');
      globalThis.__rec = T.watch(new Recorder());
      await __rec.startWeb({ screen: T.screen() });
      return __rec.name;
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
    const events = await until(() => app.page.evaluate(() => (T.events.length ? T.events : null)), 'the stop');
    assert.deepEqual(events.map((e) => e.type), ['saved'], JSON.stringify(events));
    const total = statSync(file).size;
    const steps = sizes.map((s, i) => s - (sizes[i - 1] ?? 0)).concat(total - (sizes.at(-1) ?? 0));
    // About one piece every two seconds; a busy machine may fold a few together between looks.
    assert.ok(sizes.length >= SECONDS / 6, `the file grew ${sizes.length} times: ${sizes}`);
    assert.ok(Math.max(...steps) < total / 4, `one piece held much of the recording: ${steps} of ${total}`);

    // It plays to its end.
    plays(file, SECONDS - 5);
  } finally {
    await app.stop();
  }
});

test('recordings started in one second, and a file of that second already there, each keep a file of their own', async () => {
  const dirs = freshHome();
  const folder = path.join(dirs.home, 'Videos', 'vesk chat');
  mkdirSync(folder, { recursive: true });
  // Left from before the clock was set back an hour, say.
  const there = path.join(folder, 'vesk chat 2026-01-02 03-04-05.webm');
  writeFileSync(there, 'an earlier recording');
  const app = await startDesktop({ dirs });
  try {
    await app.page.evaluate(pageTools);
    await app.page.evaluate(holdDate, [2026, 0, 2, 3, 4, 5]);
    const names = await app.page.evaluate(async () => {
      const { Recorder } = await import('/js/recorder.js');
      const r = T.watch(new Recorder());
      const names = [];
      await r.startWeb({ screen: T.screen() });
      names.push(r.name);
      await new Promise((go) => setTimeout(go, 4000));
      // Stopped and started again at once: the first one's last pieces are still being written.
      const first = r.stop();
      await r.startWeb({ screen: T.screen() });
      names.push(r.name);
      await new Promise((go) => setTimeout(go, 4000));
      await Promise.all([first, r.stop()]);
      return names;
    });
    assert.deepEqual(names, ['vesk chat 2026-01-02 03-04-05 (2).webm', 'vesk chat 2026-01-02 03-04-05 (3).webm']);
    const events = await app.page.evaluate(() => T.events);
    assert.deepEqual(events.map((e) => [e.type, e.detail.name]), names.map((n) => ['saved', n]), JSON.stringify(events));
    assert.equal(readFileSync(there, 'utf8'), 'an earlier recording');
    for (const name of names) plays(path.join(folder, name), 3);
  } finally {
    await app.stop();
  }
});

test('a name that a pipe or a folder holds is stepped around, and nothing waits on the pipe', async () => {
  const dirs = freshHome();
  const folder = path.join(dirs.home, 'Videos', 'vesk chat');
  mkdirSync(folder, { recursive: true });
  // Neither is listed among the recordings, so the page learns of them only when it writes.
  const stem = path.join(folder, 'vesk chat 2026-01-02 03-04-05');
  execFileSync('mkfifo', [`${stem}.webm`]);
  mkdirSync(`${stem} (2).webm`);
  const app = await startDesktop({ dirs });
  try {
    await app.page.evaluate(pageTools);
    await app.page.evaluate(holdDate, [2026, 0, 2, 3, 4, 5]);
    await app.page.evaluate(async () => {
      const { Recorder } = await import('/js/recorder.js');
      globalThis.__rec = T.watch(new Recorder());
      await __rec.startWeb({ screen: T.screen() });
    });
    const file = `${stem} (3).webm`;
    await until(() => existsSync(file) && statSync(file).size > 0, 'the first piece under a free name', 30_000);
    assert.equal(await app.page.evaluate(() => __rec.name), path.basename(file));
    await app.page.evaluate(() => __rec.stop());
    const events = await until(() => app.page.evaluate(() => (T.events.length ? T.events : null)), 'the stop');
    assert.deepEqual(events.map((e) => [e.type, e.detail.name]), [['saved', path.basename(file)]], JSON.stringify(events));
    assert.ok(statSync(`${stem}.webm`).isFIFO());
    assert.ok(statSync(`${stem} (2).webm`).isDirectory());
    plays(file, 1);
  } finally {
    await app.stop();
  }
});
