import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createCipheriv, createDecipheriv } from 'node:crypto';
import {
  CODE_WORDS, toB64u, fromB64u, isSecret, newCode, resolveWord, parseCode, canonicalRef, openRoom,
  roomName, roomHue,
} from '../../../web/js/crypto.js';

// Computed outside the page (PBKDF2/HKDF from a stock hash library, AES-GCM from another implementation).
const VEC = JSON.parse(readFileSync(new URL('../fixtures/crypto-vector.json', import.meta.url), 'utf8'));
const hex = (s) => Uint8Array.from(Buffer.from(s, 'hex'));

// AES-256-GCM outside Web Crypto, to craft texts the page must open (or refuse) and to read what it seals.
function nodeSeal(keyHex, roomId, plain, iv = new Uint8Array(12).fill(7)) {
  const c = createCipheriv('aes-256-gcm', Buffer.from(keyHex, 'hex'), iv);
  c.setAAD(Buffer.from(roomId, 'ascii'));
  const ct = Buffer.concat([c.update(plain), c.final()]);
  return toB64u(Buffer.concat([iv, ct, c.getAuthTag()]));
}
function nodeOpen(keyHex, roomId, sealed) {
  const b = Buffer.from(fromB64u(sealed));
  const d = createDecipheriv('aes-256-gcm', Buffer.from(keyHex, 'hex'), b.subarray(0, 12));
  d.setAAD(Buffer.from(roomId, 'ascii'));
  d.setAuthTag(b.subarray(b.length - 16));
  return Buffer.concat([d.update(b.subarray(12, b.length - 16)), d.final()]);
}

describe('base64url', () => {
  test('encodes without padding and round-trips every tail length', () => {
    assert.equal(toB64u(new Uint8Array([])), '');
    assert.equal(toB64u(new Uint8Array([0xfb, 0xff])), '-_8');
    assert.equal(toB64u(new Uint8Array(16)), 'A'.repeat(22));
    for (let n = 0; n < 40; n++) {
      const bytes = Uint8Array.from({ length: n }, (_, i) => (i * 97 + n * 31) & 255);
      const text = toB64u(bytes);
      assert.equal(text, Buffer.from(bytes).toString('base64url'));
      assert.deepEqual(fromB64u(text), bytes);
    }
  });

  test('decodes forgivingly', () => {
    const cases = [
      ['-_8', [0xfb, 0xff]],
      ['+/8', [0xfb, 0xff]], // standard alphabet too
      ['+/8=', [0xfb, 0xff]],
      ['AQ==', [1]],
      [' A Q\n\t\r\f', [1]], // ASCII white space dropped
      ['AR', [1]], // left-over bits of the last character discarded
      ['', []],
    ];
    for (const [text, bytes] of cases) assert.deepEqual(fromB64u(text), Uint8Array.from(bytes), text);
  });

  test('refuses what forgiving base64 refuses', () => {
    for (const bad of ['A', 'AAAAA', 'AQ=', 'AQ===', 'A=Q=', 'AQ*=', 'ä', 'AQ\u00a0', null, 42, {}]) {
      assert.throws(() => fromB64u(bad), undefined, String(bad));
    }
  });
});

test('isSecret holds for exactly 22 base64url characters', () => {
  const cases = [
    ['Qx9_zK-3vTb0aLmNpR7sUw', true],
    ['abandon-able-acid-also', true],
    ['Qx9_zK-3vTb0aLmNpR7sU', false],
    ['Qx9_zK-3vTb0aLmNpR7sUwA', false],
    ['Qx9_zK-3vTb0aLmNpR7sU=', false],
    ['Qx9_zK+3vTb0aLmNpR7sUw', false],
    [' x9_zK-3vTb0aLmNpR7sUw', false],
    [null, false], [undefined, false], [1234567890123456789012, false],
  ];
  for (const [v, want] of cases) assert.equal(isSecret(v), want, String(v));
});

test('resolveWord takes whole words and prefixes of four letters or more', () => {
  const cases = [
    ['abandon', 'abandon'], ['ABANDON', 'abandon'], ['Aban', 'abandon'], ['aband', 'abandon'],
    ['abando', 'abandon'], ['zoo', 'zoo'], ['ZOO', 'zoo'], ['act', 'act'], ['acti', 'action'],
    ['acto', 'actor'], ['able', 'able'],
    ['abandons', null], // runs past the end
    ['abanx', null], ['abandom', null], // departs after the fourth letter
    ['aba', null], ['ab', null], ['', null], // short non-words
    ['xyzq', null], ['ab4n', null], ['abän', null], [null, null], [12, null],
  ];
  for (const [w, want] of cases) assert.equal(resolveWord(w), want, String(w));
});

