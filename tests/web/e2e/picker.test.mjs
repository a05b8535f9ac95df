// The record dialog in a real page against the fake desktop host: sources and previews, the options
// and their settings, starting, and the saved recordings.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { reject, hang, calls, setAnswer, waitForCall } from '../../helpers/fake-bridge.mjs';
import { pageEnv, scriptErrors, storedSettings as stored } from '../../helpers/page-env.mjs';

const env = pageEnv();
let thumb;
before(() => {
  const jpeg = spawnSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x180', '-frames:v', '1',
    '-f', 'image2pipe', '-c:v', 'mjpeg', '-']);
  assert.equal(jpeg.status, 0, String(jpeg.stderr));
  thumb = `data:image/jpeg;base64,${jpeg.stdout.toString('base64')}`;
});

const HOSTILE = '<img src=x onerror="globalThis.__pwned=1">Notes & "todo"';
const sourcesFor = (jpg) => [
  { id: 'screen:101', kind: 'screen', title: 'Screen 1', app: 'DP-1', width: 1920, height: 1080, thumb: jpg },
  { id: 'screen:102', kind: 'screen', title: 'Screen 2', app: '', width: 1280, height: 1024, thumb: null },
  { id: 'window:5', kind: 'window', title: HOSTILE, app: 'xterm', width: 800, height: 600, thumb: jpg },
  { id: 'window:6', kind: 'window', title: 'Editor', app: 'gedit', width: 0, height: 0, thumb: null },
];

// Screenshots for a look at the dialog: set VESK_SHOTS to a folder.
async function shot(page, name) {
  if (process.env.VESK_SHOTS) await page.screenshot({ path: path.join(process.env.VESK_SHOTS, `${name}.png`) });
}

/**
 * A page with the fake host and stored settings; `open(opts)` opens the dialog there. Its `onStart`
 * records each choice and answers as `globalThis.startAnswer` says: "ok", a rejection text, or "hold".
 */
async function newPage(t, script, stored) {
  const seed = stored && { content: `localStorage.setItem('vesk.settings.v1', ${JSON.stringify(JSON.stringify(stored))});` };
  const { page, errors: all } = await env.open(t, {
    context: { viewport: { width: 1200, height: 780 } }, init: seed ? [seed] : [],
    bridge: { rec_supported: true, ...script }, fixture: true,
  });
  const errors = { get list() { return scriptErrors(all); } };
  const open = (opts = {}) => page.evaluate(async (opts) => {
    const { openRecordPicker } = await import('/js/picker.js');
    globalThis.starts = [];
    globalThis.startAnswer = 'ok';
    globalThis.closePicker = openRecordPicker({
      ...opts,
      onStart: (choice) => {
        globalThis.starts.push(choice);
        const a = globalThis.startAnswer;
        if (a === 'ok') return Promise.resolve();
        if (a === 'hold') return new Promise(() => {});
        return Promise.reject(a);
      },
    });
  }, opts);
  return { page, errors, open };
}

const state = (page) => page.evaluate(() => {
  const box = document.querySelector('.modal.picker');
  if (!box) return null;
  const q = (s) => box.querySelector(s);
  return {
    label: box.getAttribute('aria-label'),
    tabs: [...box.querySelectorAll('[role="tab"]')].map((b) => `${b.textContent.trim()}:${b.getAttribute('aria-selected')}`),
    foot: !q('.picker-foot').hidden,
    sources: [...box.querySelectorAll('.src')].map((b) => ({
      id: b.dataset.id,
      pressed: b.getAttribute('aria-pressed'),
      title: b.querySelector('.src-title').textContent,
      meta: b.querySelector('.src-meta').textContent,
      preview: b.querySelector('.src-thumb img') ? 'image' : b.querySelector('.src-thumb svg') ? 'icon' : 'none',
    })),
    empty: q('.picker-body .picker-empty')?.textContent.trim() ?? null,
    spinner: !!q('.picker-body .spinner'),
    fps: q('.picker-foot select').value,
    system: q('[data-opt="system"]').checked,
    mic: q('[data-opt="mic"]').checked,
    startDisabled: q('.picker-foot .btn.primary').disabled,
  };
});

