// The UI kit's pure helpers: escaping, hues, initials, room codes, pictures, formatters and icons.
import { test } from 'node:test';
import assert from 'node:assert/strict';

// Local dates are judged in a fixed zone with a daylight-saving change.
process.env.TZ = 'Europe/Berlin';

const ui = await import('../../../web/js/ui.js');
const { ICONS, icon } = await import('../../../web/js/icons.js');

test('esc replaces exactly the five markup characters', () => {
  assert.equal(ui.esc(`<a href="x" title='y'>&amp;</a>`),
    '&lt;a href=&quot;x&quot; title=&#39;y&#39;&gt;&amp;amp;&lt;/a&gt;');
  assert.equal(ui.esc('plain ü 😀 \n text'), 'plain ü 😀 \n text');
  assert.equal(ui.esc(42.5), '42.5');
  assert.equal(ui.esc(null), 'null');
});

test('hueOf is FNV-1a over UTF-16 units, modulo 360', () => {
  const fnv = (units) => {
    let hash = 2166136261;
    for (const u of units) hash = Math.imul(hash ^ u, 16777619) >>> 0;
    return hash % 360;
  };
  assert.equal(ui.hueOf(''), 61);
  assert.equal(ui.hueOf('abc'), 251);
  // A character outside the BMP is two steps: its surrogate pair, not its code point.
  assert.equal(ui.hueOf('a😀'), fnv([0x61, 0xd83d, 0xde00]));
  assert.notEqual(ui.hueOf('a😀'), fnv([0x61, 0x1f600 & 0xffff]));
  for (const s of ['Ada', 'Ünal', 'x'.repeat(1000)]) {
    const v = ui.hueOf(s);
    assert.ok(Number.isInteger(v) && v >= 0 && v < 360, s);
  }
});

test('initials', () => {
  const cases = [
    ['', '?'], ['   \t ', '?'], [undefined, '?'],
    ['ada lovelace', 'AL'], ['  ada   byron lovelace ', 'AB'],
    ['ada', 'AD'], ['a', 'A'],
    ['𝒜lice', '𝒜L'], // a letter outside the BMP is taken whole
    ['straße', 'ST'], ['ß', 'SS'], // full upper-casing may lengthen
    ['éclair zèbre', 'ÉZ'],
  ];
  for (const [name, want] of cases) assert.equal(ui.initials(name), want, JSON.stringify(name));
});

test('prettyCode spaces only a canonical room code', () => {
  assert.equal(ui.prettyCode('abandon-ability-able-about'), 'abandon · ability · able · about');
  for (const ref of ['ABANDON-ABILITY-ABLE-ABOUT', 'abandon ability able about', 'abandon.ability.able.about',
    'abandon-ability-able', 'aban-abil-able-abou', 'AbCdEfGhIjKlMnOpQrStUv', '', null, undefined, 7]) {
    assert.equal(ui.prettyCode(ref), '', String(ref));
  }
});

test('safePic accepts only small base64 JPEG, PNG or WebP data addresses', () => {
  const head = 'data:image/png;base64,';
  const ok = (n) => head + 'A'.repeat(n - head.length);
  assert.equal(ui.safePic(ok(59999)), ok(59999));
  assert.equal(ui.safePic(ok(60000)), '');
  for (const type of ['jpeg', 'png', 'webp']) {
    assert.equal(ui.safePic(`data:image/${type};base64,iVBOR+/=`), `data:image/${type};base64,iVBOR+/=`);
  }
  for (const bad of [
    'data:image/jpg;base64,AAAA', 'data:image/gif;base64,AAAA', 'DATA:image/png;base64,AAAA',
    'data:image/PNG;base64,AAAA', 'data:image/png;base64,AA\nAA', 'data:image/png;base64,AAAA\n',
    'data:image/png;base64,', 'data:image/png;charset=x;base64,AAAA', 'data:image/png;base64,AA%3D',
    'data:image/svg+xml;base64,AAAA', 'https://example.com/a.png', ' data:image/png;base64,AAAA',
    null, undefined, 12, { toString: () => 'data:image/png;base64,AAAA' },
  ]) {
    assert.equal(ui.safePic(bad), '', String(bad));
  }
});

test('clock', () => {
  const cases = [[0, '0:00'], [-5, '0:00'], [59.9, '0:59'], [75, '1:15'], [600, '10:00'], [3599, '59:59'],
    [3600, '1:00:00'], [3725, '1:02:05'], [36000 + 61, '10:01:01'], [NaN, '0:00']];
  for (const [secs, want] of cases) assert.equal(ui.clock(secs), want, String(secs));
});

test('bytes', () => {
  const cases = [
    [0, '1 KB'], [512, '1 KB'], [1535, '1 KB'], [1536, '2 KB'], [1048575, '1024 KB'],
    [1048576, '1.0 MB'], [10485759, '10.0 MB'], [10485760, '10 MB'], [1073741823, '1024 MB'],
    [1073741824, '1.0 GB'], [5.5 * 1073741824, '5.5 GB'],
    [NaN, ''], [Infinity, ''], [-Infinity, ''], ['1024', ''], [null, ''], [undefined, ''],
  ];
  for (const [n, want] of cases) assert.equal(ui.bytes(n), want, String(n));
});

