import { test, mock } from 'node:test';
import assert from 'node:assert/strict';
import {
  DESKTOP, normalizeServer, serverCandidates, serverBase, wsUrl, inviteUrl, parseInvite, fetchConfig, openExternal,
} from '../../../web/js/endpoint.js';

const CODE = 'abandon-ability-able-about';
const SECRET = 'AbCdEfGhIjKlMnOpQrStUv';

test('normalizeServer', () => {
  const cases = [
    ['localhost', 'http://localhost'],
    ['LocalHost:8080/x', 'http://localhost:8080'],
    ['192.168.1.20', 'http://192.168.1.20'],
    ['relay', 'http://relay'],
    ['relay.example.com', 'https://relay.example.com'],
    ['relay.example.com:8443', 'http://relay.example.com:8443'],
    ['relay.example.com:443', 'http://relay.example.com:443'],
    ['Relay.Example.COM/path/?q=1#frag', 'https://relay.example.com'],
    ['https://user:pw@relay.example.com/', 'https://relay.example.com'],
    ['HTTPS://Relay.Example.com:443', 'https://relay.example.com'],
    ['http://relay.example.com:80/', 'http://relay.example.com'],
    ['https://relay.example.com:80', 'https://relay.example.com:80'],
    ['  relay.example.com/  ', 'https://relay.example.com'],
    ['[::1]:8080', 'http://[::1]:8080'],
    ['[2001:db8::1]', 'http://[2001:db8::1]'],
    ['bücher.example', 'https://xn--bcher-kva.example'],
    ['ws://relay.example.com', null],
    ['wss://relay.example.com', null],
    ['ftp://relay.example.com', null],
    ['file:///etc/passwd', null],
    ['javascript://x.example/%0aalert(1)', null],
    ['http://', null],
    ['exa mple.com', null],
    ['', null],
    ['   ', null],
    [null, null],
    [undefined, null],
  ];
  for (const [input, want] of cases) assert.equal(normalizeServer(input), want, String(input));
  assert.equal(normalizeServer({ toString() { throw new Error('no'); } }), null);
});

test('serverCandidates', () => {
  const cases = [
    ['relay.example.com', ['https://relay.example.com', 'http://relay.example.com']],
    ['192.168.1.20:8080', ['http://192.168.1.20:8080', 'https://192.168.1.20:8080']],
    // A typed port makes it local; the other scheme keeps the port as typed, even its own default.
    ['relay.example.com:443', ['http://relay.example.com:443', 'https://relay.example.com:443']],
    ['relay.example.com:80', ['http://relay.example.com', 'https://relay.example.com']],
    ['[::1]:9000', ['http://[::1]:9000', 'https://[::1]:9000']],
    ['RELAY.example.com', ['https://relay.example.com', 'http://relay.example.com']],
    ['http://relay.example.com', ['http://relay.example.com']],
    ['HTTPS://relay.example.com:443/', ['https://relay.example.com']],
    ['ws://relay.example.com', []],
    ['', []],
    [42, ['http://0.0.0.42', 'https://0.0.0.42']],
  ];
  for (const [input, want] of cases) assert.deepEqual(serverCandidates(input), want, String(input));
});

test('addresses built on a base', () => {
  assert.equal(wsUrl('https://relay.example.com'), 'wss://relay.example.com/ws');
  assert.equal(wsUrl('http://127.0.0.1:8080'), 'ws://127.0.0.1:8080/ws');
  assert.equal(inviteUrl('https://relay.example.com', CODE), `https://relay.example.com/#${CODE}`);
});

