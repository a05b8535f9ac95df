// The relay against real WebSocket and HTTP clients: the forwarding contract, the page's files and
// bad input.
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { mkdtempSync, writeFileSync, mkdirSync, symlinkSync, readFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { tmpdir } from 'node:os';
import path from 'node:path';
import http from 'node:http';
import https from 'node:https';
import { brotliDecompressSync, gunzipSync } from 'node:zlib';
import WebSocket from 'ws';
import { startRelay } from '../helpers/relay.mjs';
import { FALLBACK_ICE } from '../../web/js/landing.js';

const later = (ms) => new Promise((r) => setTimeout(r, ms));

// A raw member: joins, collects every frame, sends what the test says.
class Client {
  constructor(url, opts = {}) {
    this.frames = [];
    this.waiters = [];
    this.ws = new WebSocket(url, opts);
    this.ws.on('message', (data, binary) => {
      const frame = binary ? { binary: true } : JSON.parse(String(data));
      this.frames.push(frame);
      this.waiters = this.waiters.filter((w) => !w(frame));
    });
    this.closed = new Promise((resolve) => this.ws.on('close', (code) => resolve(code)));
    this.opened = new Promise((resolve, reject) => { this.ws.on('open', resolve); this.ws.on('error', reject); });
  }
  static async join(url, room, opts) {
    const c = new Client(url, opts);
    await c.opened;
    c.send({ t: 'join', room });
    c.welcome = await c.next((f) => f.t === 'welcome');
    c.id = c.welcome.id;
    return c;
  }
  send(obj) { this.ws.send(typeof obj === 'string' ? obj : JSON.stringify(obj)); }
  next(pred, ms = 3000) {
    const found = this.frames.find(pred);
    if (found) { this.frames.splice(this.frames.indexOf(found), 1); return Promise.resolve(found); }
    return new Promise((resolve, reject) => {
      const timer = setTimeout(() => reject(new Error('no matching frame')), ms);
      this.waiters.push((f) => {
        if (!pred(f)) return false;
        clearTimeout(timer);
        this.frames.splice(this.frames.indexOf(f), 1);
        resolve(f);
        return true;
      });
    });
  }
  msgs() { return this.frames.filter((f) => f.t === 'msg'); }
  close() { this.ws.close(); return this.closed; }
}

describe('relay over WebSocket', () => {
  let relay;
  // Four loops whatever the machine: most members then move to their room's loop when they join.
  before(async () => { relay = await startRelay({ args: ['--idle-timeout', '2', '--threads', '4'] }); });
  after(async () => { await relay.stop(); });

  test('welcome, join and leave, from any origin', async () => {
    const a = await Client.join(relay.wsUrl, 'room-1', { origin: 'http://vesk.localhost' });
    assert.equal(typeof a.id, 'string');
    assert.ok(a.id.length > 0 && a.id.length <= 16);
    assert.deepEqual(a.welcome.peers, []);
    const b = await Client.join(relay.wsUrl, 'room-1', { origin: 'https://elsewhere.example' });
    assert.notEqual(a.id, b.id);
    assert.deepEqual(b.welcome.peers, [a.id]);
    assert.deepEqual(await a.next((f) => f.t === 'join'), { t: 'join', id: b.id });
    await b.close();
    assert.deepEqual(await a.next((f) => f.t === 'leave'), { t: 'leave', id: b.id });
    assert.equal(a.frames.filter((f) => f.t === 'join' && f.id === a.id).length, 0);
    await a.close();
  });

  test('msg goes to one or to all others, never back, in order, never across rooms', async () => {
    const a = await Client.join(relay.wsUrl, 'room-2');
    const b = await Client.join(relay.wsUrl, 'room-2');
    const c = await Client.join(relay.wsUrl, 'room-2');
    const stranger = await Client.join(relay.wsUrl, 'room-2b');
    const n = 300;
    for (let i = 0; i < n; i++) a.send({ t: 'msg', d: `all-${i}` });
    a.send({ t: 'msg', to: c.id, d: 'only-c' });
    a.send({ t: 'msg', to: a.id, d: 'to-myself' });
    await c.next((f) => f.d === 'only-c');
    await later(100);
    for (const member of [b, c]) {
      const ds = member.msgs().map((f) => f.d);
      assert.deepEqual(ds, Array.from({ length: n }, (_, i) => `all-${i}`));
      assert.ok(member.msgs().every((f) => f.from === a.id));
    }
    assert.equal(b.frames.some((f) => f.d === 'only-c'), false);
    assert.equal(a.msgs().length, 0);
    assert.equal(stranger.msgs().length, 0);
    await Promise.all([a, b, c, stranger].map((x) => x.close()));
  });

  test('frames sent right behind the join, in the same packet, all arrive, once and in order', async () => {
    const a = await Client.join(relay.wsUrl, 'room-eager');
    const eager = [];
    for (let i = 0; i < 6; i++) {
      const c = new Client(relay.wsUrl);
      await c.opened;
      const socket = c.ws._socket;
      socket.cork();
      c.send({ t: 'join', room: 'room-eager' });
      for (let j = 0; j < 3; j++) c.send({ t: 'msg', d: `eager-${i}-${j}` });
      socket.uncork();
      eager.push(c);
    }
    // A last frame from each, sent once it is in: in order behind it, every earlier one is in too.
    for (const [i, c] of eager.entries()) {
      c.id = (await c.next((f) => f.t === 'welcome')).id;
      c.send({ t: 'msg', d: `last-${i}` });
    }
    for (const i of eager.keys()) await a.next((f) => f.d === `last-${i}`);
    const from = (c) => a.msgs().filter((f) => f.from === c.id).map((f) => f.d);
    eager.forEach((c, i) => assert.deepEqual(from(c), [0, 1, 2].map((j) => `eager-${i}-${j}`)));
    await Promise.all([a, ...eager].map((x) => x.close()));
  });

  test('the seventeenth member of a room is refused with "full"', async () => {
    const members = [];
    for (let i = 0; i < 16; i++) members.push(await Client.join(relay.wsUrl, 'room-full'));
    const extra = new Client(relay.wsUrl);
    await extra.opened;
    extra.send({ t: 'join', room: 'room-full' });
    assert.deepEqual(await extra.next(() => true), { t: 'error', code: 'full' });
    await members[0].close();
    // A place freed is a place taken.
    extra.send({ t: 'join', room: 'room-full' });
    assert.equal((await extra.next((f) => f.t === 'welcome')).t, 'welcome');
    await Promise.all([extra, ...members.slice(1)].map((x) => x.close()));
  });

  test('frames of 64 KB pass; a larger one closes the sender with 1009', async () => {
    const a = await Client.join(relay.wsUrl, 'room-big');
    const b = await Client.join(relay.wsUrl, 'room-big');
    const wrap = JSON.stringify({ t: 'msg', d: '' }).length;
    const d = 'x'.repeat(64 * 1024 - wrap);
    a.send({ t: 'msg', d });
    assert.equal((await b.next((f) => f.t === 'msg')).d.length, d.length);
    a.send({ t: 'msg', d: d + 'y' });
    assert.equal(await a.closed, 1009);
    assert.deepEqual(await b.next((f) => f.t === 'leave'), { t: 'leave', id: a.id });
    await b.close();
  });

  test('bad frames are dropped and the connection goes on', async () => {
    const a = await Client.join(relay.wsUrl, 'room-bad');
    const b = await Client.join(relay.wsUrl, 'room-bad');
    const early = new Client(relay.wsUrl);
    await early.opened;
    early.send({ t: 'msg', d: 'before-join' });
    for (const bad of ['not json', '[]', '"text"', 'null', '{"t":5}', '{"t":"nope"}', '{"t":"msg"}',
      '{"t":"msg","d":7}', '{"t":"msg","d":"x","to":9}', '{"t":"join","room":"elsewhere"}']) {
      a.send(bad);
    }
    a.ws.send(Buffer.from([1, 2, 3]), { binary: true });
    a.send({ t: 'msg', d: 'still-here' });
    assert.equal((await b.next((f) => f.t === 'msg')).d, 'still-here');
    assert.equal(b.msgs().length, 0);
    // The second join moved nobody: the room still holds both.
    a.send({ t: 'msg', d: 'same-room' });
    assert.equal((await b.next((f) => f.t === 'msg')).d, 'same-room');
    assert.equal(early.frames.length, 0);
    await Promise.all([a, b, early].map((x) => x.close()));
  });

  test('a reader that stops reading is dropped; the others carry on', async (t) => {
    // A paused reader answers no ping either: on this suite's relay its ping time-out could drop it
    // before its queue fills, on a busy machine. On a relay of its own the queue is the one reason.
    const own = await startRelay({ args: ['--idle-timeout', '3600', '--threads', '4'] });
    t.after(() => own.stop());
    const a = await Client.join(own.wsUrl, 'room-slow');
    const slow = await Client.join(own.wsUrl, 'room-slow');
    const b = await Client.join(own.wsUrl, 'room-slow');
    slow.ws._socket.pause();
    // Kernel buffers on loopback can hold tens of megabytes: keep sending until the relay gives up.
    const chunk = 'z'.repeat(60 * 1024);
    const left = b.next((f) => f.t === 'leave', 60000);
    let gone = false;
    left.then(() => { gone = true; }, () => {});
    // b takes each round in full before the next, so on a slow machine too only the paused reader
    // falls behind (a round is well under the relay's queue limit).
    const deadline = Date.now() + 60000;
    while (!gone && Date.now() < deadline) {
      for (let i = 0; i < 40; i++) a.send({ t: 'msg', d: chunk });
      while (!gone && b.msgs().length < 40 && Date.now() < deadline) await later(5);
      b.frames = b.frames.filter((f) => f.t !== 'msg');
    }
    assert.deepEqual(await left, { t: 'leave', id: slow.id });
    // The log comes through a pipe of its own, which may be read after the socket.
    for (let i = 0; i < 500 && !/did not keep up/.test(own.log()); i++) await later(10);
    assert.match(own.log(), /did not keep up/);
    await Promise.all([a.close(), b.close()]);
  });

  test("a member's ping is answered in between the frames forwarded to it", async () => {
    const a = await Client.join(relay.wsUrl, 'room-ping');
    const b = await Client.join(relay.wsUrl, 'room-ping');
    const pong = new Promise((resolve) => b.ws.once('pong', (data) => resolve(String(data))));
    for (let i = 0; i < 200; i++) a.send({ t: 'msg', d: `p-${i}`.padEnd(2000, '.') });
    b.ws.ping('are-you-there');
    assert.equal(await pong, 'are-you-there');
    for (let waited = 0; b.msgs().length < 200 && waited < 300; waited++) await later(10);
    assert.deepEqual(b.msgs().map((f) => f.d.split('.')[0]), Array.from({ length: 200 }, (_, i) => `p-${i}`));
    await Promise.all([a.close(), b.close()]);
  });

  test('a member that answers no ping is dropped', async () => {
    const a = await Client.join(relay.wsUrl, 'room-idle');
    const mute = await Client.join(relay.wsUrl, 'room-idle', { autoPong: false });
    assert.deepEqual(await a.next((f) => f.t === 'leave', 8000), { t: 'leave', id: mute.id });
    await a.close();
  });

  test('members that vanish, with a reset or without a close, write nothing to the log', async () => {
    const a = await Client.join(relay.wsUrl, 'room-vanish');
    const before = relay.log().length;
    const ways = {
      reset: (m) => m.ws._socket.resetAndDestroy(),
      'end without a close frame': (m) => m.ws._socket.end(),
      // Gone before the relay has answered the close: its socket is no longer connected.
      'close frame, then a reset at once': (m) => { m.ws.close(); m.ws._socket.resetAndDestroy(); },
      'close frame, then an end at once': (m) => { m.ws.close(); m.ws._socket.destroy(); },
      'reset while frames are on their way to it': (m) => {
        for (let i = 0; i < 50; i++) a.send({ t: 'msg', d: 'v'.repeat(4000) });
        m.ws._socket.resetAndDestroy();
      },
    };
    for (const [way, go] of Object.entries(ways)) {
      const m = await Client.join(relay.wsUrl, 'room-vanish');
      await a.next((f) => f.t === 'join' && f.id === m.id);
      go(m);
      assert.deepEqual(await a.next((f) => f.t === 'leave' && f.id === m.id), { t: 'leave', id: m.id }, way);
    }
    assert.equal(relay.log().slice(before), '');
    await a.close();
  });

  test('logs carry no payload', () => {
    assert.doesNotMatch(relay.log(), /still-here|only-c|all-\d/);
  });
});

// A request as written, with the answer's raw bytes (fetch would decode them).
function request(port, target, { method = 'GET', headers = {} } = {}) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path: target, method, headers, agent: false }, (res) => {
      const chunks = [];
      res.on('data', (c) => chunks.push(c));
      res.on('end', () => resolve({ status: res.statusCode, headers: res.headers, body: Buffer.concat(chunks) }));
    });
    req.on('error', reject);
    req.end();
  });
}