const toasts = (page) => page.evaluate(() => [...document.querySelectorAll('.toast')].map((el) => `${el.className}|${el.textContent}`));

test('opens on the screens with the first one chosen, presets the options and hands the choice over', async (t) => {
  const cases = [
    { stored: null, fps: '30', system: true, mic: true },
    { stored: { recFps: 60, recSystemAudio: false, recMic: true }, fps: '60', system: false, mic: true },
    // A rate the list does not offer chooses none, and a start hands over fps 0 (the host raises it).
    { stored: { recFps: 24, recSystemAudio: true, recMic: false }, fps: '', system: true, mic: false },
  ];
  for (const c of cases) {
    const { page, errors, open } = await newPage(t, { rec_sources: sourcesFor(thumb) }, c.stored);
    await open();
    await page.waitForSelector('.src[aria-pressed="true"]');
    const s = await state(page);
    assert.equal(s.label, 'Record your screen');
    assert.deepEqual(s.tabs, ['Screens:true', 'Windows:false', 'Recordings:false']);
    assert.deepEqual(s.sources.map((x) => [x.id, x.pressed]), [['screen:101', 'true'], ['screen:102', 'false']]);
    assert.deepEqual([s.fps, s.system, s.mic, s.startDisabled, s.foot], [c.fps, c.system, c.mic, false, true]);
    if (!c.stored) await shot(page, 'picker-screens');

    await page.click('.picker-foot .btn.primary');
    await page.waitForSelector('.modal.picker', { state: 'detached' });
    const [choice] = await page.evaluate(() => globalThis.starts);
    assert.deepEqual(Object.entries(choice), [['id', 'screen:101'], ['fps', Number(c.fps)], ['systemAudio', c.system], ['mic', c.mic]]);
    // Opening saves nothing.
    assert.deepEqual(await stored(page), c.stored || {});
    assert.deepEqual(errors.list, []);
  }

  // Every change is saved at once.
  const { page, open } = await newPage(t, { rec_sources: sourcesFor(thumb) });
  await open();
  await page.selectOption('.picker-foot select', '60');
  await page.click('[data-opt="system"]');
  let saved = await stored(page);
  assert.deepEqual([saved.recFps, saved.recSystemAudio, saved.recMic], [60, false, true]);
  await page.click('[data-opt="mic"]');
  await page.selectOption('.picker-foot select', '30');
  saved = await stored(page);
  assert.deepEqual([saved.recFps, saved.recSystemAudio, saved.recMic], [30, false, false]);
});

test('sources show their previews, details and titles as plain text; tab switches keep the choice', async (t) => {
  const { page, errors, open } = await newPage(t, { rec_sources: sourcesFor(thumb) });
  await open({ tab: 'window' });
  await page.waitForSelector('.src');
  let s = await state(page);
  assert.deepEqual(s.tabs, ['Screens:false', 'Windows:true', 'Recordings:false']);
  assert.deepEqual(s.sources, [
    { id: 'window:5', pressed: 'false', title: HOSTILE, meta: 'xterm · 800×600', preview: 'image' },
    { id: 'window:6', pressed: 'false', title: 'Editor', meta: 'gedit', preview: 'icon' },
  ]);
  // Opened on the windows nothing is chosen in advance.
  assert.equal(s.startDisabled, true);
  assert.equal(await page.evaluate(() => globalThis.__pwned), undefined);
  assert.equal(await page.locator('.src img[src="x"]').count(), 0);
  await shot(page, 'picker-windows');

  await page.click('.src[data-id="window:5"]');
  await page.click('[role="tab"][data-tab="screen"]');
  s = await state(page);
  assert.deepEqual(s.sources.map((x) => [x.meta, x.preview, x.pressed]), [
    ['DP-1 · 1920×1080', 'image', 'false'], ['1280×1024', 'icon', 'false']]);
  assert.equal(s.startDisabled, false);
  await page.click('[role="tab"][data-tab="window"]');
  s = await state(page);
  assert.deepEqual(s.sources.map((x) => x.pressed), ['true', 'false']);
  assert.equal((await calls(page, 'rec_sources')).length, 1);

  await page.click('.picker-foot .btn.primary');
  await page.waitForSelector('.modal.picker', { state: 'detached' });
  assert.equal((await page.evaluate(() => globalThis.starts))[0].id, 'window:5');
  assert.deepEqual(errors.list, []);
});