test('parseCode gives one canonical form for every spelling', () => {
  const want = 'legal-winter-thank-year';
  const same = [
    'legal-winter-thank-year', 'LEGAL WINTER THANK YEAR', 'Legal Winter Thank Year',
    'legal.winter,thank_year', 'legal1winter22thank333year', '  legal \n winter\r\n\tthank -- year!! ',
    '-legal-winter-thank-year-', 'lega wint than year', 'legal-winte-thank-year', '\u00a0legal\u2003winter·thank—year',
  ];
  for (const s of same) assert.equal(parseCode(s), want, JSON.stringify(s));
  assert.equal(parseCode('zoo zoo zoo zoo'), 'zoo-zoo-zoo-zoo'); // a word may repeat
  assert.equal(parseCode('act actor acti ACTU'), 'act-actor-action-actual');
});

test('parseCode refuses anything but exactly four resolvable words', () => {
  const bad = [
    'legal winter thank', // three
    'legal winter thank year zoo', // five: nothing is cut off
    'legal winter thank yearly', 'legal winter thank yea', 'legal wintxr thank year',
    'légal winter thank year', // an accented letter splits "légal" into "l" and "gal"
    'legalwinterthankyear', '', '   ', null, undefined, 42, {}, ['legal', 'winter', 'thank', 'year', 'x'],
    { toString() { throw new Error('no'); } },
  ];
  bad.forEach((b, i) => assert.equal(parseCode(b), null, `case ${i}`));
  // Any value is read as its text.
  assert.equal(parseCode(['legal', 'winter', 'thank', 'year']), 'legal-winter-thank-year');
});

test('canonicalRef prefers a code, else keeps a secret unchanged', () => {
  const cases = [
    ['Legal Winter Thank Year', 'legal-winter-thank-year'],
    ['abandon-able-acid-also', 'abandon-able-acid-also'], // 22 chars and a code: stays a code
    ['ABANDON-ABLE-ACID-ALSO', 'abandon-able-acid-also'], // also secret-shaped, but reads as a code
    ['abandonableacidalsozzz', 'abandonableacidalsozzz'], // a mistyped code of 22 letters: a secret
    ['Qx9_zK-3vTb0aLmNpR7sUw', 'Qx9_zK-3vTb0aLmNpR7sUw'],
    ['qx9_zk-3vtb0almnpr7suw', 'qx9_zk-3vtb0almnpr7suw'], // case is kept
    ['Qx9_zK-3vTb0aLmNpR7sU', null], [' Qx9_zK-3vTb0aLmNpR7sUw', null], ['Qx9_zK-3vTb0aLmNpR7sU=', null],
    ['legal winter', null], [null, null],
  ];
  for (const [v, want] of cases) assert.equal(canonicalRef(v), want, String(v));
});

test('newCode draws four words from the low 11 bits of 16-bit random values', (t) => {
  assert.equal(CODE_WORDS, 4);
  for (let i = 0; i < 20; i++) {
    const code = newCode();
    assert.equal(parseCode(code), code);
    assert.equal(code.split('-').length, CODE_WORDS);
  }
  const real = globalThis.crypto.getRandomValues;
  const asked = [];
  t.after(() => { globalThis.crypto.getRandomValues = real; });
  globalThis.crypto.getRandomValues = (a) => { asked.push(a.constructor.name, a.length); a.set([0, 2047, 2048, 65535]); return a; };
  assert.equal(newCode(), 'abandon-zoo-abandon-zoo');
  assert.deepEqual(asked, ['Uint16Array', 4]);
});

