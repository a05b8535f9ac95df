import test from 'node:test';
import assert from 'node:assert/strict';
import {
  HISTORY_CHUNK, MAX_AGO, readPresence, cleanVoice, mergeMeta, historyPieces, handsOver,
  roll, callStart, pingGrade, typingText, badgeOf, titleOf, shortcut, mediaErrorText, railRooms,
} from '../../../web/js/room-rules.js';
import { SKEW_MS, fitsFrame, jsonBytes } from '../../../web/js/signal.js';

const NOW = 1_800_000_000_000;

test('a presence is cleaned field by field', () => {
  const p = readPresence('abc', {
    name: '\u202Eevil\u0000 name that goes on far beyond the limit of 32',
    st: '  \u0007busy\tnow  ',
    pv: 'x'.repeat(40),
    hue: 200.6,
    voice: { in: 1, muted: 'yes', deaf: 0, cam: null, screen: {}, rec: false, extra: true, ago: 5000 },
  }, undefined, NOW);
  assert.deepEqual(p, {
    id: 'abc',
    name: 'evil name that goes on far beyon',
    voice: { in: true, muted: true, deaf: false, cam: false, screen: true, rec: false },
    st: 'busy\tnow',
    pv: 'x'.repeat(16),
    hue: 201,
    typing: 0,
    since: NOW - 5000,
  });
});

test('missing or wrong presence fields fall back', () => {
  for (const body of [{}, { name: 7, voice: null, st: 3, pv: 9, hue: '20' }, { name: '  ', voice: 'in' }]) {
    const p = readPresence('x', body, undefined, NOW);
    assert.equal(p.name, 'Anonymous');
    assert.deepEqual(p.voice, cleanVoice(undefined));
    assert.equal(p.st, '');
    assert.equal(p.pv, '');
    assert.equal(p.hue, -1);
    assert.equal(p.since, 0);
  }
  for (const hue of [360, -1, -0.6, NaN, Infinity, '120']) {
    assert.equal(readPresence('x', { hue }, undefined, NOW).hue, -1, String(hue));
  }
  assert.equal(readPresence('x', { hue: 359.4 }, undefined, NOW).hue, 359);
  assert.equal(readPresence('x', { hue: 359.6 }, undefined, NOW).hue, 0);
});

test('the call start comes from ago only when it is a sane duration', () => {
  const prev = { since: NOW - 60_000, typing: NOW + 1000 };
  const cases = [
    [{ in: true, ago: 0 }, undefined, NOW],
    [{ in: true, ago: '2500' }, undefined, NOW - 2500],
    [{ in: true, ago: MAX_AGO - 1 }, undefined, NOW - MAX_AGO + 1],
    [{ in: true, ago: -1 }, prev, prev.since],
    [{ in: true, ago: MAX_AGO }, prev, prev.since],
    [{ in: true, ago: 'soon' }, prev, prev.since],
    [{ in: true }, prev, prev.since],
    [{ in: true, ago: -1 }, undefined, NOW],
    [{ in: true, ago: -1 }, { since: 0 }, NOW],
    [{ in: false, ago: 1000 }, prev, 0],
  ];
  for (const [voice, before, since] of cases) {
    assert.equal(readPresence('x', { voice }, before, NOW).since, since, JSON.stringify(voice));
  }
  // The typing mark is the room's own and outlives a new presence.
  assert.equal(readPresence('x', {}, prev, NOW).typing, prev.typing);
});

