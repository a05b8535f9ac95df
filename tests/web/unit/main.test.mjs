// Rules of the page's entry and landing page that need no DOM: fragments, the ICE list a room gets,
// the chips under the code field and the remembered rooms worth listing.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
  FALLBACK_ICE, fragmentRef, namesIce, iceFrom, codeChips, recentEntries,
} from '../../../web/js/landing.js';
import { codeStatus } from '../../../web/js/landing-rules.js';
import { parseInvite } from '../../../web/js/endpoint.js';
import { hueOf } from '../../../web/js/ui.js';

const SECRET = 'AbCdEfGhIjKlMnOpQrStUv';

test('a fragment gives its canonical reference, or null for anything else', () => {
  const cases = [
    ['', null],
    ['#', null],
    ['#orbit-maple-sugar-velvet', 'orbit-maple-sugar-velvet'],
    ['#Orbit%20MAPLE%20suga_velv', 'orbit-maple-sugar-velvet'],
    ['orbi.mapl.suga.velv', 'orbit-maple-sugar-velvet'],
    [`#${SECRET}`, SECRET],
    ['#orbit-maple-sugar', null],
    ['#orbit-maple-sugar-velvet-extra', null],
    ['#%E0%A4%A', null], // a malformed escape is read undecoded, and is no reference
    ['#orbit%2Dmaple%2Dsugar%2Dvelvet', 'orbit-maple-sugar-velvet'],
    ['#hello', null],
  ];
  for (const [hash, want] of cases) assert.equal(fragmentRef(hash), want, hash);
});

test('the ICE list: the relay\'s valid entries, an empty list as it stands, else the fallback', () => {
  const stun = { urls: 'stun:relay.test:3478' };
  const turn = { urls: ['turn:relay.test:3478'], username: 'u', credential: 'c' };
  const cases = [
    ['no configuration', undefined, FALLBACK_ICE],
    ['JSON that is not an object', 7, FALLBACK_ICE],
    ['no iceServers', {}, FALLBACK_ICE],
    ['null', { iceServers: null }, FALLBACK_ICE],
    ['false', { iceServers: false }, FALLBACK_ICE],
    ['zero', { iceServers: 0 }, FALLBACK_ICE],
    ['empty text', { iceServers: '' }, FALLBACK_ICE],
    ['a text', { iceServers: 'stun:relay.test' }, FALLBACK_ICE],
    ['an object', { iceServers: stun }, FALLBACK_ICE],
    ['a list of nothing usable', { iceServers: [{ urls: 'http://x' }, 5, null] }, FALLBACK_ICE],
    ['an empty list', { iceServers: [] }, []],
    ['valid entries', { iceServers: [stun, turn] }, [stun, turn]],
    ['valid beside invalid', { iceServers: [stun, { urls: 'ftp://x' }] }, [stun]],
  ];
  for (const [what, cfg, want] of cases) assert.deepEqual(iceFrom(cfg), want, what);
  // The server check accepts exactly the configurations whose own list is used.
  for (const [what, cfg, want] of cases) assert.equal(namesIce(cfg), want !== FALLBACK_ICE, what);
});

test('the fallback list is one entry with a 3478 and a 19302 STUN address', () => {
  assert.equal(FALLBACK_ICE.length, 1);
  const urls = FALLBACK_ICE[0].urls;
  assert.equal(urls.length, 2);
  assert.match(urls[0], /^stun:[a-z0-9.-]+:3478$/);
  assert.match(urls[1], /^stun:[a-z0-9.-]+:19302$/);
});

const chips = (text) => codeChips(text).map((c) => `${c.cls}:${c.text}${c.kind === 'link' || c.kind === 'server' ? ':link' : ''}`);

test('code chips follow the typing', () => {
  const cases = [
    ['', []],
    ['   ', []],
    ['orb', ['chip:orb', 'chip empty:word', 'chip empty:word', 'chip empty:word']],
    ['orb ', ['chip bad:orb', 'chip empty:word', 'chip empty:word', 'chip empty:word']],
    ['ORBIT', ['chip ok:orbit', 'chip empty:word', 'chip empty:word', 'chip empty:word']],
    // three recognised, the fourth still being typed: a neutral chip and no empty one
    ['orbit maple sugar vel', ['chip ok:orbit', 'chip ok:maple', 'chip ok:sugar', 'chip:vel']],
    // four letters name a word, shown in full
    ['orbi-mapl-suga-velv', ['chip ok:orbit', 'chip ok:maple', 'chip ok:sugar', 'chip ok:velvet']],
    ['orbit zzzz sugar', ['chip ok:orbit', 'chip bad:zzzz', 'chip ok:sugar', 'chip empty:word']],
    ['orbit maple sugar velvet year', [
      'chip ok:orbit', 'chip ok:maple', 'chip ok:sugar', 'chip ok:velvet', 'chip bad:4 words only',
    ]],
    ['orbit maple sugar velvet zz', [
      'chip ok:orbit', 'chip ok:maple', 'chip ok:sugar', 'chip ok:velvet', 'chip bad:4 words only',
    ]],
    ['orbit2maple', ['chip ok:orbit', 'chip ok:maple', 'chip empty:word', 'chip empty:word']],
  ];
  for (const [text, want] of cases) assert.deepEqual(chips(text), want, JSON.stringify(text));
});

