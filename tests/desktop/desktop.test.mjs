// The desktop program as a user meets it: one window "vesk chat", 1200x780, centred, never smaller
// than 380x560, with the program's own icon, showing the page at the local origin; settings kept
// between runs; the command-line modes; start-up failures.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, runDesktop, freshHome, sh, until, ORIGIN } from '../helpers/desktop.mjs';
import { watchErrors } from '../helpers/browser.mjs';

const SHOTS = process.env.VESK_SHOTS;  // set to a folder to keep the screenshots

async function windowOf(app) {
  const cdp = await app.page.context().newCDPSession(app.page);
  const { bounds } = await cdp.send('Browser.getWindowForTarget');
  return bounds;
}

async function xWindow() {
  const ids = (await sh('xdotool', ['search', '--class', 'vesk-chat'])).trim().split('\n').filter(Boolean);
  for (const id of ids) {
    const info = await sh('xwininfo', ['-id', id]);
    const w = Number(/Width: (\d+)/.exec(info)?.[1]);
    const h = Number(/Height: (\d+)/.exec(info)?.[1]);
    if (w > 50 && h > 50) return { id, w, h, x: Number(/Absolute upper-left X: +(-?\d+)/.exec(info)?.[1]), y: Number(/Absolute upper-left Y: +(-?\d+)/.exec(info)?.[1]) };
  }
  return null;
}

test('one window titled "vesk chat", 1200x780, centred, with the page at its own secure origin', async () => {
  const app = await startDesktop();
  try {
    const { page } = app;
    assert.equal(await page.title(), 'vesk chat');
    assert.equal(new URL(page.url()).origin, ORIGIN);
    const facts = await page.evaluate(() => ({
      secure: isSecureContext, subtle: typeof crypto.subtle?.importKey, desktop: typeof globalThis.veskHost?.invoke,
      rtc: typeof RTCPeerConnection, screen: [screen.width, screen.height],
    }));
    assert.deepEqual({ ...facts, screen: undefined }, { secure: true, subtle: 'function', desktop: 'function', rtc: 'function', screen: undefined });
    // The page loads under the policy without a single error and knows it is the desktop program.
    const errors = watchErrors(page);
    await page.reload();
    await page.waitForSelector('.landing');
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(errors, []);
    assert.ok(await page.evaluate(() => document.documentElement.classList.contains('desktop')));
    const b = await windowOf(app);
    assert.equal(b.width, 1200);
    assert.equal(b.height, 780);
    const x = await xWindow();
    assert.ok(x, 'the X11 window exists');
    assert.ok(Math.abs(x.x + x.w / 2 - facts.screen[0] / 2) <= 20, `centred across: ${JSON.stringify(x)}`);
    assert.ok(Math.abs(x.y + x.h / 2 - facts.screen[1] / 2) <= 40, `centred down: ${JSON.stringify(x)}`);
    if (SHOTS) {
      await page.screenshot({ path: path.join(SHOTS, 'desktop-page.png') });
      const xwd = path.join(SHOTS, 'desktop-screen.xwd');
      execFileSync('bash', ['-c', `xwd -root -silent > "${xwd}" && ffmpeg -loglevel error -y -i "${xwd}" "${xwd.replace(/xwd$/, 'png')}"`]);
    }
    // The window manager keeps the minimum size.
    execFileSync('xdotool', ['windowsize', x.id, '200', '200']);
    await new Promise((r) => setTimeout(r, 500));
    const small = await xWindow();
    assert.ok(small.w >= 380 && small.h >= 560, `minimum size held: ${JSON.stringify(small)}`);
  } finally {
    await app.stop();
  }
});

// The pictures of a window's _NET_WM_ICON, each { size, at(x, y) } with pixels as 0xAARRGGBB.
async function windowIcons(id) {
  const out = await sh('xprop', ['-id', id, '-notype', '-f', '_NET_WM_ICON', '32c', '=$0+', '_NET_WM_ICON']);
  const items = out.includes('=') ? out.slice(out.indexOf('=') + 1).split(',').map((n) => Number(n.trim())) : [];
  const icons = [];
  for (let i = 0; i + 1 < items.length && items[i] > 0; i += 2 + items[i] * items[i + 1]) {
    const [w, px] = [items[i], items.slice(i + 2, i + 2 + items[i] * items[i + 1])];
    icons.push({ size: w, at: (x, y) => px[y * w + x] >>> 0 });
  }
  return icons;
}

// At 64 pixels a pixel is a unit of favicon.svg: the bubble above the chevron, the chevron's point,
// and the clear corner.
const showsTheMark = (icons) => {
  const icon = icons.find((i) => i.size === 64);
  return icon?.at(32, 12) === 0xFFFF6A3D && icon.at(31, 36) === 0xFF1C0D06 && icon.at(0, 0) === 0;
};