test('shared name: newest wins, the future and non-numbers are refused, ties go to the greater name', () => {
  const cur = { name: 'Den', ts: 1000, by: 'Ann' };
  assert.deepEqual(mergeMeta(cur, { name: ' Attic ', ts: 1001, by: 'Bob' }, NOW), { name: 'Attic', ts: 1001, by: 'Bob' });
  assert.equal(mergeMeta(cur, { name: 'Attic', ts: 999, by: 'Bob' }, NOW), null);
  assert.equal(mergeMeta(cur, { name: 'Den', ts: 1000, by: 'Bob' }, NOW), null);
  for (const ts of [NaN, 'later', undefined, Infinity]) assert.equal(mergeMeta(cur, { name: 'X', ts }, NOW), null);
  // No further ahead than a payload's own time may be.
  assert.equal(mergeMeta(null, { name: 'X', ts: NOW + SKEW_MS + 1 }, NOW), null);
  assert.ok(mergeMeta(null, { name: 'X', ts: NOW + SKEW_MS }, NOW));
  // Two renames stamped alike: every page keeps the same one, whichever came first.
  const a = { name: 'Alpha', ts: 5000, by: 'A' };
  const b = { name: 'Beta', ts: 5000, by: 'B' };
  assert.equal(mergeMeta(b, a, NOW), null);
  assert.equal(mergeMeta(a, b, NOW).name, 'Beta');
  // No name at all takes any finite time; a remembered name (ts 0) yields to a shared one.
  assert.deepEqual(mergeMeta(null, { ts: 1 }, NOW), { name: '', ts: 1, by: 'Anonymous' });
  assert.equal(mergeMeta({ name: 'Mine', ts: 0 }, { name: 'Ours', ts: 1 }, NOW).name, 'Ours');
  assert.equal(mergeMeta(cur, { name: 'x'.repeat(50), ts: 2000 }, NOW).name.length, 40);
});

const msg = (i, text = 'hello') => ({ id: `m${i}`, from: 'p', name: 'Ann', text, ts: i, re: null, ttl: 0, rx: {} });
// Whether a piece from a member with a 10-character id to another fits in one relay frame.
const fits = (piece) => fitsFrame(piece, 'abcdefghij', 'klmnopqrst');
const pieces = (msgs, meta = null) => historyPieces(msgs, meta, 100, fits);

test('history goes over as the last 100 messages in pieces under the byte limit', () => {
  const cjk = '漢'.repeat(3900);
  const msgs = Array.from({ length: 150 }, (_, i) => msg(i, cjk));
  const out = pieces(msgs);
  const sent = out.flatMap((p) => p.msgs);
  assert.deepEqual(sent.map((m) => m.id), msgs.slice(50).map((m) => m.id));
  for (const p of out) {
    assert.equal(p.k, 'history');
    assert.ok(!('meta' in p));
    const bytes = p.msgs.reduce((n, m) => n + jsonBytes(m), 0);
    assert.ok(bytes <= HISTORY_CHUNK, `${bytes}`);
    // Counted in code units each of these would have let two messages (~23 KB of UTF-8) share a piece.
    assert.equal(p.msgs.length, 1);
  }
});

test('pieces fill up to the limit; a longer message goes alone, and only one no frame can hold is left out', () => {
  // Plain ASCII: 1,000 bytes of JSON each, twenty to a piece.
  const pad = (i) => {
    const m = msg(i, '');
    m.text = 'a'.repeat(1000 - jsonBytes(m));
    return m;
  };
  const thousand = Array.from({ length: 100 }, (_, i) => pad(i));
  assert.equal(jsonBytes(thousand[0]), 1000);
  assert.deepEqual(pieces(thousand).map((p) => p.msgs.length), [20, 20, 20, 20, 20]);

  // Reactions of 20 emoji by 32 people: some 23 KB of JSON still fits a frame, some 70 KB does not.
  const reacted = (i, name) => Object.assign(msg(i, 'x'), { rx: Object.fromEntries(Array.from({ length: 20 }, (_, e) =>
    [`e${e}`, Object.fromEntries(Array.from({ length: 32 }, (_, k) => [`peer${k}`, name]))])) });
  const long = reacted(1, '名'.repeat(8));
  const huge = reacted(3, '名'.repeat(32));
  assert.ok(jsonBytes(long) > HISTORY_CHUNK && jsonBytes(long) < 30_000);
  assert.ok(!fits({ k: 'history', msgs: [huge] }));
  const ids = (out) => out.map((p) => p.msgs.map((m) => m.id));
  assert.deepEqual(ids(pieces([msg(0), long, msg(2), huge, msg(4)])), [['m0'], ['m1'], ['m2', 'm4']]);
  assert.deepEqual(ids(pieces([long, long, msg(2)].map((m, i) => ({ ...m, id: `m${i}` })))), [['m0'], ['m1'], ['m2']]);
  // The room asks its channel, which knows both ids; the piece it was asked about is the one sent.
  const asked = [];
  historyPieces([msg(0), long], { name: 'Den', ts: 5, by: 'Ann' }, 100, (p) => { asked.push(p); return true; });
  assert.deepEqual(asked, [{ k: 'history', msgs: [long], meta: { name: 'Den', ts: 5, by: 'Ann' } }]);
});

