// The window behaves as an app, driven with real input through the X server (chromium's own
// shortcuts never see input made up over the debugging protocol): bringing it forward keeps a
// maximised window maximised and brings a minimised one back; zoom stays off; the page is the only
// history; every other window chromium opens is closed at once, its web address sent to the system
// browser; the minimum size is in logical pixels.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdirSync, writeFileSync, chmodSync } from 'node:fs';
import path from 'node:path';
import {
  startDesktop, runDesktop, freshHome, sh, until, mainWindowId, windowStates, hasFocus, pageTargets,
  standInOpener, namedUser, invoke, ORIGIN,
} from '../helpers/desktop.mjs';
import { startRelay } from '../helpers/relay.mjs';

let relay;
before(async () => { relay = await startRelay(); });
after(async () => { await relay?.stop(); });

const CODE = 'abandon-ability-able-about';
const link = (code) => `vesk-chat://join?s=${encodeURIComponent(relay.url)}#${code}`;
const key = (k) => sh('xdotool', ['key', '--clearmodifiers', k]);

async function inRoom(page, code) {
  await page.waitForFunction((c) => location.hash === `#${c}` && document.querySelector('.room'), code, { timeout: 40_000 });
}

// The window has the focus, with real input going to it.
async function focused(id) {
  await sh('xdotool', ['windowactivate', '--sync', id]);
  await until(() => hasFocus(id), 'the window to have the focus');
}

