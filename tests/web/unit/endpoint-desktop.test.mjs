import { test } from 'node:test';
import assert from 'node:assert/strict';

// The desktop host's bridge is on the page before any module loads.
const sent = [];
let answer = () => Promise.resolve(null);
globalThis.veskHost = { invoke: (cmd, args, options) => { sent.push({ cmd, args, options }); return answer(); } };
globalThis.localStorage = { getItem: () => null, setItem() {} };
globalThis.location = { origin: 'http://vesk.localhost' };

const { DESKTOP, serverBase, openExternal } = await import('../../../web/js/endpoint.js');
const { save } = await import('../../../web/js/settings.js');

test('in the desktop program the base is the server setting, normalised', () => {
  assert.equal(DESKTOP, true);
  const cases = [
    ['', null], ['relay.example.com/', 'https://relay.example.com'], ['http://10.0.0.2:8080/x', 'http://10.0.0.2:8080'],
    ['ws://relay.example.com', null], [7, 'http://0.0.0.7'],
  ];
  for (const [server, want] of cases) {
    save({ server });
    assert.equal(serverBase(), want, String(server));
  }
});

test('openExternal hands the address to the shell at once and ignores its failures', async () => {
  let unhandled = 0;
  const count = () => { unhandled++; };
  process.on('unhandledRejection', count);
  try {
    answer = () => new Promise(() => {});
    assert.equal(openExternal('https://example.com/a?b=1'), true);
    assert.deepEqual(sent.at(-1), { cmd: 'shell:open_url', args: { url: 'https://example.com/a?b=1' }, options: undefined });
    answer = () => Promise.reject('not allowed');
    assert.equal(openExternal('mailto:a@example.com'), true);
    answer = () => { throw new Error('bridge gone'); };
    assert.equal(openExternal('https://example.com'), true);
    await new Promise((r) => setTimeout(r, 10));
    assert.equal(unhandled, 0);
  } finally {
    process.off('unhandledRejection', count);
  }
});
