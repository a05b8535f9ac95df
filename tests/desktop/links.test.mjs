// App links as a user meets them: the program started for a link opens that room; a later launch
// hands its link to the running program (and ends at once) and the page opens that room; a later
// launch without a link raises the window; links that are not ours change nothing; a launch while
// the program starts or ends is neither lost nor put before the link the program started for.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { chmodSync, existsSync, readFileSync, readdirSync, readlinkSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, runDesktop, freshHome, homeEnv, invoke, sh, namedUser } from '../helpers/desktop.mjs';
import { startRelay } from '../helpers/relay.mjs';

let relay;
before(async () => { relay = await startRelay(); });
after(async () => { await relay?.stop(); });

const CODES = ['abandon-ability-able-about', 'absent-absorb-abstract-absurd', 'abuse-access-accident-account',
  'accuse-achieve-acid-acoustic', 'acquire-across-act-action'];
const link = (code, extra = '') => `vesk-chat://join?s=${encodeURIComponent(relay.url)}${extra}#${code}`;
// A link of exactly `bytes` bytes, padded in a query parameter the page ignores.
const linkOfSize = (code, bytes) => {
  const bare = link(code, '&p=');
  return link(code, '&p=' + 'x'.repeat(bytes - bare.length));
};

// From now on, notes every room the page moves to and every nudge from the host.
async function watch(page) {
  await page.evaluate(() => {
    globalThis.__rooms = [];
    globalThis.__nudges = 0;
    addEventListener('vesk-link', () => { globalThis.__nudges += 1; });
    addEventListener('hashchange', () => globalThis.__rooms.push(location.hash.slice(1)));
  });
}
const seen = (page) => page.evaluate(() => ({ rooms: globalThis.__rooms, nudges: globalThis.__nudges }));

async function inRoom(page, code) {
  await page.waitForFunction((c) => location.hash === `#${c}` && document.querySelector('.room'), code, { timeout: 40_000 });
  return page.evaluate(() => JSON.parse(localStorage.getItem('vesk.settings.v1')).server);
}

async function until(page, fn, want) {
  const end = Date.now() + 10_000;
  let now;
  while (Date.now() < end) {
    now = await seen(page);
    if (fn(now)) return now;
    await new Promise((r) => setTimeout(r, 50));
  }
  assert.fail(`waited for ${want}; saw ${JSON.stringify(now)}`);
}

// A later launch on the same user folders: it must hand over and end by itself, at once, silently.
async function laterLaunch(app, args) {
  const started = Date.now();
  const r = await runDesktop(args, { dirs: app.dirs, timeout: 10_000 });
  assert.equal(r.code, 0, `later launch ${JSON.stringify(args).slice(0, 80)}: ${r.stderr}`);
  assert.ok(Date.now() - started < 5000, 'the later launch ended at once');
  assert.equal(r.stdout + r.stderr, '', 'a later launch prints nothing, least of all its link');
}

async function mainWindow() {
  for (const id of (await sh('xdotool', ['search', '--class', 'vesk-chat'])).trim().split('\n').filter(Boolean)) {
    const info = await sh('xwininfo', ['-id', id]);
    if (Number(/Width: (\d+)/.exec(info)?.[1]) > 50) return { id, state: /Map State: (\w+)/.exec(info)?.[1] };
  }
  return null;
}

