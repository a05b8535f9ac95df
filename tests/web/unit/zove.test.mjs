import test from 'node:test';
import assert from 'node:assert/strict';
import {
  alive, cleanName, cleanReply, cleanRx, cleanMessageText, grouped, historyForm, mentions, readHistory, readZove,
  snippet, HISTORY,
} from '../../../web/js/zove.js';

const NOW = Date.UTC(2026, 5, 10, 12, 0, 0);
const MIN = 60_000;

test('cleanName removes controls and direction marks, trims and cuts', () => {
  const cases = [
    ['  Ann  ', 'Ann'],
    ['A\u0000n\u0007n\u001f\u007f', 'Ann'],
    ['a\tb\nc', 'abc'],
    ['\u202eevil\u202c \u2066x\u2069 \u200e\u200f', 'evil x'],
    ['x'.repeat(40), 'x'.repeat(32)],
    ['   ', 'Anonymous'],
    ['\u200e', 'Anonymous'],
    ['', 'Anonymous'],
    [null, 'Anonymous'],
    [42, 'Anonymous'],
    ['Zoë 🙂', 'Zoë 🙂'],
  ];
  for (const [v, out] of cases) assert.equal(cleanName(v), out, JSON.stringify(v));
});

test('snippet and reply quotes are one line of at most 140 units', () => {
  assert.equal(snippet('  a\n\n b\t\tc  '), ' a b c ');
  assert.equal(snippet(12), '12');
  assert.equal(snippet('y'.repeat(200)).length, 140);
  assert.deepEqual(cleanReply({ id: 'i'.repeat(70), name: ' Bo\u202e ', text: 'x\ny  z' }),
    { id: 'i'.repeat(64), name: 'Bo', text: 'x y z' });
  assert.deepEqual(cleanReply({ id: 'a', text: 5 }), { id: 'a', name: 'Anonymous', text: '' });
  // A quote is the snippet of the whole text: blanks only stay one blank, and a long run of blanks
  // ahead of the words still leaves 140 units.
  assert.equal(cleanReply({ id: 'a', text: ' \n\t ' }).text, ' ');
  // Only escaped, never marked up: nothing in it needs the message texts' U+0000 strip.
  assert.equal(cleanReply({ id: 'a', text: 'a\u0000b\u0000' }).text, 'a\u0000b\u0000');
  assert.equal(cleanReply({ id: 'a', text: `${' '.repeat(3990)}${'w'.repeat(200)}` }).text, ` ${'w'.repeat(139)}`);
  for (const bad of [null, 'a', { id: 5 }, {}]) assert.equal(cleanReply(bad), null);
});

test('mentions: "@" and my name in any case, not running on into an ASCII word character', () => {
  const cases = [
    ['hi @ann', 'Ann', true],
    ['@ANN, look', 'Ann', true],
    ['@Ann', 'Ann', true],
    ['@Anna', 'Ann', false],
    ['@Ann2', 'Ann', false],
    ['@Ann_', 'Ann', false],
    ['@Ann.', 'Ann', true],
    ['mail@ann.org', 'Ann', true],
    ['@Zoë!', 'Zoë', true],
    ['@zoë', 'Zoë', true],
    ['@Zoëx', 'Zoë', false],
    ['@Zoëé', 'Zoë', true],
    ['@Dr. J?', 'Dr. J', true],
    ['@Drx J', 'Dr. J', false],
    ['@(a+)?', '(a+)', true],
    ['Ann', 'Ann', false],
    ['@Ann', '', false],
  ];
  for (const [text, name, hit] of cases) assert.equal(mentions(text, name), hit, `${text} / ${name}`);
});

