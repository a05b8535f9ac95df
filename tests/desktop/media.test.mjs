// The media library through the page's bridge: names and kinds, writing in pieces, the listing of a
// fixture, deleting, and opening or revealing with stub openers on PATH that note their arguments.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdirSync, readFileSync, symlinkSync, utimesSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, freshHome, invoke, until } from '../helpers/desktop.mjs';

const bytes = (text) => new Uint8Array(Buffer.from(text));
const write = (page, kind, name, text, append) =>
  invoke(page, 'media_write', bytes(text), { headers: { 'x-kind': kind, 'x-name': name, ...(append === undefined ? {} : { 'x-append': append }) } });

// Stub openers: xdg-open notes its arguments; dbus-send finds no file manager.
function stubs(root) {
  const bin = path.join(root, 'bin');
  mkdirSync(bin, { recursive: true });
  for (const [name, code] of [['xdg-open', 0], ['dbus-send', 1]]) {
    writeFileSync(path.join(bin, name), `#!/bin/sh\nprintf '%s\\n' "$@" >> '${path.join(root, name + '.calls')}'\nexit ${code}\n`);
    chmodSync(path.join(bin, name), 0o755);
  }
  return { PATH: `${bin}:${process.env.PATH}` };
}

async function calls(root, name, count = 1) {
  const file = path.join(root, name + '.calls');
  const read = () => (existsSync(file) ? readFileSync(file, 'utf8') : '');
  // The program is started, not waited for: give it time to be called `count` times in all.
  for (let i = 0; i < 250 && read().split('\n').length - 1 < count; i++) await new Promise((r) => setTimeout(r, 20));
  await new Promise((r) => setTimeout(r, 50));
  return read();
}

let app;
let videos;
let pictures;
before(async () => {
  const dirs = freshHome();
  app = await startDesktop({ dirs, env: stubs(dirs.root) });
  videos = path.join(dirs.home, 'Videos', 'vesk chat');
  pictures = path.join(dirs.home, 'Pictures', 'vesk chat');
});
after(async () => { await app?.stop(); });

test('kinds and names decide before anything is written', async () => {
  const a116 = 'a'.repeat(116);
  const cases = [
    ['video', 'vesk chat 2026-12-16 10-00-00.mp4', null],
    ['video', 'clip (2)_final-cut.WEBM', null],
    ['picture', 'shot.JPG', null],
    ['video', `${a116}.mp4`, null],
    ['video', `${a116}a.mp4`, 'invalid file name'],
    ['video', '..', 'invalid file name'],
    ['video', '.hidden.mp4', 'invalid file name'],
    ['video', 'sub/clip.mp4', 'invalid file name'],
    ['video', 'café.mp4', 'invalid file name'],
    ['video', 'webm', null],  // without a dot the whole name is the extension
    ['video', 'shot.png', 'invalid file name'],
    ['picture', 'shot.jpeg', 'invalid file name'],
    ['Video', 'clip.mp4', 'unknown folder'],
    ['videos', '..', 'unknown folder'],
    ['', 'clip.mp4', 'unknown folder'],
  ];
  for (const [kind, name, error] of cases) {
    const r = await write(app.page, kind, name, 'x', '0');
    if (error) assert.deepEqual(r, { err: error, type: 'string' }, `${kind} ${name}`);
    else assert.equal(r.ok, path.join(kind === 'video' ? videos : pictures, name), `${kind} ${name}`);
  }
  // The same rules hold for the commands that take kind and name as arguments.
  assert.deepEqual(await invoke(app.page, 'media_delete', { kind: 'video', name: '../x.mp4' }), { err: 'invalid file name', type: 'string' });
  assert.deepEqual(await invoke(app.page, 'media_open', { kind: 'movie', name: 'x.mp4' }), { err: 'unknown folder', type: 'string' });
  assert.deepEqual(await invoke(app.page, 'media_write', { kind: 'video' }, { headers: { 'x-kind': 'video', 'x-name': 'j.mp4' } }),
    { err: 'expected raw bytes', type: 'string' });
  assert.ok(!existsSync(path.join(videos, 'j.mp4')));
});