describe('rooms from the fixed vector', () => {
  test('a code derives the roomId, fingerprint, name and hue computed elsewhere', async () => {
    const room = await openRoom(VEC.code.ref);
    assert.equal(room.roomId, VEC.code.roomId);
    assert.deepEqual(Uint8Array.from(room.fingerprint), hex(VEC.code.fingerprintHex));
    assert.equal(roomName(room.fingerprint), VEC.code.name);
    assert.equal(roomHue(room.fingerprint), VEC.code.hue);
  });

  test('a legacy secret derives from its 16 bytes without stretching', async () => {
    const room = await openRoom(VEC.secret.ref);
    assert.equal(room.roomId, VEC.secret.roomId);
    assert.equal(roomName(room.fingerprint), VEC.secret.name);
    assert.equal(roomHue(room.fingerprint), VEC.secret.hue);
  });

  test('a text sealed by another AES-GCM implementation opens', async () => {
    const room = await openRoom(VEC.code.ref);
    assert.deepEqual(await room.open(VEC.code.sealed), VEC.code.sealedValue);
  });

  test('what the page seals opens elsewhere, as compact UTF-8 JSON in member order', async () => {
    const room = await openRoom(VEC.code.ref);
    const sealed = await room.seal({ ...VEC.code.sealedValue, skip: undefined });
    const bytes = fromB64u(sealed);
    assert.equal(bytes.length, 12 + VEC.code.sealedPlainHex.length / 2 + 16);
    assert.equal(nodeOpen(VEC.code.keyHex, room.roomId, sealed).toString('hex'), VEC.code.sealedPlainHex);
  });

  test('the key of a room does not leave it', async () => {
    const room = await openRoom(VEC.code.ref);
    assert.deepEqual(Object.keys(room).sort(), ['fingerprint', 'open', 'roomId', 'seal']);
    assert.ok(Object.isFrozen(room));
  });
});

describe('openRoom', () => {
  test('every spelling of a code shares one derivation and one Room', async (t) => {
    const subtle = globalThis.crypto.subtle;
    const real = subtle.deriveBits;
    let stretches = 0;
    subtle.deriveBits = function (params, ...rest) {
      if (params.name === 'PBKDF2') {
        stretches++;
        assert.equal(params.iterations, 600000);
      }
      return real.call(this, params, ...rest);
    };
    t.after(() => { delete subtle.deriveBits; });
    const spellings = ['bright orbit ten vast', 'BRIG-ORBI-TEN-VAST', 'brigh.orbit.ten.vast', ' Bright Orbit Ten Vast '];
    const promises = spellings.map((s) => openRoom(s));
    assert.ok(promises.every((p) => p === promises[0]));
    const rooms = await Promise.all(promises);
    assert.ok(rooms.every((r) => r === rooms[0]));
    assert.equal(await openRoom('bright-orbit-ten-vast'), rooms[0]);
    assert.equal(stretches, 1);
  });

  test('a failed derivation rejects every waiter and can be retried', async (t) => {
    const subtle = globalThis.crypto.subtle;
    const real = subtle.deriveBits;
    t.after(() => { delete subtle.deriveBits; });
    subtle.deriveBits = () => Promise.reject(new Error('platform failure'));
    const a = openRoom('cable cactus cage cake');
    const b = openRoom('CABL CACT CAGE CAKE');
    assert.equal(a, b);
    await assert.rejects(a, /platform failure/);
    await assert.rejects(b, /platform failure/);
    subtle.deriveBits = real;
    const room = await openRoom('cable cactus cage cake');
    assert.equal(room.roomId.length, 22);
    assert.equal(await openRoom('cable-cactus-cage-cake'), room);
  });

  test('rejects what is neither a code nor a secret', async () => {
    for (const bad of ['legal winter thank', 'legal winter thank year zoo', 'le winter thank year',
      'Qx9_zK-3vTb0aLmNpR7sU', 'Qx9_zK-3vTb0aLmNpR7s!w', '', null, undefined, 7]) {
      await assert.rejects(openRoom(bad), (e) => e instanceof Error && e.message === 'Invalid room code', String(bad));
    }
  });

  test('secrets: case makes another room, the low bits of the last character do not', async () => {
    const base = await openRoom('Qx9_zK-3vTb0aLmNpR7sUw');
    const other = await openRoom('qx9_zk-3vtb0almnpr7suw');
    assert.notEqual(other.roomId, base.roomId);
    // "w" is 48 and "x" 49: they differ only in the bits past the 16th byte.
    const twin = await openRoom('Qx9_zK-3vTb0aLmNpR7sUx');
    assert.notEqual(twin, base);
    assert.equal(twin.roomId, base.roomId);
    assert.deepEqual(await twin.open(await base.seal({ a: 1 })), { a: 1 });
  });
});