test('readZove validates and cuts a live message', () => {
  const base = { id: 'm1', text: 'hello', name: 'Bo' };
  const read = (patch, peer) => readZove('p1', { ...base, ...patch }, peer, NOW);

  assert.deepEqual(read({ ts: NOW - 5 }), {
    id: 'm1', from: 'p1', name: 'Bo', text: 'hello', ts: NOW - 5, re: null, ttl: 0, rx: new Map(), end: 0,
  });
  for (const bad of [{ text: '   \n ' }, { text: 7 }, { id: 3 }, { text: '\u0000\u0000' }]) {
    assert.equal(read(bad), null, JSON.stringify(bad));
  }
  assert.equal(readZove('p1', null, 'x', NOW), null);
  assert.equal(read({ text: '  keep blanks  ' }).text, '  keep blanks  ');
  assert.equal(read({ text: 'z'.repeat(4001) }).text.length, 4000);
  assert.equal(read({ text: 'a\u0000b' }).text, 'ab');
  assert.equal(read({ id: 'i'.repeat(65) }).id.length, 64);
  for (const ts of ['soon', 1e20, -8.64e15 - 1]) assert.equal(read({ ts }).ts, NOW, `ts ${ts}`);

  // The name: the message's own, else the presence name; an empty one is "Anonymous".
  assert.equal(read({ name: undefined }, ' Peer ').name, 'Peer');
  assert.equal(read({ name: null }, undefined).name, 'Anonymous');
  assert.equal(read({ name: '' }, 'Peer').name, 'Anonymous');

  for (const [ttl, out] of [[30, 0], ['60', 0], [60.5, 0], [-60, 0], [600, 600], [86400, 86400]]) {
    assert.equal(read({ ttl }).ttl, out, `ttl ${ttl}`);
  }
});

test('a message vanishes at ts + ttl, live or handed over', () => {
  // [ttl, ts, when it vanishes, alive now]
  const cases = [
    [60, NOW - 30_000, NOW + 30_000, true],
    [60, NOW - 61_000, NOW - 1000, false],
    [60, NOW - 10 * MIN, NOW - 9 * MIN, false],
    [600, NOW - 5 * MIN, NOW + 5 * MIN, true],
    [60, NOW + 10 * MIN, NOW + 11 * MIN, true],
    [0, NOW - 1000 * MIN, 0, true],
    // Sent at -ttl seconds, it ends at 0, which is no "keeps": it went long ago.
    [60, -60_000, 0, false],
  ];
  for (const [ttl, ts, end, live] of cases) {
    const what = `ttl ${ttl} at ${(ts - NOW) / 1000}s`;
    const m = readZove('p1', { id: 'm', text: 'x', ttl, ts }, 'P', NOW);
    assert.deepEqual([m.end, alive(m, NOW)], [end, live], `live, ${what}`);
    const handed = readHistory([entry(1, { ttl, ts })], { now: NOW });
    assert.deepEqual(handed.map((x) => x.end), live ? [end] : [], `handed over, ${what}`);
  }
  // Without a time of its own, a live message counts from its arrival.
  assert.equal(readZove('p1', { id: 'm', text: 'x', ttl: 60 }, 'P', NOW).end, NOW + 60_000);
});

const entry = (i, patch = {}) => ({
  id: `h${i}`, from: 'old', name: 'Old', text: `t${i}`, ts: NOW - 1000 * MIN + i, re: null, ttl: 0, edited: false, rx: {}, ...patch,
});

test('readHistory takes the last 100 valid entries in order', () => {
  const list = Array.from({ length: 150 }, (_, i) => entry(i));
  const got = readHistory(list, { now: NOW });
  assert.equal(got.length, HISTORY);
  assert.deepEqual(got.map((m) => m.id), list.slice(50).map((m) => m.id));

  // Invalid entries among the last 100 are skipped, not replaced by older ones.
  const dirty = [entry(0), null, 5, entry(1, { id: 9 }), entry(2, { text: null }), entry(3, { ts: 'x' }),
    entry(4, { ts: Infinity }), entry(5)];
  assert.deepEqual(readHistory(dirty, { now: NOW }).map((m) => m.id), ['h0', 'h5']);
  assert.deepEqual(readHistory({ 0: entry(0), length: 1 }, { now: NOW }), []);
});