test('the shared name rides on every piece, and alone when there are no messages', () => {
  const meta = { name: 'Den', ts: 77, by: 'Ann' };
  assert.deepEqual(pieces([], meta), [{ k: 'history', msgs: [], meta }]);
  assert.deepEqual(pieces([], null), []);
  assert.deepEqual(pieces([], { name: 'Mine', ts: 0 }), []);
  assert.ok(!('meta' in pieces([msg(1)], { name: 'Mine', ts: 0 })[0]));
  // Any time but 0 is a shared name, one before 1970 too.
  const early = { name: 'Old', ts: -5, by: 'Ann' };
  assert.deepEqual(pieces([], early), [{ k: 'history', msgs: [], meta: early }]);
  assert.deepEqual(pieces([msg(1)], early)[0].meta, early);
  const big = Array.from({ length: 30 }, (_, i) => msg(i, 'y'.repeat(2000)));
  const out = pieces(big, meta);
  assert.ok(out.length > 1);
  for (const p of out) assert.deepEqual(p.meta, meta);
});

test('the smallest id hands over, compared by code units', () => {
  assert.equal(handsOver('b', ['c', 'd']), true);
  assert.equal(handsOver('b', ['a', 'c']), false);
  assert.equal(handsOver('b', []), true);
  assert.equal(handsOver('', []), false);
  // "Z" sorts before "a" by code units, whatever a locale would say.
  assert.equal(handsOver('Z', ['a']), true);
  assert.equal(handsOver('a', ['Z']), false);
});

test('the roll puts me first and sorts the others by name, equal names in table order', () => {
  const me = { id: 'me', name: 'Zed', self: true };
  const peers = [{ id: '1', name: 'bob' }, { id: '2', name: 'Ann' }, { id: '3', name: 'bob' }, { id: '4', name: 'Émile' }];
  assert.deepEqual(roll(me, peers).map((e) => e.id), ['me', '2', '1', '3', '4']);
});

test('the call starts with the earliest joiner still in it', () => {
  const e = (inCall, since) => ({ voice: { in: inCall }, since });
  assert.equal(callStart([e(false, 0), e(true, 500), e(true, 300), e(false, 100)]), 300);
  assert.equal(callStart([e(true, 0), e(true, 900)]), 900);
  assert.equal(callStart([e(false, 0), e(false, 200)]), 0);
});

test('ping grades and small texts', () => {
  assert.deepEqual([79, 80, 179, 180, 0].map(pingGrade), ['good', 'ok', 'ok', 'bad', 'good']);
  assert.equal(pingGrade(null), '');
  assert.deepEqual(
    [[], ['Ann'], ['Ann', 'Bob'], ['Ann', 'Bob', 'Cy']].map(typingText),
    ['', 'Ann is typing…', 'Ann and Bob are typing…', 'Several people are typing…'],
  );
  // a badge is two characters of the initials, counted in code points, not UTF-16 units
  const badges = [['Quiet Harbor', 'QH'], ['Velvet Den', 'VD'], ['quiet', 'QU'], ['', '?'],
    ['😀 party', '😀P'], ['😀🎉', '😀🎉'], ['straße', 'ST'], ['ßx', 'SS']];
  for (const [name, want] of badges) assert.equal(badgeOf(name), want, name);
  assert.equal(titleOf('Den', 0), 'Den · vesk chat');
  assert.equal(titleOf('Den', 2), '(2) Den · vesk chat');
});