test("the window has the program's own mark as its icon, also after the page loads again", async () => {
  const app = await startDesktop();
  try {
    const { id } = await until(xWindow, 'the window');
    const icons = await until(async () => {
      const now = await windowIcons(id);
      return showsTheMark(now) ? now : null;
    }, "the mark as the window's icon");
    assert.deepEqual(icons.map((i) => i.size), [16, 32, 48, 64, 128]);
    // chromium puts an icon of its own on the window whenever the page loads; ours comes back.
    await app.page.reload();
    await app.page.waitForSelector('.landing');
    await until(async () => showsTheMark(await windowIcons(id)), 'the mark back after the page loaded again');
  } finally {
    await app.stop();
  }
});

test('closing the window ends the program; settings written by the page are there after a restart', async () => {
  const dirs = freshHome();
  const first = await startDesktop({ dirs });
  await first.page.evaluate(() => localStorage.setItem('vesk.settings.v1', JSON.stringify({ name: 'Ada' })));
  await first.browser.close();
  execFileSync('wmctrl', ['-c', 'vesk chat']);
  const end = await Promise.race([first.exited, new Promise((r) => setTimeout(() => r('still running'), 15_000))]);
  if (end === 'still running') await first.stop();
  assert.deepEqual(end, { code: 0, signal: null }, first.log());
  const second = await startDesktop({ dirs });
  try {
    assert.equal(await second.page.evaluate(() => localStorage.getItem('vesk.settings.v1')), JSON.stringify({ name: 'Ada' }));
  } finally {
    await second.stop();
  }
});

test('the recorder self-test command line opens no window and exits 0', async () => {
  const dir = mkdtempSync(path.join(process.env.VESK_SCRATCH, 'selftest-'));
  const run = runDesktop(['--self-test-recorder', dir, 'quick']);
  let sawWindow = false;
  const watch = setInterval(async () => { if ((await sh('xdotool', ['search', '--class', 'vesk-chat'])).trim()) sawWindow = true; }, 100);
  const r = await run;
  clearInterval(watch);
  assert.equal(r.code, 0, r.stderr);
  assert.equal(sawWindow, false);
  assert.ok(existsSync(path.join(dir, 'report.txt')), 'the self-test wrote its report');
});

test('other command lines start the program, and a missing chromium fails start-up with code 101', async () => {
  // Option in other case, or with a wrong count of texts: the program starts (and fails here only
  // because chromium is pointed at nothing, which proves it tried to open the window).
  const env = { VESK_CHROMIUM_BIN: '/nonexistent/chromium' };
  for (const args of [['--SELF-TEST-RECORDER', 'a', 'b'], ['--self-test-recorder', 'a'], ['--self-test-recorder', 'a', 'b', 'c'], []]) {
    const r = await runDesktop(args, { env });
    assert.equal(r.code, 101, JSON.stringify(args));
    assert.match(r.stderr, /^error while starting vesk chat: .*\/nonexistent\/chromium/m, JSON.stringify(args));
  }
});

test('a second launch hands its link to the running program, which raises its window and nudges the page', async () => {
  const app = await startDesktop();
  try {
    await app.page.evaluate(() => {
      globalThis.__nudges = 0;
      window.addEventListener('vesk-link', () => { globalThis.__nudges += 1; });
    });
    const second = await runDesktop(['vesk-chat://join?s=http%3A%2F%2F127.0.0.1%3A9#able-baker-charlie-delta'], { dirs: app.dirs, env: { VESK_DEVTOOLS_PORT: '' } });
    assert.equal(second.code, 0, second.stderr);
    await app.page.waitForFunction(() => globalThis.__nudges === 1, null, { timeout: 5000 });
    const windows = (await sh('xdotool', ['search', '--class', 'vesk-chat'])).trim().split('\n').filter(Boolean);
    const big = [];
    for (const id of windows) if (/Width: ([5-9]\d\d|\d{4})/.test(await sh('xwininfo', ['-id', id]))) big.push(id);
    assert.equal(big.length, 1, 'still one window');
  } finally {
    await app.stop();
  }
});

test('when chromium dies the program still ends cleanly', async () => {
  const app = await startDesktop();
  const child = (await sh('pgrep', ['-P', String(app.proc.pid)])).trim().split('\n')[0];
  assert.ok(child, 'chromium runs as a child');
  process.kill(Number(child), 'SIGKILL');
  const end = await Promise.race([app.exited, new Promise((r) => setTimeout(() => r('still running'), 10_000))]);
  if (end === 'still running') await app.stop();
  assert.deepEqual(end, { code: 0, signal: null }, app.log());
});