test('an empty, pending or failed listing shows the empty texts', async (t) => {
  const cases = [
    { answer: [], screen: 'No screens found.', window: 'No open windows to record.', toasts: [] },
    { answer: reject('busy'), screen: 'No screens found.', window: 'No open windows to record.', toasts: ['toast bad|Couldn\'t list screens: busy'] },
    { answer: hang(), screen: 'Finding screens and windows…', window: 'Finding screens and windows…', toasts: [], spinner: true },
  ];
  for (const c of cases) {
    const { page, open } = await newPage(t, { rec_sources: c.answer });
    await open();
    await waitForCall(page, 'rec_sources');
    await page.waitForFunction((text) => document.querySelector('.modal.picker .picker-empty')?.textContent.trim() === text, c.screen);
    // read at once: a toast goes after a few seconds, which a busy machine can take to get here
    const shown = await toasts(page);
    const screen = await state(page);
    await page.click('[role="tab"][data-tab="window"]');
    const win = await state(page);
    assert.deepEqual([screen.empty, win.empty], [c.screen, c.window]);
    assert.equal(screen.spinner, !!c.spinner);
    assert.equal(win.startDisabled, true);
    assert.deepEqual(shown, c.toasts);
  }
});

test('a failed start re-enables the button, shows the host text and lists the sources again', async (t) => {
  const { page, errors, open } = await newPage(t, { rec_sources: sourcesFor(thumb) });
  await open();
  await page.waitForSelector('.src[aria-pressed="true"]');
  await page.click('.src[data-id="screen:102"]');
  await page.evaluate(() => { globalThis.startAnswer = 'That screen or window is gone. Pick it again.'; });
  await page.click('.picker-foot .btn.primary');
  await waitForCall(page, 'rec_sources', { count: 2 });
  await page.waitForFunction(() => document.querySelector('.src[data-id="screen:102"]')?.getAttribute('aria-pressed') === 'true'
    && !document.querySelector('.picker-foot .btn.primary').disabled);
  let s = await state(page);
  assert.equal(s.startDisabled, false);
  assert.deepEqual(s.sources.map((x) => x.pressed), ['false', 'true']);
  assert.deepEqual(await toasts(page), ['toast bad|That screen or window is gone. Pick it again.']);

  // The chosen screen is gone from the new list: nothing is marked, the start stays possible.
  await setAnswer(page, 'rec_sources', sourcesFor(null).filter((x) => x.id !== 'screen:102'));
  await page.click('.picker-foot .btn.primary');
  await waitForCall(page, 'rec_sources', { count: 3 });
  await page.waitForFunction(() => !document.querySelector('.src[data-id="screen:102"]')
    && !document.querySelector('.picker-foot .btn.primary').disabled);
  s = await state(page);
  assert.deepEqual(s.sources.map((x) => [x.id, x.pressed]), [['screen:101', 'false']]);
  assert.equal(s.startDisabled, false);
  assert.deepEqual((await page.evaluate(() => globalThis.starts)).map((c) => c.id), ['screen:102', 'screen:102']);

  // While a start is on its way, a double click and the button do nothing more.
  await page.evaluate(() => { globalThis.startAnswer = 'hold'; });
  await page.dblclick('.src[data-id="screen:101"]');
  assert.equal((await state(page)).startDisabled, true);
  await page.click('.picker-foot .btn.primary', { force: true });
  await page.dblclick('.src[data-id="screen:101"]');
  assert.equal((await page.evaluate(() => globalThis.starts)).length, 3);
  assert.ok(await page.$('.modal.picker'));
  assert.deepEqual(errors.list, []);
});