// Notes, in the page, each key and button the window got, so a test knows its input has arrived.
async function countInput(page) {
  await page.evaluate(() => {
    globalThis.__input = [];
    addEventListener('keydown', (e) => { if (e.ctrlKey || e.altKey) __input.push(`${e.ctrlKey ? 'C-' : ''}${e.altKey ? 'A-' : ''}${e.key}`); }, true);
    addEventListener('wheel', (e) => { if (e.ctrlKey) __input.push('C-wheel'); }, true);
    addEventListener('mouseup', (e) => { if (e.button > 0) __input.push(`button${e.button}`); }, true);
  });
}
// Waits until the page has seen each input the given number of times, and a frame has passed since.
async function inputSeen(page, want) {
  await until(() => page.evaluate((w) => Object.entries(w).every(([k, n]) => globalThis.__input.filter((i) => i === k).length >= n), want),
    `the window to get ${JSON.stringify(want)}`).catch(async (e) => { throw new Error(`${e.message}: ${JSON.stringify(await page.evaluate(() => globalThis.__input))}`); });
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

test('bringing the window forward keeps it maximised, and brings a minimised one back with the focus', async () => {
  const app = await startDesktop();
  const xterm = spawn('xterm', [], { stdio: 'ignore' });
  try {
    const id = await until(mainWindowId, 'the window');
    await sh('wmctrl', ['-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz']);
    await until(async () => (await windowStates(id)).includes('maximized_horz'), 'a maximised window');
    // Another program takes the focus; then a link arrives from a later launch.
    await until(async () => (await sh('xdotool', ['search', '--class', 'xterm'])).trim() && !(await hasFocus(id)), 'xterm to take the focus');
    const later = await runDesktop(['vesk-chat://join?s=http%3A%2F%2F127.0.0.1%3A9#able-baker-charlie-delta'], { dirs: app.dirs, env: { VESK_DEVTOOLS_PORT: '' } });
    assert.equal(later.code, 0, later.stderr);
    await until(() => hasFocus(id), 'the window to get the focus');
    const states = await windowStates(id);
    assert.ok(states.includes('maximized_vert') && states.includes('maximized_horz'), `still maximised: ${states}`);
    const cdp = await app.page.context().newCDPSession(app.page);
    assert.equal((await cdp.send('Browser.getWindowForTarget')).bounds.windowState, 'maximized');

    await sh('xdotool', ['windowminimize', '--sync', id]);
    await until(async () => (await windowStates(id)).includes('hidden'), 'a minimised window');
    const again = await runDesktop([], { dirs: app.dirs, env: { VESK_DEVTOOLS_PORT: '' } });
    assert.equal(again.code, 0, again.stderr);
    await until(async () => !(await windowStates(id)).includes('hidden') && (await hasFocus(id)), 'the window back, with the focus');
  } finally {
    xterm.kill();
    await app.stop();
  }
});

test('zoom is off: zoom keys and Ctrl+wheel leave the page at 100%, and a zoom level an older run kept is gone', async () => {
  const dirs = freshHome();
  // What chromium keeps in the profile after Ctrl+plus on the page.
  const prefs = path.join(dirs.data, 'vesk-chat', 'webview', 'Default');
  mkdirSync(prefs, { recursive: true });
  writeFileSync(path.join(prefs, 'Preferences'), JSON.stringify({
    partition: { per_host_zoom_levels: { x: { 'vesk.localhost': { last_modified: '13441899664506773', zoom_level: 1.2239 } } } },
  }));
  const app = await startDesktop({ dirs });
  try {
    assert.equal(await app.page.evaluate(() => devicePixelRatio), 1, 'the kept zoom level came back');
    await countInput(app.page);
    const id = await mainWindowId();
    await focused(id);
    for (const k of ['ctrl+plus', 'ctrl+equal', 'ctrl+minus', 'ctrl+KP_Add']) await key(k);
    await sh('xdotool', ['mousemove', '--window', id, '400', '400']);
    await sh('xdotool', ['keydown', 'ctrl', 'click', '4', 'click', '4', 'keyup', 'ctrl']);
    // A key that does nothing comes last: once the page has it, chromium has handled the ones before.
    await key('ctrl+F9');
    await inputSeen(app.page, { 'C-+': 2, 'C-=': 1, 'C--': 1, 'C-wheel': 2, 'C-F9': 1 });
    assert.equal(await app.page.evaluate(() => devicePixelRatio), 1);
  } finally {
    await app.stop();
  }
});

test('the page is the only history: no way back from a room leaves it', async () => {
  const app = await startDesktop({ dirs: await namedUser(), args: [link(CODE)] });
  try {
    await inRoom(app.page, CODE);
    const cdp = await app.page.context().newCDPSession(app.page);
    const history = async () => (await cdp.send('Page.getNavigationHistory')).entries.map((e) => e.url);
    await until(async () => (await history()).every((u) => u.startsWith(ORIGIN)), 'the boot page to leave the history');
    await countInput(app.page);
    const id = await mainWindowId();
    await focused(id);
    for (let i = 0; i < 3; i++) await key('alt+Left');
    await sh('xdotool', ['mousemove', '--window', id, '600', '400', 'click', '8', 'click', '8']);
    await key('ctrl+F9');
    await inputSeen(app.page, { 'A-ArrowLeft': 3, button3: 2, 'C-F9': 1 });
    await app.page.evaluate(() => { for (let i = 0; i < 3; i++) history.back(); });
    // Going back is asynchronous, and the room's own entry may be the first one (when the page had
    // routed to it before the boot page left): wait until chromium stands at the first entry.
    const { currentIndex, entries } = await until(async () => {
      const h = await cdp.send('Page.getNavigationHistory');
      return h.currentIndex === 0 ? h : null;
    }, 'the first history entry', 40_000);
    assert.ok(entries[currentIndex].url.startsWith(ORIGIN), entries[currentIndex].url);
    await app.page.waitForFunction(() => document.querySelector('.landing, .room'), null, { timeout: 40_000 });
    assert.equal(await app.page.evaluate(() => typeof globalThis.veskHost?.invoke), 'function');
  } finally {
    await app.stop();
  }
});

test('a top-level navigation that nothing pauses comes back to the room, where the bridge answers', async () => {
  const app = await startDesktop({ dirs: await namedUser(), args: [link(CODE)] });
  try {
    await inRoom(app.page, CODE);
    const cdp = await app.page.context().newCDPSession(app.page);
    const away = {
      'about:blank from the page': () => app.page.evaluate(() => { location.href = 'about:blank'; }),
      'a data: address': () => cdp.send('Page.navigate', { url: 'data:text/html,away' }),
    };
    for (const [what, go] of Object.entries(away)) {
      const left = await app.page.evaluate(() => { globalThis.__left = true; return location.href; });
      await go().catch(() => {});
      await until(() => app.page.evaluate((o) => location.href.startsWith(`${o}/`) && !globalThis.__left, ORIGIN)
        .catch(() => false), `the window back from ${what}`, 40_000);
      await inRoom(app.page, CODE);
      assert.equal(await app.page.evaluate(() => location.href), left);
      assert.deepEqual(await invoke(app.page, 'take_links', {}), { ok: [] }, 'the bridge answers');
    }
  } finally {
    await app.stop();
  }
});

test('one window: new-window keys leave one page target, and a middle click on a chat link opens the system browser', async () => {
  const dirs = await namedUser();
  const opener = standInOpener(dirs.root);
  const app = await startDesktop({ dirs, args: [link(CODE)], env: opener.env });
  const browserCdp = await app.browser.newBrowserCDPSession();
  const created = [];
  browserCdp.on('Target.targetCreated', (e) => { if (e.targetInfo.type === 'page') created.push(e.targetInfo.url); });
  await browserCdp.send('Target.setDiscoverTargets', { discover: true });
  try {
    await inRoom(app.page, CODE);
    await until(() => created.length >= 1, 'the own page reported');
    created.length = 0;
    const id = await mainWindowId();
    for (const k of ['ctrl+n', 'ctrl+t', 'ctrl+shift+n']) {
      const before = created.length;
      await focused(id);
      await key(k);
      await until(() => created.length > before, `chromium to open a window for ${k}`);
      await until(async () => (await pageTargets(app.browser)).length === 1, `the window of ${k} to close`);
    }

    const url = 'https://example.test/chat?from=room';
    await app.page.fill('.composer textarea', `look: ${url}`);
    await app.page.press('.composer textarea', 'Enter');
    const box = await (await app.page.waitForSelector(`a[href="${url}"]`)).boundingBox();
    created.length = 0;
    await focused(id);
    await sh('xdotool', ['mousemove', '--window', id, String(Math.round(box.x + 5)), String(Math.round(box.y + box.height / 2)), 'click', '2']);
    await until(() => opener.opened().length > 0, 'the system browser');
    await until(async () => (await pageTargets(app.browser)).length === 1, 'one page target');
    // An address opened after it shows that the link was not opened a second time.
    const marker = 'mailto:marker@example.test';
    assert.deepEqual(await invoke(app.page, 'shell:open_url', { url: marker }), { ok: null });
    await until(() => opener.opened().some(([u]) => u === marker), 'the marker in the system browser');
    assert.deepEqual(opener.opened(), [[url], [marker]]);
    assert.deepEqual(created, [], 'no window of ours opened');
    assert.ok(app.page.url().startsWith(ORIGIN));
  } finally {
    await app.stop();
  }
});

test('the minimum size is in logical pixels, also after the window was maximised, restored and resized', async () => {
  // A display at 1.5 times: chromium's own scale factor, as a desktop setting would give it.
  const dirs = freshHome();
  const wrapper = path.join(dirs.root, 'chromium-scaled');
  writeFileSync(wrapper, '#!/bin/sh\nexec /usr/lib/chromium/chromium --force-device-scale-factor=1.5 "$@"\n');
  chmodSync(wrapper, 0o755);
  const app = await startDesktop({ dirs, env: { VESK_CHROMIUM_BIN: wrapper } });
  try {
    assert.equal(await app.page.evaluate(() => devicePixelRatio), 1.5);
    const id = await mainWindowId();
    const hints = async () => /minimum size: (\d+) by (\d+)/.exec(await sh('xprop', ['-id', id, 'WM_NORMAL_HINTS']))?.slice(1).join('x');
    await until(async () => (await hints()) === '570x840', 'the minimum size hint of 380x560 logical pixels');
    const size = async () => {
      const g = /Geometry: (\d+)x(\d+)/.exec(await sh('xdotool', ['getwindowgeometry', id]));
      return g ? { w: Number(g[1]), h: Number(g[2]) } : null;
    };
    await sh('wmctrl', ['-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz']);
    await until(async () => (await windowStates(id)).includes('maximized_horz'), 'maximised');
    await sh('wmctrl', ['-i', '-r', id, '-b', 'remove,maximized_vert,maximized_horz']);
    await until(async () => !(await windowStates(id)).includes('maximized_horz'), 'restored');
    const restored = await until(size, 'its size');
    await sh('xdotool', ['windowsize', id, '100', '100']);
    const small = await until(async () => { const s = await size(); return s && s.w !== restored.w ? s : null; }, 'the window to shrink');
    assert.deepEqual(small, { w: 570, h: 840 });
  } finally {
    await app.stop();
  }
});