test('a recording written in pieces: "AB", then "CD" appended, is "ABCD"', async () => {
  assert.equal((await write(app.page, 'video', 'piece.webm', 'AB', '0')).ok, path.join(videos, 'piece.webm'));
  await write(app.page, 'video', 'piece.webm', 'CD', '1');
  assert.equal(readFileSync(path.join(videos, 'piece.webm'), 'utf8'), 'ABCD');
  await write(app.page, 'video', 'piece.webm', 'EF');  // no x-append: replaced
  assert.equal(readFileSync(path.join(videos, 'piece.webm'), 'utf8'), 'EF');

  // A planted link under a media name is not followed.
  writeFileSync(path.join(app.dirs.root, 'victim'), 'keep');
  symlinkSync(path.join(app.dirs.root, 'victim'), path.join(videos, 'planted.mp4'));
  const r = await write(app.page, 'video', 'planted.mp4', 'EVIL', '1');
  assert.equal(r.err, 'the name is taken by something that is not a file');
  assert.equal(readFileSync(path.join(app.dirs.root, 'victim'), 'utf8'), 'keep');
});

test('open, reveal, folder and delete', async () => {
  await write(app.page, 'video', 'my clip.mp4', 'x', '0');
  assert.deepEqual(await invoke(app.page, 'media_open', { kind: 'video', name: 'my clip.mp4' }), { ok: null });
  assert.equal(await calls(app.dirs.root, 'xdg-open'), path.join(videos, 'my clip.mp4') + '\n');

  // No file manager on the bus: the folder is opened instead.
  assert.deepEqual(await invoke(app.page, 'media_reveal', { kind: 'picture', name: 'none.png' }), { ok: null });
  assert.match(await calls(app.dirs.root, 'dbus-send'), /^array:string:file:\/\/.*\/Pictures\/vesk%20chat\/none\.png$/m);
  assert.equal(await calls(app.dirs.root, 'xdg-open', 2), `${path.join(videos, 'my clip.mp4')}\n${pictures}\n`);

  assert.deepEqual(await invoke(app.page, 'media_folder', { kind: 'video' }), { ok: null });
  assert.equal((await calls(app.dirs.root, 'xdg-open', 3)).split('\n').at(-2), videos);

  assert.deepEqual(await invoke(app.page, 'media_open', { kind: 'video', name: 'gone.mp4' }),
    { err: 'No such file or directory (os error 2)', type: 'string' });
  assert.deepEqual(await invoke(app.page, 'media_delete', { kind: 'video', name: 'my clip.mp4' }), { ok: null });
  assert.ok(!existsSync(path.join(videos, 'my clip.mp4')));
  assert.deepEqual(await invoke(app.page, 'media_delete', { kind: 'video', name: 'my clip.mp4' }),
    { err: 'No such file or directory (os error 2)', type: 'string' });
});

// The stub opener, for the length of `fn`, as the script `body`.
async function withOpener(body, fn) {
  const stub = path.join(app.dirs.root, 'bin', 'xdg-open');
  const kept = readFileSync(stub, 'utf8');
  writeFileSync(stub, `#!/bin/sh\n${body}\n`);
  try {
    await fn();
  } finally {
    writeFileSync(stub, kept);
  }
}

test('a file or folder that no program opens says so, in words and in the recordings tab', async () => {
  await write(app.page, 'video', 'unplayable.webm', 'x', '0');
  await withOpener('exit 3', async () => {
    assert.deepEqual(await invoke(app.page, 'media_open', { kind: 'video', name: 'unplayable.webm' }),
      { err: 'No program here opens this file', type: 'string' });
    await app.page.evaluate(async () => {
      const { openRecordPicker } = await import('/js/picker.js');
      globalThis.__closePicker = openRecordPicker({ onStart: () => Promise.resolve(), canRecord: false, tab: 'files' });
    });
    const shown = (text) => app.page.waitForFunction((t) => [...document.querySelectorAll('.toast.bad')].some((el) => el.textContent === t), text);
    try {
      await app.page.locator('.file', { hasText: 'unplayable.webm' }).locator('[data-act="play"]').click();
      await shown('No program here opens this file');
      await app.page.click('.files-head .btn');
      await shown('No program here opens folders');
    } finally {
      await app.page.evaluate(() => globalThis.__closePicker());
    }
  });
});

test('an opener that keeps running has opened the file, and holds up no other call meanwhile', async () => {
  const pidFile = path.join(app.dirs.root, 'opener.pid');
  await withOpener(`echo $$ > '${pidFile}'\nexec sleep 120`, async () => {
    await write(app.page, 'video', 'long.webm', 'x', '0');
    const answers = await app.page.evaluate(async () => {
      const order = [];
      const opened = globalThis.veskHost.invoke('media_open', { kind: 'video', name: 'long.webm' })
        .then(() => order.push('media_open'), (e) => order.push(`media_open failed: ${e}`));
      await globalThis.veskHost.invoke('take_links', {});
      order.push('take_links');
      await opened;
      return order;
    });
    assert.deepEqual(answers, ['take_links', 'media_open']);
    const pid = await until(() => existsSync(pidFile) && Number(readFileSync(pidFile, 'utf8')), 'the opener to run');
    process.kill(pid, 'SIGKILL');
  });
});