test('short: the unit follows the range of the input', () => {
  const cases = [[0, '1s'], [0.4, '1s'], [1.5, '2s'], [59.5, '60s'], [60, '1m'], [89, '1m'], [90, '2m'],
    [3599, '60m'], [3600, '1h'], [86399, '24h'], [86400, '1d'], [7 * 86400, '7d']];
  for (const [secs, want] of cases) assert.equal(ui.short(secs), want, String(secs));
});

test('day: today, yesterday across month and year ends, otherwise a dated label', (t) => {
  const at = (y, mo, d, h = 0, mi = 0, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
  const cases = [
    // [now, ts, want]
    [at(2026, 3, 15, 12), at(2026, 3, 15, 0, 0, 1), 'Today'],
    [at(2026, 3, 15, 12), at(2026, 3, 14, 23, 59, 59), 'Yesterday'],
    [at(2026, 3, 15, 0, 0, 5), at(2026, 3, 15, 0, 0, 0), 'Today'],
    [at(2026, 3, 1, 9), at(2026, 2, 28, 22), 'Yesterday'],
    [at(2024, 3, 1, 9), at(2024, 2, 29, 22), 'Yesterday'],
    [at(2027, 1, 1, 0, 30), at(2026, 12, 31, 23), 'Yesterday'],
    // The day after the spring change is 23 hours long; midnight still separates the dates.
    [at(2026, 3, 30, 0, 30), at(2026, 3, 29, 0, 10), 'Yesterday'],
    [at(2026, 3, 30, 0, 30), at(2026, 3, 28, 23, 50), null],
  ];
  for (const [now, ts, want] of cases) {
    t.mock.timers.enable({ apis: ['Date'], now });
    const got = ui.day(ts);
    t.mock.timers.reset();
    if (want) assert.equal(got, want, new Date(ts).toString());
    else assert.ok(!['Today', 'Yesterday'].includes(got) && got.includes('28'), got);
  }
  t.mock.timers.enable({ apis: ['Date'], now: at(2026, 3, 15, 12) });
  const older = ui.day(at(2026, 3, 12, 8));
  t.mock.timers.reset();
  const want = new Date(at(2026, 3, 12, 8)).toLocaleDateString(undefined, { weekday: 'long', month: 'short', day: 'numeric' });
  assert.equal(older, want);
  assert.doesNotMatch(older, /2026/);
});

test('time shows hours and minutes only', () => {
  const got = ui.time(new Date(2026, 0, 5, 7, 4, 59).getTime());
  assert.match(got, /07.04|7.04/);
  assert.doesNotMatch(got, /59/);
});

test('ACCENTS holds the eight pairs in order', () => {
  assert.deepEqual(Object.keys(ui.ACCENTS), ['orange', 'yellow', 'green', 'teal', 'blue', 'violet', 'pink', 'red']);
  assert.deepEqual([...ui.ACCENTS.orange], ['#ff6a3d', '#1c0d06']);
  assert.deepEqual([...ui.ACCENTS.violet], ['#8f7cf7', '#110a2e']);
  assert.ok(Object.isFrozen(ui.ACCENTS) && Object.isFrozen(ui.ACCENTS.red));
});

test('icons: the table, the element, unknown names and classes', () => {
  const names = ['mic', 'micOff', 'headphones', 'headphonesOff', 'video', 'videoOff', 'screen', 'screenOff',
    'record', 'settings', 'phoneOff', 'volume', 'lock', 'link', 'send', 'close', 'users', 'maximize', 'wave',
    'chevron', 'plus', 'arrow', 'shield', 'menu', 'eye', 'reply', 'smile', 'pencil', 'trash', 'copy', 'flame',
    'pointer', 'folder', 'film', 'play', 'image', 'hash', 'check', 'clock', 'monitor', 'window', 'palette',
    'sparkle', 'user', 'zoomIn', 'dots', 'home', 'timer', 'camera', 'signal', 'sidebar', 'eyeOff'];
  assert.deepEqual(Object.keys(ICONS), names);
  for (const n of names) {
    assert.match(ICONS[n], /^(<(path|rect|circle)\b[^<>]*\/>)+$/, n);
    assert.doesNotMatch(ICONS[n], /fill="(?!currentColor)/, n);
  }
  for (const n of ['micOff', 'headphonesOff', 'videoOff', 'eyeOff']) assert.ok(ICONS[n].endsWith('<path d="M3 3l18 18"/>'), n);
  assert.match(ICONS.record, /<circle[^>]*fill="currentColor"\/>$/);

  assert.equal(icon('mic'), '<svg class="i" viewBox="0 0 24 24" fill="none" stroke="currentColor" stroke-width="2" '
    + `stroke-linecap="round" stroke-linejoin="round" aria-hidden="true">${ICONS.mic}</svg>`);
  assert.match(icon('lock', 'bad'), /^<svg class="i bad" /);
  assert.match(icon('nope'), /aria-hidden="true"><\/svg>$/);
  assert.match(icon('toString'), /aria-hidden="true"><\/svg>$/);
  assert.match(icon('x', '"><script>'), /^<svg class="i &quot;&gt;&lt;script&gt;" /);
  assert.equal(ui.icon, icon);
});