test('readHistory refuses duplicates, my own id, the vanished and what lies further ahead than a payload may', () => {
  const long = 'L'.repeat(64);
  const list = [
    entry(1),
    entry(1, { text: 'second copy' }),
    entry(2, { id: `${long}tail` }),
    entry(3, { from: 'me' }),
    // Ahead of my clock by as much as a live payload may be, and by more.
    entry(4, { ts: NOW + 15 * MIN }),
    entry(5, { ts: NOW + 15 * MIN + 1 }),
    entry(6, { ttl: 60, ts: NOW - 61_000 }),
    entry(7, { ttl: 60, ts: NOW - 59_000 }),
    entry(8, { ttl: 30, ts: NOW - 10 * MIN }),
    // No date holds a time past 8.64e15 ms either side of 1970: nothing to show, nor to hand on.
    entry(9, { ts: 1e20 }),
    entry(10, { ts: -8.64e15 - 1 }),
    // A date can hold the year 255,000, but it would stay under every later message for good.
    entry(11, { ts: 8e15 }),
    entry(12, { ts: -8.64e15 }),
  ];
  const got = readHistory(list, { known: (id) => id === long, self: 'me', now: NOW });
  assert.deepEqual(got.map((m) => m.id), ['h1', 'h4', 'h7', 'h8', 'h12']);
  assert.equal(got[0].text, 't1');
  assert.equal(got[1].ts, NOW + 15 * MIN);
  assert.equal(got[2].end, NOW - 59_000 + 60_000);
  assert.equal(got[3].ttl, 0);
  assert.equal(got[3].end, 0);
});

test('one text rule for live messages and history: only U+0000 goes, and blank is nothing; a quote keeps its text as sent', () => {
  const cases = [
    ['  keep blanks  ', '  keep blanks  '],
    ['a\u0000b', 'ab'],
    ['tab\tand\nline', 'tab\tand\nline'],
    ['\u202Eright\u200E', '\u202Eright\u200E'],
    ['z'.repeat(4001), 'z'.repeat(4000)],
    ['   \n ', null], ['\u0000 \u0000', null], ['', null], [7, null], [null, null],
  ];
  for (const [text, want] of cases) {
    const what = JSON.stringify(text).slice(0, 24);
    assert.equal(cleanMessageText(text), want, what);
    assert.equal(readZove('p', { id: 'm', text }, 'P', NOW)?.text ?? null, want, `live ${what}`);
    assert.equal(readHistory([entry(1, { text })], { now: NOW })[0]?.text ?? null, want, `history ${what}`);
    assert.equal(cleanReply({ id: 'q', text }).text, typeof text === 'string' ? snippet(text) : '', `quote ${what}`);
  }
  // A blank entry is no entry: a good copy of it behind it is still taken.
  assert.deepEqual(readHistory([entry(1, { text: ' \n ' }), entry(1)], { now: NOW }).map((m) => m.text), ['t1']);
});

test('readHistory cleans each field', () => {
  const [m] = readHistory([entry(1, {
    from: '12345678901234567890xyz', name: '\u202eMal', text: 'x'.repeat(5000),
    re: { id: 'q', name: 'Q', text: 'a\nb' }, edited: 1,
  })], { now: NOW });
  assert.equal(m.from, '1234567890123456');
  assert.equal(m.name, 'Mal');
  assert.equal(m.text.length, 4000);
  assert.deepEqual(m.re, { id: 'q', name: 'Q', text: 'a b' });
  assert.equal(m.edited, true);
  const [n] = readHistory([{ id: 'n', text: 'hi', ts: NOW }], { now: NOW });
  assert.equal(n.from, 'undefined');
  assert.equal(n.edited, false);
  // My id is compared the way a handed-over sender id is kept: its first 16 units.
  const self = 'S'.repeat(20);
  assert.deepEqual(readHistory([entry(1, { from: self })], { self, now: NOW }), []);
});