test('the listing of a fixture, and Downloads when Videos is not named', async () => {
  const dirs = freshHome();
  const downloads = path.join(dirs.home, 'Fetched', 'vesk chat');
  const pics = path.join(dirs.home, 'Pics', 'vesk chat');
  mkdirSync(dirs.config, { recursive: true });
  writeFileSync(path.join(dirs.config, 'user-dirs.dirs'), 'XDG_DOWNLOAD_DIR="$HOME/Fetched"\nXDG_PICTURES_DIR="$HOME/Pics"\n');
  const at = (file, text, ms) => {
    mkdirSync(path.dirname(file), { recursive: true });
    writeFileSync(file, text);
    utimesSync(file, new Date(ms), new Date(ms));
  };
  const ten = Date.UTC(2026, 11, 16, 10, 0, 0, 250);
  at(path.join(downloads, 'morning.mp4'), '12345', ten);
  at(path.join(downloads, 'tie.webm'), '1', ten - 86_400_000);
  at(path.join(downloads, 'old.mp4'), '123', Date.UTC(1960, 0, 1));
  at(path.join(downloads, 'stray.png'), 'x', ten);
  mkdirSync(path.join(downloads, 'folder.mp4'));
  symlinkSync(path.join(downloads, 'morning.mp4'), path.join(downloads, 'link.mp4'));
  at(path.join(pics, 'later.png'), '1234567', ten + 3_600_000);
  at(path.join(pics, 'tie.jpg'), '12', ten - 86_400_000);

  const other = await startDesktop({ dirs, env: stubs(dirs.root) });
  try {
    assert.deepEqual(await invoke(other.page, 'media_list', {}), {
      ok: [
        { name: 'later.png', kind: 'picture', size: 7, modified: ten + 3_600_000 },
        { name: 'morning.mp4', kind: 'video', size: 5, modified: ten },
        { name: 'tie.webm', kind: 'video', size: 1, modified: ten - 86_400_000 },
        { name: 'tie.jpg', kind: 'picture', size: 2, modified: ten - 86_400_000 },
        { name: 'old.mp4', kind: 'video', size: 3, modified: 0 },
      ],
    });
    assert.equal((await write(other.page, 'video', 'new.mp4', 'x', '0')).ok, path.join(downloads, 'new.mp4'));
    assert.ok(!existsSync(path.join(dirs.home, 'Videos')), 'no Videos folder is made');
  } finally {
    await other.stop();
  }
});

test('a reveal that waits on a file manager which never answers holds up no other call', async () => {
  const dirs = freshHome();
  const env = stubs(dirs.root);
  const asked = path.join(dirs.root, 'asked');
  // This file manager takes the call and never answers it (the host gives up on it after a while).
  writeFileSync(path.join(dirs.root, 'bin', 'dbus-send'), `#!/bin/sh\ntouch '${asked}'\nexec sleep 60\n`);
  const slow = await startDesktop({ dirs, env });
  try {
    await slow.page.evaluate(() => {
      globalThis.__revealed = null;
      globalThis.veskHost.invoke('media_reveal', { kind: 'video', name: 'clip.webm' })
        .then(() => { globalThis.__revealed = 'done'; }, (e) => { globalThis.__revealed = `failed: ${e}`; });
    });
    await until(() => existsSync(asked), 'the file manager to be asked');
    assert.deepEqual(await invoke(slow.page, 'take_links', {}), { ok: [] });
    assert.ok((await write(slow.page, 'video', 'meanwhile.webm', 'x', '0')).ok, 'a task command is answered too');
    assert.equal(await slow.page.evaluate(() => globalThis.__revealed), null, 'the reveal still waits');
    // The host stops waiting after a while; a file manager that is only slow will still show the
    // file, so no folder window opens beside it.
    assert.equal(await until(() => slow.page.evaluate(() => globalThis.__revealed), 'the reveal to end'), 'done');
    assert.equal(await calls(dirs.root, 'xdg-open'), '', 'no second window');
  } finally {
    await slow.stop();
  }
});