test('parseInvite', () => {
  const cases = [
    ['invite link', `https://relay.example.com/#${CODE}`, { ref: CODE, server: 'https://relay.example.com' }],
    ['invite link with a path and port', `http://10.0.0.2:8080/x/#${CODE}`, { ref: CODE, server: 'http://10.0.0.2:8080' }],
    ['legacy link', `https://relay.example.com/#${SECRET}`, { ref: SECRET, server: 'https://relay.example.com' }],
    ['bare code, any spelling', '  ABANDON abil.ABLE,about ', { ref: CODE, server: null }],
    ['bare legacy secret', SECRET, { ref: SECRET, server: null }],
    ['a leading "#" reads as a bare code', `#${CODE}`, { ref: CODE, server: null }],
    ['percent-encoded reference', 'https://relay.example.com/#abandon%20ability%20able%20about', { ref: CODE, server: 'https://relay.example.com' }],
    ['malformed escape is read undecoded', 'https://r.example/#abandon%2 ability able about', { ref: CODE, server: 'https://r.example' }],
    ['the last "#" counts', `https://r.example/#x#${CODE}`, { ref: CODE, server: 'https://r.example' }],
    ['part before "#" is no web address', `ftp://files.example/#${CODE}`, { ref: CODE, server: null }],
    ['app link', `vesk-chat://join?s=${encodeURIComponent('https://relay.example.com')}#${CODE}`, { ref: CODE, server: 'https://relay.example.com' }],
    ['app link in upper case, server typed bare', `VESK-CHAT://join?s=relay.example.com:8080#${SECRET}`, { ref: SECRET, server: 'http://relay.example.com:8080' }],
    ['app link: first s wins, form-decoded', `vesk-chat://join?s=a.example&s=b.example#${CODE}`, { ref: CODE, server: 'https://a.example' }],
    ['app link: "S" is not "s"', `vesk-chat://join?S=a.example#${CODE}`, { ref: CODE, server: null }],
    ['app link without s', `vesk-chat://join#${CODE}`, { ref: CODE, server: null }],
    ['app link with an invalid s', `vesk-chat://join?s=ws%3A%2F%2Fa.example#${CODE}`, { ref: CODE, server: null }],
    ['app link with an encoded fragment', 'vesk-chat://join?s=a.example#abandon%20ability%20able%20about', { ref: CODE, server: 'https://a.example' }],
  ];
  for (const [name, input, want] of cases) assert.deepEqual(parseInvite(input), want, name);
  const none = [
    `vesk-chat://join?s=a.example#not-a-room-code`, 'vesk-chat:', 'vesk-chat://join?s=a.example',
    `vesk-zove://join#${CODE}`, 'abandon ability able', 'https://relay.example.com/', '', null, undefined, 12,
  ];
  for (const input of none) assert.equal(parseInvite(input), null, String(input));
});

test('in a browser tab the base is the page origin and outside links stay in the page', () => {
  assert.equal(DESKTOP, false);
  globalThis.location = { origin: 'https://relay.example.com' };
  try {
    assert.equal(serverBase(), 'https://relay.example.com');
  } finally {
    delete globalThis.location;
  }
  assert.equal(openExternal('https://example.com'), false);
});

function response(status, body, { slowBody } = {}) {
  return {
    status,
    json: () => (slowBody ? slowBody() : Promise.resolve().then(() => JSON.parse(body))),
  };
}

test('fetchConfig', async (t) => {
  const real = globalThis.fetch;
  t.after(() => { globalThis.fetch = real; });
  const seen = [];
  const serve = (make) => {
    globalThis.fetch = (url, init) => { seen.push([url, init]); return Promise.resolve(make(init)); };
  };

  serve(() => response(200, '{"iceServers":[{"urls":"stun:x"}]}'));
  assert.deepEqual(await fetchConfig('https://relay.example.com'), { iceServers: [{ urls: 'stun:x' }] });
  assert.equal(seen[0][0], 'https://relay.example.com/config.json');
  assert.equal(seen[0][1].cache, 'no-store');

  serve(() => response(200, '{"other":1}'));
  assert.deepEqual(await fetchConfig('https://r.example'), { other: 1 });
  serve(() => response(200, '[1,2]'));
  assert.deepEqual(await fetchConfig('https://r.example'), [1, 2]);

  for (const status of [404, 500, 199, 300]) {
    serve(() => response(status, '{}'));
    await assert.rejects(fetchConfig('https://r.example'), { message: `HTTP ${status}` });
  }
  serve(() => response(200, '<html>'));
  await assert.rejects(fetchConfig('https://r.example'), SyntaxError);
  globalThis.fetch = () => Promise.reject(new TypeError('Failed to fetch'));
  await assert.rejects(fetchConfig('https://r.example'), { message: 'Failed to fetch' });
});

test('fetchConfig times out after 15 s by default, the body included', async (t) => {
  const real = globalThis.fetch;
  t.after(() => { globalThis.fetch = real; });
  mock.timers.enable({ apis: ['setTimeout'] });
  t.after(() => mock.timers.reset());
  let signal;
  // Headers arrive at once; the body never does until the request is aborted.
  globalThis.fetch = (url, init) => {
    signal = init.signal;
    return Promise.resolve(response(200, '', {
      slowBody: () => new Promise((_, reject) => signal.addEventListener('abort', () => reject(signal.reason))),
    }));
  };
  const pending = fetchConfig('https://r.example');
  let settled = false;
  pending.catch(() => {}).finally(() => { settled = true; });
  await new Promise((r) => setImmediate(r));
  mock.timers.tick(14_999);
  await new Promise((r) => setImmediate(r));
  assert.equal(settled, false);
  mock.timers.tick(1);
  await assert.rejects(pending, { name: 'AbortError' });
});