test('cleanRx keeps at most 20 emoji of 32 reactors each, and tolerates hostile keys', () => {
  const many = {};
  for (let i = 0; i < 25; i++) many[String.fromCodePoint(0x1f600 + i)] = { [`p${i}`]: `N${i}` };
  const rx = cleanRx(many);
  assert.equal(rx.size, 20);
  assert.deepEqual([...rx.keys()][0], '😀');

  const people = {};
  for (let i = 0; i < 40; i++) people[`p${i}`] = ` P${i} `;
  assert.equal(cleanRx({ '🔥': people }).get('🔥').size, 32);
  assert.equal(cleanRx({ '🔥': people }).get('🔥').get('p0'), `P0`);

  // Bad keys are skipped but still count toward the 20 looked at.
  const keys = ['🍕', 'x', '🇩🇪', '1️⃣', '👍 lol', ...Array.from({ length: 20 }, (_, i) => String.fromCodePoint(0x1f400 + i))];
  const mixed = cleanRx(Object.fromEntries(keys.map((e) => [e, { a: 'A' }])));
  assert.equal(mixed.size, 17);
  assert.deepEqual([...mixed.keys()].slice(0, 3), ['🍕', '👍 lol', '🐀']);
  assert.equal(cleanRx({ '🔥': {} }).size, 0);
  assert.equal(cleanRx({ '🔥': 'a' }).size, 0);
  for (const bad of [null, 'x', 5]) assert.equal(cleanRx(bad).size, 0);

  const hostile = JSON.parse('{"__proto__": {"a": "A"}, "🔥": {"__proto__": "Proto", "constructor": "C"}}');
  const got = cleanRx(hostile);
  assert.deepEqual([...got.keys()], ['🔥']);
  assert.deepEqual([...got.get('🔥')], [['__proto__', 'Proto'], ['constructor', 'C']]);
  // It survives the trip to a newcomer and back.
  const form = JSON.parse(JSON.stringify(historyForm({ id: 'x', from: 'a', name: 'A', text: 't', ts: 1, re: null, ttl: 0, rx: got })));
  assert.deepEqual([...cleanRx(form.rx).get('🔥')], [['__proto__', 'Proto'], ['constructor', 'C']]);
  assert.equal({}.a, undefined);
});

test('historyForm has its fields in order and leaves out a never-set edited', () => {
  const rx = new Map([['👍', new Map([['p1', 'Ann']])]]);
  const m = { id: 'i', from: 'f', name: 'N', text: 't', ts: 5, re: null, ttl: 60, rx, end: 99 };
  assert.deepEqual(Object.keys(historyForm(m)), ['id', 'from', 'name', 'text', 'ts', 're', 'ttl', 'rx']);
  assert.deepEqual(historyForm(m).rx, { '👍': { p1: 'Ann' } });
  assert.deepEqual(Object.keys(historyForm({ ...m, edited: true })),
    ['id', 'from', 'name', 'text', 'ts', 're', 'ttl', 'edited', 'rx']);
});

test('grouped: same sender and name, under five minutes, same day, not a reply', () => {
  const today = new Date();
  today.setHours(12, 0, 0, 0);
  const t = today.getTime();
  const a = { from: 'p', name: 'A', ts: t };
  const cases = [
    [{ ...a, ts: t + 4 * MIN + 59_000 }, true],
    [{ ...a, ts: t + 5 * MIN }, false],
    [{ ...a, ts: t - MIN }, true],
    [{ ...a, name: 'B', ts: t + 1 }, false],
    [{ ...a, from: 'q', ts: t + 1 }, false],
    [{ ...a, ts: t + 1, re: { id: 'x', name: 'A', text: '' } }, false],
    [{ ...a, ts: t + 12 * 60 * MIN }, false],
  ];
  for (const [m, cont] of cases) assert.equal(grouped(a, m), cont, JSON.stringify(m));
  assert.equal(grouped(undefined, a), false);
  assert.equal(grouped({ sys: true, ts: t, text: 'x' }, { ...a, ts: t + 1 }), false);
  // Just before and after midnight: a new day starts a new group.
  const midnight = new Date(today);
  midnight.setHours(0, 0, 0, 0);
  const m0 = midnight.getTime();
  assert.equal(grouped({ ...a, ts: m0 - 1000 }, { ...a, ts: m0 + 1000 }), false);
});
