// Links leave the window for the system browser through the opener (a stub xdg-open on PATH here),
// always as one argument, and only for mailto:, tel:, http: and https:.
import { test, before, after, beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, readFileSync, existsSync, rmSync, chmodSync, readlinkSync, realpathSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, invoke, until, ORIGIN, DESKTOP_BIN } from '../helpers/desktop.mjs';

const bin = mkdtempSync(path.join(process.env.VESK_SCRATCH, 'opener-'));
const record = path.join(bin, 'opened.txt');
writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> "${record}"\n`);
chmodSync(path.join(bin, 'xdg-open'), 0o755);

let app;
before(async () => { app = await startDesktop({ env: { PATH: `${bin}:${process.env.PATH}` } }); });
after(async () => { await app?.stop(); });
beforeEach(() => { rmSync(record, { force: true }); });

/** The argument lists the opener got, as [[arg], ...]. */
async function opened(wantCalls, wait = 5000) {
  const deadline = Date.now() + wait;
  for (;;) {
    const calls = [];
    if (existsSync(record)) {
      const lines = readFileSync(record, 'utf8').split('\n');
      for (let i = 0; i < lines.length && lines[i] !== '';) { const n = Number(lines[i]); calls.push(lines.slice(i + 1, i + 1 + n)); i += 1 + n; }
    }
    if (calls.length >= wantCalls || Date.now() > deadline) return calls;
    await new Promise((r) => setTimeout(r, 50));
  }
}

// The argument lists the opener got, once an address opened after them has arrived as well: waiting
// for the first calls alone would let a second open of the same address pass unseen.
let markers = 0;
async function openedOnly(wantCalls) {
  await opened(wantCalls);
  const marker = `mailto:marker-${++markers}@example.test`;
  assert.deepEqual(await invoke(app.page, 'shell:open_url', { url: marker }), { ok: null });
  const calls = await until(async () => { const c = await opened(0, 0); return c.some(([u]) => u === marker) && c; }, 'the marker to be opened');
  return calls.filter(([u]) => u !== marker);
}

async function addLink(href, target) {
  await app.page.evaluate(([h, t]) => {
    document.querySelector('#t-link')?.remove();
    const a = document.createElement('a');
    a.id = 't-link'; a.href = h; a.textContent = 'a link';
    if (t) a.target = t;
    document.body.prepend(a);
  }, [href, target]);
}

test('a link with target _blank goes to the opener and the page stays', async () => {
  const url = 'https://example.test/a?b=1&c=$(touch /tmp/x);`id`';
  await addLink(url, '_blank');
  await app.page.click('#t-link');
  const href = await app.page.evaluate(() => document.querySelector('#t-link').href);
  assert.deepEqual(await openedOnly(1), [[href]]);
  assert.ok(app.page.url().startsWith(ORIGIN));
  assert.equal(app.browser.contexts()[0].pages().length, 1, 'no second window');
});

test('Ctrl or Shift on a plain link sends it out; a plain click on another origin is refused in the window', async () => {
  await addLink('http://example.test/ctrl');
  await app.page.click('#t-link', { modifiers: ['Control'] });
  await app.page.click('#t-link', { modifiers: ['Shift'] });
  assert.deepEqual(await openedOnly(2), [['http://example.test/ctrl'], ['http://example.test/ctrl']]);
  rmSync(record, { force: true });
  await app.page.click('#t-link');
  assert.deepEqual(await openedOnly(1), [['http://example.test/ctrl']]);
  assert.ok(app.page.url().startsWith(ORIGIN), app.page.url());
  assert.equal(await app.page.evaluate(() => typeof globalThis.veskHost?.invoke), 'function');
});

test('a window the page opens is closed and its address goes to the opener', async () => {
  await app.page.evaluate(() => { window.open('https://example.test/popup', '_blank'); });
  await opened(1);
  const pages = () => app.browser.contexts()[0].pages().length;
  await until(() => pages() === 1, 'the popup to be gone');
  assert.deepEqual(await openedOnly(1), [['https://example.test/popup']]);
  assert.ok(app.page.url().startsWith(ORIGIN));
});

test('the open-URL command opens the four schemes only', async () => {
  for (const url of ['mailto:ada@example.test', 'tel:+441234', 'HTTPS://example.test/x']) {
    assert.deepEqual(await invoke(app.page, 'shell:open_url', { url }), { ok: null }, url);
  }
  for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'vesk-chat://join', '-x https://example.test', 'https://example.test/\nrm']) {
    const r = await invoke(app.page, 'shell:open_url', { url });
    assert.equal(r.type, 'string', url);
    assert.ok(r.err.length > 0, url);
  }
  assert.equal((await invoke(app.page, 'shell:open_url', {})).err,
    'invalid args `url` for command `open_url`: command open_url missing required key url');
  assert.deepEqual(await openedOnly(3), [['mailto:ada@example.test'], ['tel:+441234'], ['HTTPS://example.test/x']]);
});

// A browser may run for hours, and on past the program's own end: nothing of the program waits on it
// meanwhile, not even a copy of the program as its parent.
test('a browser that keeps running is left to itself: no copy of the program waits on it', async () => {
  const stub = path.join(bin, 'xdg-open');
  const kept = readFileSync(stub, 'utf8');
  const pidFile = path.join(bin, 'browser.pid');
  writeFileSync(stub, `#!/bin/sh\necho $$ > '${pidFile}'\nexec sleep 120\n`);
  try {
    assert.deepEqual(await invoke(app.page, 'shell:open_url', { url: 'https://example.test/long' }), { ok: null });
    const pid = await until(() => existsSync(pidFile) && Number(readFileSync(pidFile, 'utf8')), 'the browser to run');
    const ours = realpathSync(DESKTOP_BIN);
    const parentRuns = () => {
      const ppid = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ')[1];
      try {
        return readlinkSync(`/proc/${ppid}/exe`);
      } catch {
        return '';
      }
    };
    try {
      await until(() => parentRuns() !== ours, 'the program to leave the browser to itself');
    } finally {
      process.kill(pid, 'SIGKILL');
    }
  } finally {
    writeFileSync(stub, kept);
  }
});