const moduleText = (word) => Array.from({ length: 400 }, (_, i) => `export const ${word}${i} = '${word} ${i}';\n`).join('');
const CODINGS = [
  // Accept-Encoding, the coding chosen, how to undo it
  ['gzip, deflate, br, zstd', 'br', brotliDecompressSync],
  ['gzip, deflate', 'gzip', gunzipSync],
  ['br;q=0, gzip', 'gzip', gunzipSync],
  [undefined, undefined, (b) => b],
];
const accepting = (coding) => (coding === undefined ? {} : { 'accept-encoding': coding });

describe('relay over HTTP', () => {
  let relay;
  let web;
  before(async () => {
    web = mkdtempSync(path.join(tmpdir(), 'relay-web-'));
    mkdirSync(path.join(web, 'js'));
    writeFileSync(path.join(web, 'index.html'), '<!doctype html><title>fixture</title>' +
      '<link rel="stylesheet" href="/app.css"><script type="module" src="/js/main.js"></script>');
    writeFileSync(path.join(web, 'app.css'), 'body {}');
    writeFileSync(path.join(web, 'js', 'main.js'), "import './big.js';\nexport {};");
    writeFileSync(path.join(web, 'js', 'big.js'), moduleText('alpha'));
    writeFileSync(path.join(web, 'js', 'changing.js'), moduleText('one'));
    writeFileSync(path.join(tmpdir(), 'relay-outside.txt'), 'secret');
    symlinkSync(path.join(tmpdir(), 'relay-outside.txt'), path.join(web, 'out.txt'));
    relay = await startRelay({ web, ice: '[{"urls":"stun:127.0.0.1:3478"}]' });
  });
  after(async () => { await relay.stop(); });

  test('config.json is readable from other origins', async () => {
    const res = await fetch(`${relay.url}/config.json`, { headers: { origin: 'http://vesk.localhost' } });
    assert.equal(res.status, 200);
    assert.equal(res.headers.get('access-control-allow-origin'), '*');
    assert.deepEqual(await res.json(), { iceServers: [{ urls: 'stun:127.0.0.1:3478' }] });
  });

  test("without --ice it names the page's own fallback list; --ice '[]' names none", async () => {
    for (const [ice, want] of [[undefined, FALLBACK_ICE], ['[]', []]]) {
      const other = await startRelay({ web, ice });
      try {
        assert.deepEqual(await (await fetch(`${other.url}/config.json`)).json(), { iceServers: want }, String(ice));
      } finally { await other.stop(); }
    }
  });

  test('the page folder, with types, and nothing outside it', async () => {
    const root = await fetch(`${relay.url}/`);
    assert.equal(root.status, 200);
    assert.match(root.headers.get('content-type'), /^text\/html/);
    assert.match(await root.text(), /fixture/);
    const js = await fetch(`${relay.url}/js/main.js`);
    assert.match(js.headers.get('content-type'), /^text\/javascript/);
    for (const target of ['/out.txt', '/missing', '/js', '/%2e%2e/%2e%2e/etc/passwd', '/..%2f..%2fetc/passwd']) {
      const status = await rawStatus(relay.port, target);
      assert.equal(status, 404, target);
    }
    assert.equal(await rawStatus(relay.port, '/../../etc/passwd'), 404);
    assert.equal((await fetch(`${relay.url}/`, { method: 'POST', body: 'x' })).status, 405);
  });


  test('br, gzip or no coding, each the exact bytes of the file once decoded', async () => {
    const plain = readFileSync(path.join(web, 'js', 'big.js'));
    for (const [accept, coding, decode] of CODINGS) {
      const res = await request(relay.port, '/js/big.js', { headers: accepting(accept) });
      assert.equal(res.status, 200, accept);
      assert.equal(res.headers['content-encoding'], coding, accept);
      assert.equal(res.headers.vary, 'Accept-Encoding', accept);
      assert.equal(res.headers['cache-control'], 'no-cache', accept);
      assert.match(res.headers.etag, /^"[0-9a-f]+(-br|-gz)?"$/, accept);
      assert.equal(Number(res.headers['content-length']), res.body.length, accept);
      assert.deepEqual(decode(res.body), plain, accept);
      if (coding) assert.ok(res.body.length < plain.length / 4, `${accept}: ${res.body.length} bytes`);
    }
  });

  test("a matching If-None-Match has a 304; a changed file a 200 with its new bytes", async () => {
    const br = accepting('gzip, br');
    const first = await request(relay.port, '/js/changing.js', { headers: br });
    const tag = first.headers.etag;
    const again = await request(relay.port, '/js/changing.js', { headers: { ...br, 'if-none-match': tag } });
    assert.equal(again.status, 304);
    assert.equal(again.body.length, 0);
    assert.equal(again.headers.etag, tag);
    assert.equal(again.headers.vary, 'Accept-Encoding');
    assert.equal(again.headers['cache-control'], 'no-cache');
    const listed = await request(relay.port, '/js/changing.js', { headers: { ...br, 'if-none-match': `"x", W/${tag}` } });
    assert.equal(listed.status, 304);
    // The tag names one coding: a client that takes another gets the whole answer.
    const gzip = await request(relay.port, '/js/changing.js', { headers: { 'accept-encoding': 'gzip', 'if-none-match': tag } });
    assert.equal(gzip.status, 200);
    assert.notEqual(gzip.headers.etag, tag);

    // The same size, written at once: only the content tells it from the old one.
    writeFileSync(path.join(web, 'js', 'changing.js'), moduleText('two'));
    const changed = await request(relay.port, '/js/changing.js', { headers: { ...br, 'if-none-match': tag } });
    assert.equal(changed.status, 200);
    assert.equal(changed.headers.vary, 'Accept-Encoding');
    assert.notEqual(changed.headers.etag, tag);
    assert.equal(String(brotliDecompressSync(changed.body)), moduleText('two'));
    const plain = await request(relay.port, '/js/changing.js');
    assert.equal(String(plain.body), moduleText('two'));
  });

  test('index.html names its style sheet and the modules it reaches, to be fetched at once; its 304 and other files do not', async () => {
    const page = await request(relay.port, '/', { headers: accepting('br') });
    assert.equal(page.headers.link,
      '</app.css>; rel=preload; as=style, </js/main.js>; rel=modulepreload, </js/big.js>; rel=modulepreload');
    const again = await request(relay.port, '/', { headers: { ...accepting('br'), 'if-none-match': page.headers.etag } });
    assert.equal(again.status, 304);
    assert.equal(again.headers.link, undefined);
    assert.equal((await request(relay.port, '/js/main.js')).headers.link, undefined);
  });

  test('a range or a HEAD request is answered as before: the whole file, or the headers alone', async () => {
    const plain = readFileSync(path.join(web, 'js', 'big.js'));
    const ranged = await request(relay.port, '/js/big.js', { headers: { range: 'bytes=0-9', 'accept-encoding': 'br' } });
    assert.equal(ranged.status, 200);
    assert.equal(ranged.headers['content-encoding'], undefined);
    assert.deepEqual(ranged.body, plain);
    for (const [accept] of CODINGS) {
      const get = await request(relay.port, '/js/big.js', { headers: accepting(accept) });
      const head = await request(relay.port, '/js/big.js', { method: 'HEAD', headers: accepting(accept) });
      assert.equal(head.status, 200, accept);
      assert.equal(head.body.length, 0, accept);
      for (const name of ['content-length', 'content-encoding', 'content-type', 'etag', 'vary']) {
        assert.equal(head.headers[name], get.headers[name], `${accept}: ${name}`);
      }
    }
    const bare = await request(relay.port, '/js/big.js', { method: 'HEAD' });
    assert.equal(Number(bare.headers['content-length']), plain.length);
  });
});