test('shortcuts need Ctrl or Meta with Shift; the camera one only in a call', () => {
  const k = (key, mods) => ({ key, ctrlKey: false, metaKey: false, shiftKey: false, ...mods });
  const cases = [
    [k('M', { ctrlKey: true, shiftKey: true }), false, 'mute'],
    [k('d', { metaKey: true, shiftKey: true }), false, 'deaf'],
    [k('E', { ctrlKey: true, shiftKey: true }), true, 'cam'],
    [k('E', { ctrlKey: true, shiftKey: true }), false, null],
    [k('m', { ctrlKey: true }), false, null],
    [k('m', { shiftKey: true }), false, null],
    [k('x', { ctrlKey: true, shiftKey: true }), true, null],
  ];
  for (const [e, inCall, want] of cases) assert.equal(shortcut(e, inCall), want, JSON.stringify(e));
});

test('media errors: refused prompts stay quiet, others are told with their message', () => {
  const err = (name, message) => Object.assign(new Error(message), { name });
  assert.equal(mediaErrorText(err('NotAllowedError', 'denied'), 'recording'), null);
  assert.equal(mediaErrorText(err('AbortError', 'x'), 'recording'), null);
  assert.equal(mediaErrorText(err('NotReadableError', 'busy'), 'your camera'), "Couldn't start your camera: busy");
  assert.equal(mediaErrorText(err('Error', ''), 'screen sharing'), "Couldn't start screen sharing");
  assert.equal(mediaErrorText('odd', 'recording'), "Couldn't start recording");
});

test('the rail keeps ten places, skips other relays in a browser and always shows this room', () => {
  const code = (i) => ['legal', 'winter', 'thank', ['year', 'able', 'about', 'above', 'absent', 'absorb', 'abstract',
    'absurd', 'abuse', 'access', 'accident', 'account', 'accuse'][i]].join('-');
  const here = 'http://127.0.0.1:1';
  const recent = Array.from({ length: 12 }, (_, i) => ({ ref: code(i), name: `Room ${i}`, server: here, at: i }));
  recent[3] = { ref: 'not a code', name: 'Broken', server: here };
  const rail = railRooms(recent, { ref: code(0), base: here, name: 'Now', desktop: false });
  assert.equal(rail.length, 10);
  assert.equal(rail[3], null);
  assert.equal(rail[0].current, true);
  assert.equal(rail.filter((e) => e && e.current).length, 1);

  const mixed = [{ ref: code(1), name: 'Elsewhere', server: 'https://other.example' }, { ref: code(2), name: 'Old' }];
  const inTab = railRooms(mixed, { ref: code(0), base: here, name: 'Now', desktop: false });
  assert.deepEqual(inTab.map((e) => [e.rref, e.current, e.name]), [[code(0), true, 'Now'], [code(2), false, 'Old']]);
  const inApp = railRooms(mixed, { ref: code(0), base: here, name: 'Now', desktop: true });
  assert.deepEqual(inApp.map((e) => e.name), ['Now', 'Elsewhere', 'Old']);
  // Other rooms are coloured by their reference, which the view reads from rref: the canonical one,
  // however the entry spelled it.
  const spelled = railRooms([{ ref: 'LEGAL winter.thank_able', name: 'Caps' }], { ref: code(0), base: here, name: 'Now', desktop: true });
  assert.deepEqual(spelled.map((e) => e.rref), [code(0), code(1)]);
});