test('opened on the recordings without recording: sources only when a source tab is shown, no start', async (t) => {
  const { page, open } = await newPage(t, { rec_sources: sourcesFor(thumb) });
  await open({ canRecord: false, tab: 'files' });
  await page.waitForSelector('.picker-empty');
  assert.equal((await state(page)).foot, false);
  assert.equal((await calls(page, 'rec_sources')).length, 0);

  await page.click('[role="tab"][data-tab="screen"]');
  await page.waitForSelector('.src');
  let s = await state(page);
  assert.equal(s.foot, true);
  assert.deepEqual(s.sources.map((x) => x.id), ['screen:101', 'screen:102']);
  await page.click('.src[data-id="screen:102"]');
  await page.dblclick('.src[data-id="screen:101"]');
  s = await state(page);
  assert.deepEqual(s.sources.map((x) => x.pressed), ['true', 'false']);
  assert.equal(s.startDisabled, true);
  assert.equal((await page.evaluate(() => globalThis.starts)).length, 0);
  assert.equal((await calls(page, 'rec_sources')).length, 1);
});

test('the recordings tab lists the files and plays, shows and deletes them', async (t) => {
  const now = Date.now();
  const files = [
    { name: 'vesk chat 2026-12-16 05-00-00.mp4', kind: 'video', size: 5452595, modified: now - 60000 },
    { name: '<b>shot</b>.png', kind: 'picture', size: 2048, modified: now - 120000 },
  ];
  const { page, errors, open } = await newPage(t, {
    media_list: files,
    media_open: null,
    media_reveal: reject('The file is gone.'),
    media_folder: null,
    media_delete: (args, ctx) => {
      ctx.state.deletes = (ctx.state.deletes || 0) + 1;
      if (ctx.state.deletes === 1) throw 'Permission denied (os error 13)';
      return null;
    },
  });
  await open({ tab: 'files' });
  await page.waitForSelector('.file');
  const rows = () => page.evaluate(async () => {
    const { icon } = await import('/js/icons.js');
    const parsed = (html) => { const t = document.createElement('template'); t.innerHTML = html; return t.innerHTML; };
    const which = (el) => ['film', 'image'].find((n) => el.innerHTML === parsed(icon(n))) || 'other';
    return {
      count: document.querySelector('.files-head span').textContent,
      rows: [...document.querySelectorAll('.file')].map((r) => [
        r.querySelector('.file-name').textContent, r.querySelector('.file-meta').textContent, which(r.querySelector('.file-icon'))]),
      empty: document.querySelector('.picker-body .picker-empty')?.textContent.trim() ?? null,
    };
  });
  const first = await rows();
  assert.equal(first.count, '2 files');
  assert.deepEqual(first.rows.map((r) => r[0]), files.map((f) => f.name));
  assert.match(first.rows[0][1], /^Today \S+.* · 5\.2 MB$/);
  assert.match(first.rows[1][1], / · 2 KB$/);
  assert.deepEqual(first.rows.map((r) => r[2]), ['film', 'image']);
  assert.equal((await state(page)).foot, false);
  assert.equal((await calls(page, 'rec_sources')).length, 0);
  await shot(page, 'picker-recordings');

  const video = page.locator('.file').nth(0);
  await video.locator('[data-act="play"]').click();
  await video.locator('[data-act="reveal"]').click();
  await page.click('.files-head .btn');
  assert.deepEqual((await calls(page, 'media_open')).map((c) => c.args), [{ kind: 'video', name: files[0].name }]);
  assert.deepEqual((await calls(page, 'media_reveal')).map((c) => c.args), [{ kind: 'video', name: files[0].name }]);
  assert.deepEqual((await calls(page, 'media_folder')).map((c) => c.args), [{ kind: 'video' }]);
  await page.waitForSelector('.toast.bad');
  assert.deepEqual(await toasts(page), ['toast bad|The file is gone.']);

  // Delete takes two clicks within 3 s; a lone click disarms by itself.
  const del = video.locator('[data-act="delete"]');
  await del.click();
  assert.deepEqual(await del.evaluate((b) => [b.title, b.classList.contains('armed')]), ['Click again to delete', true]);
  await page.waitForFunction(() => !document.querySelector('[data-act="delete"].armed'), null, { timeout: 15000 });
  assert.deepEqual(await del.evaluate((b) => [b.title, b.classList.contains('armed')]), ['Delete', false]);
  assert.equal((await calls(page, 'media_delete')).length, 0);

  // The first delete fails: the row stays and says why.
  await del.click();
  await del.click();
  // (the earlier toast may have faded by now on a slow machine: look for this one by its text)
  await page.waitForFunction(() => [...document.querySelectorAll('.toast.bad')].some((el) => el.textContent.includes('Permission denied')));
  assert.equal((await rows()).rows.length, 2);
  assert.match((await toasts(page)).at(-1), /Permission denied \(os error 13\)$/);

  await del.click();
  await page.waitForFunction(() => document.querySelectorAll('.file').length === 1);
  assert.equal((await rows()).count, '1 file');
  const pic = page.locator('.file [data-act="delete"]');
  await pic.click();
  await pic.click();
  await page.waitForSelector('.file', { state: 'detached' });
  const last = await rows();
  assert.deepEqual([last.count, last.empty], ['', 'No recordings yet. Pick a screen or window to make one.']);
  assert.deepEqual((await calls(page, 'media_delete')).map((c) => c.args), [
    { kind: 'video', name: files[0].name }, { kind: 'video', name: files[0].name }, { kind: 'picture', name: files[1].name }]);

  // The list is asked for each time the tab is shown.
  await page.click('[role="tab"][data-tab="screen"]');
  await page.click('[role="tab"][data-tab="files"]');
  await waitForCall(page, 'media_list', { count: 2 });
  assert.deepEqual(errors.list, []);
});

