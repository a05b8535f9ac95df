// The page runs under its content security policy: no inline script or style, no remote images,
// while fetches and sockets to any relay address stay allowed. Also the asset lookup's fallbacks.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import http from 'node:http';
import { startDesktop } from '../helpers/desktop.mjs';

let app, server, base;
before(async () => {
  server = http.createServer((req, res) => {
    res.setHeader('access-control-allow-origin', '*');
    if (req.url === '/pixel.png') {
      res.setHeader('content-type', 'image/png');
      res.end(Buffer.from('iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==', 'base64'));
    } else {
      res.end('{"iceServers":[]}');
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  base = `http://127.0.0.1:${server.address().port}`;
  app = await startDesktop();
});
after(async () => { await app?.stop(); server?.close(); });

test('the policy travels as a header with the page, with hashes for the shell scripts only', async () => {
  const csp = await app.page.evaluate(async () => (await fetch('/index.html')).headers.get('content-security-policy'));
  const directives = csp.split('; ').map((d) => d.split(' ')[0]);
  assert.deepEqual(directives, ['default-src', 'script-src', 'style-src', 'img-src', 'media-src', 'connect-src', 'object-src', 'base-uri', 'form-action']);
  assert.match(csp, /script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+;/);
  assert.match(csp, /connect-src 'self' http: https: ws: wss:;/);
  assert.doesNotMatch(csp, /unsafe-inline|unsafe-eval/);
});

test('inline script, inline style and remote images are refused; relay fetches and sockets are not', async () => {
  const r = await app.page.evaluate(async (relay) => {
    const violations = [];
    document.addEventListener('securitypolicyviolation', (e) => violations.push([e.violatedDirective, e.blockedURI]));
    const s = document.createElement('script');
    s.textContent = 'window.__inline = 1';
    document.head.append(s);
    const p = document.createElement('p');
    p.setAttribute('style', 'color: rgb(1, 2, 3)');
    document.body.append(p);
    const img = new Image();
    const loaded = await new Promise((res) => { img.onload = () => res(true); img.onerror = () => res(false); img.src = relay + '/pixel.png'; document.body.append(img); });
    const fetched = await fetch(relay + '/config.json').then((x) => x.json()).catch((e) => String(e));
    const ws = await new Promise((res) => { const w = new WebSocket(relay.replace('http', 'ws') + '/ws'); w.onerror = () => res('error'); w.onopen = () => res('open'); });
    let evaluated = 'ran';
    try { eval('1'); } catch { evaluated = 'refused'; }
    await new Promise((res) => setTimeout(res, 200));
    return { inline: window.__inline ?? null, color: getComputedStyle(p).color, loaded, fetched, ws, evaluated, violations };
  }, base);
  assert.equal(r.inline, null);
  assert.notEqual(r.color, 'rgb(1, 2, 3)');
  assert.equal(r.loaded, false);
  assert.equal(r.evaluated, 'refused');
  assert.deepEqual(r.fetched, { iceServers: [] });
  assert.equal(r.ws, 'error', 'the socket was tried (the server speaks no WebSocket), not blocked');
  const blocked = r.violations.map(([d]) => d).sort();
  assert.deepEqual(blocked, ['img-src', 'script-src-elem', 'script-src', 'style-src-attr'].sort(), JSON.stringify(r.violations));
});

test('every path that names no file is answered with the page itself', async () => {
  const r = await app.page.evaluate(async () => {
    const get = async (p) => { const x = await fetch(p); return [x.status, x.headers.get('content-type'), await x.text()]; };
    return { page: await get('/index.html'), root: await get('/'), deep: await get('/room/old/deep?x=1'), bare: await get('/index') };
  });
  assert.equal(r.page[0], 200);
  assert.match(r.page[1], /^text\/html/);
  for (const k of ['root', 'deep', 'bare']) assert.deepEqual(r[k], r.page, k);
});