test('code chips of links: the named server first, an older secret as one chip', () => {
  assert.deepEqual(chips('https://relay.test/#orbit-maple-sugar-velvet'), [
    'chip ok:relay.test:link', 'chip ok:orbit', 'chip ok:maple', 'chip ok:sugar', 'chip ok:velvet',
  ]);
  assert.deepEqual(chips('http://relay.test:8080/#orbit-maple-sugar-velvet'), [
    'chip ok:relay.test:8080:link', 'chip ok:orbit', 'chip ok:maple', 'chip ok:sugar', 'chip ok:velvet',
  ]);
  // the server is named only once the whole link reads as an invitation
  assert.deepEqual(chips('https://relay.test/#orbit-map'), [
    'chip ok:orbit', 'chip:map', 'chip empty:word', 'chip empty:word',
  ]);
  assert.deepEqual(chips(`https://relay.test/#${SECRET}`), ['chip ok:Invite link for relay.test:link']);
  assert.deepEqual(chips(SECRET), ['chip ok:Invite link:link']);
});

test('code chips read the text the way joining does', () => {
  const four = ['chip ok:orbit', 'chip ok:maple', 'chip ok:sugar', 'chip ok:velvet'];
  const cases = [
    // a "#" that begins no link is only a separator: the whole text is the code
    ['orbit maple sugar velvet#', four],
    ['#orbit maple sugar velvet', four],
    ['orbit#maple#sugar#velvet', four],
    // a link's reference is read decoded ("%41" is a letter, "%20" a blank)
    ['https://relay.test/#orbit%41maple%20sugar%20velvet', [
      'chip bad:orbitamaple', 'chip ok:sugar', 'chip ok:velvet', 'chip empty:word',
    ]],
    // an app link's reference is all of its fragment
    ['vesk-chat://join?s=relay.test#orbit#maple#sugar#velvet', ['chip ok:relay.test:link', ...four]],
  ];
  for (const [text, want] of cases) {
    assert.deepEqual(chips(text), want, JSON.stringify(text));
    // what is drawn as a valid code is what Join opens, and the other way round
    assert.equal(codeStatus(codeChips(text)).endsWith('4 words, a valid code.'), parseInvite(text) !== null, text);
  }
});

test('a room code of 22 characters shows its four words, not an invite link', () => {
  // 19 letters and 3 hyphens: a canonical code that also has the older secret's form
  const cases = [
    ['just upper leave price', ['just', 'upper', 'leave', 'price']],
    ['just-upper-leave-price', ['just', 'upper', 'leave', 'price']],
    ['ABANDON-ABLE-ACID-ALSO', ['abandon', 'able', 'acid', 'also']],
    ['aban able acid also', ['abandon', 'able', 'acid', 'also']],
    ['legal winter thank you', ['legal', 'winter', 'thank', 'you']],
  ];
  for (const [text, words] of cases) {
    assert.deepEqual(chips(text), words.map((w) => `chip ok:${w}`), text);
    assert.equal(codeStatus(codeChips(text)), '4 words, a valid code.', text);
  }
  assert.deepEqual(chips('https://relay.test/#just-upper-leave-price'), [
    'chip ok:relay.test:link', 'chip ok:just', 'chip ok:upper', 'chip ok:leave', 'chip ok:price',
  ]);
  // a mistyped code of 22 letters reads as no code, so it is an older secret
  assert.deepEqual(chips('abandonableacidalsozzz'), ['chip ok:Invite link:link']);
});

test('remembered rooms: valid references only, in stored order, coloured by their reference', () => {
  const list = [
    { ref: 'orbit-maple-sugar-velvet', name: 'Den', server: 'https://relay.test/', at: 2 },
    { ref: 'not a code', name: 'Broken' },
    { secret: SECRET, name: 'Old' },
    { ref: 'Orbi Mapl Suga Year', name: 7 },
  ];
  const got = recentEntries(list);
  assert.deepEqual(got.map((e) => [e.ref, e.name]), [
    ['orbit-maple-sugar-velvet', 'Den'],
    [SECRET, 'Old'],
    ['orbit-maple-sugar-year', ''],
  ]);
  assert.equal(got[0].hue, hueOf('orbit-maple-sugar-velvet'));
  assert.equal(got[0].server, 'https://relay.test/');
  // outside the desktop program the meta line holds the code only; a secret has none
  assert.equal(got[0].meta, 'orbit · maple · sugar · velvet');
  assert.equal(got[1].meta, '');
  assert.equal(got[2].stored, 'Orbi Mapl Suga Year');
  assert.deepEqual(recentEntries('nope'), []);
});

test('remembered rooms: at most twelve are listed, even when more are stored', () => {
  const room = (i) => ({ ref: SECRET.slice(0, -2) + String(i).padStart(2, '0'), name: `Room ${i}`, at: 20 - i });
  const list = [{ ref: 'not a code', name: 'Broken' }, ...Array.from({ length: 14 }, (_, i) => room(i))];
  assert.deepEqual(recentEntries(list).map((e) => e.name), Array.from({ length: 12 }, (_, i) => `Room ${i}`));
});