test('late answers draw only where they belong', async (t) => {
  const { page, errors, open } = await newPage(t, {
    rec_sources: (args, ctx) => (ctx.state.holdSources
      ? new Promise((resolve, fail) => { ctx.state.sources = () => fail('busy'); }) : ctx.state.list),
    media_list: [{ name: 'vesk chat 2026-12-16 05-00-00.mp4', kind: 'video', size: 1, modified: 1 }],
    media_delete: (args, ctx) => new Promise((resolve) => { ctx.state.deleted = () => resolve(null); }),
  });
  await page.evaluate((list) => { globalThis.__veskFake.state.list = list; }, sourcesFor(null));

  // The last file's deletion ends while the screens are shown: they stay.
  await open({ tab: 'files' });
  const del = page.locator('.file [data-act="delete"]');
  await del.click();
  await del.click();
  await waitForCall(page, 'media_delete');
  await page.click('[role="tab"][data-tab="screen"]');
  await page.waitForSelector('.src');
  await page.evaluate(async () => {
    globalThis.__veskFake.state.deleted();
    // two turns: the host's answer, then what the page does with it
    for (let i = 0; i < 2; i++) await new Promise((r) => setTimeout(r, 0));
  });
  assert.deepEqual((await state(page)).sources.map((x) => x.id), ['screen:101', 'screen:102']);

  // A listing that fails after the dialog was closed tells nothing.
  await page.evaluate(() => { globalThis.__veskFake.state.holdSources = true; });
  await open();
  await waitForCall(page, 'rec_sources', { count: 2 });
  await page.keyboard.press('Escape');
  await page.evaluate(async () => {
    globalThis.__veskFake.state.sources();
    for (let i = 0; i < 2; i++) await new Promise((r) => setTimeout(r, 0));
  });
  assert.deepEqual(await toasts(page), []);
  assert.deepEqual(errors.list, []);
});

test('the close button, Escape and a press beside the dialog close it', async (t) => {
  const { page, open } = await newPage(t, { rec_sources: sourcesFor(null) });
  for (const how of ['button', 'escape', 'backdrop']) {
    await open();
    await page.waitForSelector('.src');
    if (how === 'button') {
      assert.equal(await page.getAttribute('.modal-close', 'aria-label'), 'Close');
      await page.click('.modal-close');
    }
    if (how === 'escape') await page.keyboard.press('Escape');
    if (how === 'backdrop') await page.mouse.click(5, 5);
    assert.equal(await page.$('.modal-wrap'), null, how);
  }
});
