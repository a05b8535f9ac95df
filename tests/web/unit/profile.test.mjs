import { test } from 'node:test';
import assert from 'node:assert/strict';

const mem = new Map();
globalThis.localStorage = { getItem: (k) => mem.get(k) ?? null, setItem: (k, v) => mem.set(k, String(v)) };

const { save, DEFAULTS } = await import('../../../web/js/settings.js');
const {
  cleanText, myProfileVersion, myLook, myProfile, readProfile, readHue, profilePayload, MAX_ABOUT,
} = await import('../../../web/js/profile.js');
const { fitsFrame } = await import('../../../web/js/signal.js');
const { hueOf } = await import('../../../web/js/ui.js');

const reset = () => save({ ...DEFAULTS });

test('cleanText', () => {
  const cases = [
    ['controls and carriage return go, the inner blank stays', '  hello\u0007 world\r\n ', 64, 'hello world'],
    ['not a text', 42, 64, ''],
    ['null', null, 64, ''],
    ['direction marks stay', 'a\u200Eb\u200Fc', 64, 'a\u200Eb\u200Fc'],
    ['embeddings, overrides and isolates go', 'x\u202Ay\u202Ez\u2066w\u2069', 64, 'xyzw'],
    ['tab and line feed stay inside', 'a\tb\nc', 64, 'a\tb\nc'],
    ['DEL and the C0 range go', '\u0000a\u0008\u000B\u001F\u007Fb', 64, 'ab'],
    ['the cut comes after the trim and may end in a space', '  ab cd', 3, 'ab '],
    ['the platform trim takes no-break and ideographic spaces', '\u00A0\u3000hi\uFEFF', 64, 'hi'],
    ['a cut counts UTF-16 units and may split a pair', 'a😀', 2, 'a\uD83D'],
  ];
  for (const [name, input, max, want] of cases) assert.equal(cleanText(input, max), want, name);
});

test('profile version tag', () => {
  reset();
  assert.equal(myProfileVersion(), 'zf70ob');
  save({ name: 'Ann', status: 'busy' });
  assert.equal(myProfileVersion(), 'zf70ob', 'name and status are not part of it');
  const tags = new Set(['zf70ob']);
  for (const patch of [{ hue: 12 }, { hue: 13 }, { about: 'hi' }, { avatar: 'data:image/png;base64,AAAA' }]) {
    save(patch);
    const tag = myProfileVersion();
    assert.match(tag, /^[0-9a-z]{1,7}$/);
    assert.ok(!tags.has(tag), `changed by ${JSON.stringify(patch)}`);
    tags.add(tag);
  }
});

test('my look and my profile', () => {
  reset();
  save({ name: 'Ann' });
  assert.deepEqual(myLook(), { pic: '', hue: hueOf('Ann') });
  // A name being typed (the landing page) stands in for the stored one; a hue that is no number is none.
  assert.deepEqual(myLook('Annika'), { pic: '', hue: hueOf('Annika') });
  save({ hue: Infinity });
  assert.deepEqual(myLook('Annika'), { pic: '', hue: hueOf('Annika') });
  save({ hue: -1 });
  assert.deepEqual(myProfile(), { pv: 'zf70ob', pic: '', about: '', hue: -1 });
  save({ hue: 0, about: 'Drums', avatar: 'data:image/jpeg;base64,AAAA' });
  assert.deepEqual(myLook(), { pic: 'data:image/jpeg;base64,AAAA', hue: 0 });
  assert.deepEqual(myProfile(), { pv: myProfileVersion(), pic: 'data:image/jpeg;base64,AAAA', about: 'Drums', hue: 0 });
  assert.deepEqual(Object.keys(myProfile()), ['pv', 'pic', 'about', 'hue']);
  reset();
});

test('readProfile', () => {
  const png = `data:image/png;base64,${'A'.repeat(100)}`;
  const cases = [
    ['a long version keeps 16 units', { pv: 'x'.repeat(20) }, { pv: 'x'.repeat(16) }],
    ['a version that is not text', { pv: 12345 }, { pv: '' }],
    ['hue as text', { hue: '200' }, { hue: -1 }],
    ['hue past 359.5 rounds round to 0', { hue: 359.6 }, { hue: 0 }],
    ['hue 359.4', { hue: 359.4 }, { hue: 359 }],
    ['hue 360', { hue: 360 }, { hue: -1 }],
    ['an SVG picture', { pic: 'data:image/svg+xml;base64,PHN2Zz4=' }, { pic: '' }],
    ['a PNG picture', { pic: png }, { pic: png }],
    ['about is cleaned and cut', { about: ` ${'a'.repeat(200)}\u202E` }, { about: 'a'.repeat(MAX_ABOUT) }],
  ];
  const empty = { pv: '', pic: '', about: '', hue: -1 };
  for (const [name, body, want] of cases) assert.deepEqual(readProfile(body), { ...empty, ...want }, name);
  for (const body of [null, undefined, 'text', 7, []]) assert.deepEqual(readProfile(body), empty);
  assert.deepEqual(Object.keys(readProfile({ extra: 1 })), ['pv', 'pic', 'about', 'hue']);
});

test('a received hue is a whole number from 0 to 359, or -1', () => {
  const cases = [[0, 0], [0.4, 0], [200.5, 201], [359.4, 359], [359.5, 0], [359.99, 0], [360, -1], [-0.5, -1],
    [-1, -1], [NaN, -1], [Infinity, -1], ['200', -1], [null, -1], [undefined, -1]];
  for (const [v, want] of cases) assert.equal(readHue(v), want, String(v));
});

test('my profile leaves out what does not fit in a frame, the picture first; the stored values stay', () => {
  reset();
  const fits = (p) => fitsFrame(p, 'me-0123456789ab', 'you-0123456789a');
  const small = 'data:image/jpeg;base64,AAAA';
  const big = `data:image/jpeg;base64,${'A'.repeat(70_000)}`;
  const cases = [
    ['everything fits', { avatar: small, about: 'Drums' }, small, 'Drums'],
    ['a picture too big goes', { avatar: big, about: 'Drums' }, '', 'Drums'],
    ['then an about text too big', { avatar: big, about: 'x'.repeat(70_000) }, '', ''],
    ['an about text too big goes, and a picture that fits stays', { avatar: small, about: 'y'.repeat(70_000) }, small, ''],
  ];
  for (const [name, stored, pic, about] of cases) {
    save(stored);
    const p = profilePayload(fits);
    assert.deepEqual([p.k, p.pic, p.about, p.pv, p.hue], ['prof', pic, about, myProfileVersion(), -1], name);
    assert.ok(fits(p), name);
    assert.equal(myProfile().pic, stored.avatar, `${name}: stored picture kept`);
  }
  reset();
});