test('started for a link, the program opens that room and registers the scheme', async () => {
  const app = await startDesktop({ dirs: await namedUser(), args: [link(CODES[0])] });
  try {
    assert.equal(await inRoom(app.page, CODES[0]), relay.url);
    assert.deepEqual(await invoke(app.page, 'take_links', {}), { ok: [] }, 'the page took the link');
    assert.ok(!app.log().includes(CODES[0]), 'the room code is not logged');

    const entry = readFileSync(path.join(app.dirs.data, 'applications', 'vesk-chat.desktop'), 'utf8');
    assert.match(entry, /^MimeType=x-scheme-handler\/vesk-chat;$/m);
    assert.match(entry, /^Exec=(\/\S*\/vesk-chat|"[^"]*\/vesk-chat") %u$/m);
    assert.match(readFileSync(path.join(app.dirs.config, 'mimeapps.list'), 'utf8'),
      /^\[Default Applications\]\nx-scheme-handler\/vesk-chat=vesk-chat\.desktop$/m);
    const folder = path.join(app.dirs.runtime, 'vesk-chat');
    assert.ok(existsSync(path.join(folder, 'instance.sock')));
    assert.equal((await sh('stat', ['-c', '%a', folder])).trim(), '700');
  } finally {
    await app.stop();
  }
});

test('later launches hand their link over, each opened once; links not ours change nothing', async () => {
  const app = await startDesktop({ dirs: await namedUser() });
  try {
    await watch(app.page);
    await laterLaunch(app, [link(CODES[1])]);
    assert.equal(await inRoom(app.page, CODES[1]), relay.url);
    await laterLaunch(app, [link(CODES[2])]);
    await inRoom(app.page, CODES[2]);
    assert.deepEqual(await until(app.page, (s) => s.rooms.length >= 2, 'two rooms'), { rooms: [CODES[1], CODES[2]], nudges: 2 });

    // A link is read as a URL: its scheme counts in any case.
    await laterLaunch(app, [link(CODES[3]).replace('vesk-chat', 'VESK-CHAT')]);
    await inRoom(app.page, CODES[3]);
    assert.deepEqual(await until(app.page, (s) => s.rooms.length >= 3, 'the link in capitals'),
      { rooms: [CODES[1], CODES[2], CODES[3]], nudges: 3 });

    for (const args of [
      [`${relay.url}/#${CODES[0]}`],
      [linkOfSize(CODES[0], 2049)],
      [link(CODES[0]), link(CODES[4])],
      [link(CODES[0]).replace('vesk-chat:', 'vesk-chats:')],
    ]) {
      await laterLaunch(app, args);
    }
    await new Promise((r) => setTimeout(r, 500));
    assert.deepEqual(await seen(app.page), { rooms: [CODES[1], CODES[2], CODES[3]], nudges: 3 }, 'nothing queued, nobody nudged');

    await laterLaunch(app, [linkOfSize(CODES[4], 2048)]);
    await inRoom(app.page, CODES[4]);
    assert.deepEqual(await until(app.page, (s) => s.rooms.length >= 4, 'the 2048-byte link'),
      { rooms: [CODES[1], CODES[2], CODES[3], CODES[4]], nudges: 4 });
    assert.ok(!app.log().includes(CODES[1]), 'the room code is not logged');
  } finally {
    await app.stop();
  }
});

test('a link opened with the system opener reaches the running program', async () => {
  const app = await startDesktop({ dirs: await namedUser() });
  try {
    const r = await new Promise((resolve) => execFile('xdg-open', [link(CODES[3])],
      { env: { ...process.env, ...homeEnv(app.dirs) }, timeout: 15_000 }, (error, stdout, stderr) => resolve({ error, stderr })));
    assert.equal(r.error, null, r.stderr);
    assert.equal(await inRoom(app.page, CODES[3]), relay.url);
  } finally {
    await app.stop();
  }
});

test('a later launch without a link of ours brings the minimised window back', async () => {
  const app = await startDesktop();
  try {
    for (const args of [[], ['https://127.0.0.1/#abandon-ability-able-about']]) {
      const shown = await mainWindow();
      assert.equal(shown?.state, 'IsViewable');
      await sh('xdotool', ['windowminimize', '--sync', shown.id]);
      assert.notEqual((await mainWindow()).state, 'IsViewable', 'minimised');
      await laterLaunch(app, args);
      const end = Date.now() + 5000;
      let now;
      while (Date.now() < end && (now = await mainWindow())?.state !== 'IsViewable') await new Promise((r) => setTimeout(r, 100));
      assert.equal(now?.state, 'IsViewable', `the window is shown again after ${JSON.stringify(args)}`);
    }
    assert.equal(await app.page.evaluate(() => location.hash), '', 'no room was opened');
    assert.equal(app.proc.exitCode, null, 'the running program goes on');
  } finally {
    await app.stop();
  }
});

// The window leaves its page only for a moment: it comes back by itself and takes the link then.
test('a link that arrives while the page is away waits for the page', async () => {
  const app = await startDesktop({ dirs: await namedUser() });
  try {
    await app.page.goto('about:blank').catch(() => {});
    await laterLaunch(app, [link(CODES[4])]);
    await inRoom(app.page, CODES[4]);
  } finally {
    await app.stop();
  }
});

test('a launch while the program is ending (finishing a recording) opens its link in the next program', async () => {
  const dirs = await namedUser();
  const first = await startDesktop({ dirs });
  const sources = (await invoke(first.page, 'rec_sources', {})).ok;
  assert.ok((await invoke(first.page, 'rec_start', { args: { id: sources[0].id, fps: 30, systemAudio: false, mic: false } })).ok);
  await first.browser.close();
  execFile('wmctrl', ['-c', 'vesk chat']);
  // Its loop has ended once it no longer listens; it may still be finishing the recording.
  const socket = path.join(dirs.runtime, 'vesk-chat', 'instance.sock');
  for (let i = 0; i < 300 && existsSync(socket); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(!existsSync(socket), 'the program stopped taking launches');
  const next = await startDesktop({ dirs, args: [link(CODES[0])] });
  try {
    assert.deepEqual(await first.exited, { code: 0, signal: null }, first.log());
    assert.equal(await inRoom(next.page, CODES[0]), relay.url);
    assert.equal(next.log(), '', 'no complaint from the later launch');
  } finally {
    await next.stop();
  }
});

// Whether process `pid` has the single-instance lock file open (it is trying to take over).
function holdsLockFile(pid, folder) {
  try {
    return readdirSync(`/proc/${pid}/fd`).some((fd) => {
      try { return readlinkSync(`/proc/${pid}/fd/${fd}`) === path.join(folder, 'instance.lock'); } catch { return false; }
    });
  } catch {
    return false;
  }
}

test('a launch while the window is closing waits and opens its link in the next program', async () => {
  const dirs = await namedUser();
  const first = await startDesktop({ dirs });
  const folder = path.join(dirs.runtime, 'vesk-chat');
  // chromium is held still, so the window stays on its way out for as long as the test needs.
  const chromium = Number((await sh('pgrep', ['-P', String(first.proc.pid)])).trim().split('\n')[0]);
  assert.ok(chromium > 0, 'chromium runs as a child');
  process.kill(chromium, 'SIGSTOP');
  let next;
  try {
    first.proc.kill('SIGTERM');
    for (let i = 0; i < 200 && existsSync(path.join(folder, 'instance.sock')); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(!existsSync(path.join(folder, 'instance.sock')), 'no launch is taken once the exit was asked');
    let later;
    next = startDesktop({ dirs, args: [link(CODES[2])], onSpawn: (proc) => { later = proc; } });
    for (let i = 0; i < 200 && !(later && holdsLockFile(later.pid, folder)); i++) await new Promise((r) => setTimeout(r, 50));
    assert.ok(holdsLockFile(later.pid, folder), 'the later launch waits for the running program');
    assert.equal(later.exitCode, null, 'the later launch did not hand its link to a closing window');
  } finally {
    process.kill(chromium, 'SIGCONT');
  }
  assert.deepEqual(await first.exited, { code: 0, signal: null }, first.log());
  const app = await next;
  try {
    assert.equal(await inRoom(app.page, CODES[2]), relay.url);
    assert.equal(app.log(), '', 'no complaint from the later launch');
  } finally {
    await app.stop();
  }
});

async function waitFor(fn, what) {
  for (let i = 0; i < 600 && !fn(); i++) await new Promise((r) => setTimeout(r, 50));
  assert.ok(fn(), what);
}

// The page opens links in order and the last one wins: a link opened while the window is still on
// its way must come after the link the program was started for.
test('a link opened while the program starts is opened after the one it was started for', async () => {
  const dirs = await namedUser();
  const folder = path.join(dirs.runtime, 'vesk-chat');
  let first;
  const starting = startDesktop({ dirs, args: [link(CODES[0])], onSpawn: (proc) => { first = proc; } });
  await waitFor(() => first && holdsLockFile(first.pid, folder), 'the program holds the lock');
  const later = runDesktop([link(CODES[1])], { dirs, timeout: 60_000 });
  const app = await starting;
  try {
    const r = await later;
    assert.equal(r.code, 0, r.stderr);
    assert.equal(await inRoom(app.page, CODES[1]), relay.url);
  } finally {
    await app.stop();
  }
});

// A launch told that its link was taken has ended: a program that then fails to start would lose it.
test('a launch while the program fails to start is not taken, and opens its link itself', async () => {
  const dirs = await namedUser();
  const folder = path.join(dirs.runtime, 'vesk-chat');
  // A chromium that starts, shows nothing until told, and dies.
  const wrapper = path.join(dirs.root, 'chromium-dies');
  const started = path.join(dirs.root, 'started');
  const go = path.join(dirs.root, 'go');
  writeFileSync(wrapper, `#!/bin/sh\ntouch '${started}'\nwhile [ ! -e '${go}' ]; do sleep 0.05; done\nexit 1\n`);
  chmodSync(wrapper, 0o755);
  const failing = runDesktop([], { dirs, env: { VESK_CHROMIUM_BIN: wrapper }, timeout: 60_000 });
  await waitFor(() => existsSync(started), 'the failing program is starting');
  let later;
  const next = startDesktop({ dirs, args: [link(CODES[2])], onSpawn: (proc) => { later = proc; } });
  next.catch(() => {});
  await waitFor(() => later && holdsLockFile(later.pid, folder), 'the later launch waits for the running program');
  writeFileSync(go, '');
  const r = await failing;
  assert.equal(r.code, 101, r.stderr);
  assert.match(r.stderr, /^error while starting vesk chat: /);
  const app = await next;
  try {
    assert.equal(await inRoom(app.page, CODES[2]), relay.url);
  } finally {
    await app.stop();
  }
});