// fetch() cleans up dot segments; a raw request sends the path as written.
async function rawStatus(port, target) {
  const net = await import('node:net');
  return new Promise((resolve, reject) => {
    const s = net.connect(port, '127.0.0.1', () => s.write(`GET ${target} HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n`));
    let out = '';
    s.on('data', (d) => { out += d; });
    s.on('end', () => resolve(Number(/^HTTP\/1\.1 (\d+)/.exec(out)?.[1])));
    s.on('error', reject);
  });
}

describe('relay shutdown', () => {
  test('SIGTERM while frames cross between threads ends the relay cleanly', async () => {
    const relay = await startRelay({ args: ['--threads', '4'] });
    const members = [];
    for (let i = 0; i < 8; i++) members.push(await Client.join(relay.wsUrl, `room-stop-${i % 2}`));
    for (let round = 0; round < 50; round++) for (const m of members) m.send({ t: 'msg', d: 'y'.repeat(4000) });
    await relay.stop();
    assert.equal(relay.proc.exitCode, 0, relay.log());
    await Promise.all(members.map((m) => m.closed));
  });
});

describe('relay over TLS', () => {
  test('https and wss with a certificate', async () => {
    const dir = mkdtempSync(path.join(tmpdir(), 'relay-tls-'));
    const cert = path.join(dir, 'cert.pem');
    const key = path.join(dir, 'key.pem');
    execFileSync('openssl', ['req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-keyout', key, '-out', cert,
      '-days', '1', '-subj', '/CN=127.0.0.1'], { stdio: 'ignore' });
    const relay = await startRelay({ args: ['--tls-cert', cert, '--tls-key', key] });
    try {
      assert.match(relay.url, /^https:/);
      const status = await new Promise((resolve, reject) => {
        https.get(`${relay.url}/config.json`, { rejectUnauthorized: false }, (res) => { res.resume(); resolve(res.statusCode); })
          .on('error', reject);
      });
      assert.equal(status, 200);
      const a = await Client.join(relay.wsUrl, 'tls-room', { rejectUnauthorized: false });
      assert.ok(a.id);
      await a.close();
    } finally { await relay.stop(); }
  });
});