describe('seal and open', () => {
  test('sealing twice gives two texts that both open to the value', async () => {
    const room = await openRoom(VEC.code.ref);
    const value = { k: 'zove', text: 'hi \u2603', list: [1, null, true], nested: { x: -0.5 } };
    const [a, b] = [await room.seal(value), await room.seal(value)];
    assert.notEqual(a, b);
    assert.notEqual(a.slice(0, 16), b.slice(0, 16)); // fresh nonce
    assert.deepEqual(await room.open(a), value);
    assert.deepEqual(await room.open(b), value);
    for (const v of ['text', 0, false, null, [1, 2]]) assert.deepEqual(await room.open(await room.seal(v)), v);
  });

  test('any changed bit, another room or a short text fails', async () => {
    const room = await openRoom(VEC.code.ref);
    const other = await openRoom(VEC.secret.ref);
    const sealed = await room.seal({ k: 'ptr', x: 1 });
    const bytes = fromB64u(sealed);
    // nonce, ciphertext and tag, first and last bit of each region
    for (const [at, bit] of [[0, 1], [11, 128], [12, 1], [bytes.length - 17, 128], [bytes.length - 16, 1], [bytes.length - 1, 128]]) {
      const changed = Uint8Array.from(bytes);
      changed[at] ^= bit;
      await assert.rejects(room.open(toB64u(changed)), (e) => e.name === 'OperationError', `byte ${at}`);
    }
    await assert.rejects(other.open(sealed), (e) => e.name === 'OperationError');
    await assert.rejects(room.open(toB64u(bytes.subarray(0, 27))), { message: 'Truncated ciphertext' });
    await assert.rejects(room.open(''), { message: 'Truncated ciphertext' });
  });

  test('the same key under another room id fails: the room id is authenticated', async () => {
    const forged = nodeSeal(VEC.code.keyHex, VEC.secret.roomId, Buffer.from('{"a":1}'));
    const room = await openRoom(VEC.code.ref);
    await assert.rejects(room.open(forged), (e) => e.name === 'OperationError');
    assert.deepEqual(await room.open(nodeSeal(VEC.code.keyHex, VEC.code.roomId, Buffer.from('{"a":1}'))), { a: 1 });
  });

  test('opened plaintext is decoded leniently and must be JSON', async () => {
    const room = await openRoom(VEC.code.ref);
    const open = (plain) => room.open(nodeSeal(VEC.code.keyHex, VEC.code.roomId, Buffer.from(plain)));
    assert.deepEqual(await open([0xef, 0xbb, 0xbf, ...Buffer.from('{"a":1}')]), { a: 1 }); // byte-order mark dropped
    assert.deepEqual(await open([0x22, 0xff, 0x61, 0x22]), '\ufffda'); // invalid UTF-8 becomes U+FFFD
    assert.equal(await open(Buffer.from('17')), 17);
    await assert.rejects(open([]), SyntaxError); // 28 bytes, valid tag, empty plaintext
    await assert.rejects(open(Buffer.from('{nope')), SyntaxError);
  });

  test('open refuses undecodable input and seal refuses what JSON cannot write', async () => {
    const room = await openRoom(VEC.code.ref);
    for (const bad of [VEC.code.sealed + '*', VEC.code.sealed.slice(0, -3) + 'A', null, 42, { d: 1 }]) {
      await assert.rejects(room.open(bad), undefined, String(bad));
    }
    const cyclic = {};
    cyclic.self = cyclic;
    for (const bad of [undefined, () => 1, Symbol('x'), 10n, cyclic]) {
      await assert.rejects(room.seal(bad));
    }
  });
});

test('roomName and roomHue read only their bytes', () => {
  const fp = (a, b, c) => Uint8Array.from([a, b, c, ...new Array(13).fill(0)]);
  const names = [
    [fp(0, 0, 0), 'Amber Arbor'], [fp(63, 63, 0), 'Zephyr Zenith'], [fp(64, 128, 0), 'Amber Arbor'],
    [fp(255, 255, 0), 'Zephyr Zenith'], [fp(47, 47, 0), 'Silent Grotto'], [fp(17, 61, 0), 'Ember Ember'],
    [fp(25, 20, 0), 'Hollow Hollow'], [fp(1, 8, 0), 'Arctic Crest'],
  ];
  for (const [f, want] of names) assert.equal(roomName(f), want, want);
  const hues = [[0, 0], [255, 360], [1, 1], [128, 181], [127, 179], [254, 359]];
  for (const [b, want] of hues) assert.equal(roomHue(fp(0, 0, b)), want, String(b));
  assert.equal(typeof roomName(undefined), 'string');
  assert.equal(roomHue(undefined), 0);
});
