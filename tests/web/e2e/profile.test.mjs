// Picture import and the profile card, in a real page.
import { test, before } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';
import { axTree } from '../../helpers/ax-tree.mjs';

const env = pageEnv();
let page;
let errors;
before(async () => {
  const opened = await env.open(null, { fixture: true });
  page = opened.page;
  errors = () => scriptErrors(opened.errors);
});

test('a wide picture becomes a 128 x 128 JPEG of its centre', async () => {
  const out = await page.evaluate(async () => {
    const { pictureFromFile } = await import('/js/profile.js');
    // 4000 x 1000: red left and right, a green centre square with a blue dot in its middle.
    const c = document.createElement('canvas');
    c.width = 4000;
    c.height = 1000;
    const g = c.getContext('2d');
    g.fillStyle = '#ff0000';
    g.fillRect(0, 0, 4000, 1000);
    g.fillStyle = '#00ff00';
    g.fillRect(1500, 0, 1000, 1000);
    g.fillStyle = '#0000ff';
    g.fillRect(1900, 400, 200, 200);
    const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
    const url = await pictureFromFile(new File([blob], 'wide.png', { type: 'image/png' }));
    const img = new Image();
    img.src = url;
    await img.decode();
    const d = document.createElement('canvas');
    d.width = img.width;
    d.height = img.height;
    const dg = d.getContext('2d');
    dg.drawImage(img, 0, 0);
    const px = (x, y) => [...dg.getImageData(x, y, 1, 1).data.slice(0, 3)];
    return { prefix: url.slice(0, 23), length: url.length, size: [img.width, img.height], edge: px(2, 64), corner: px(2, 2), middle: px(64, 64) };
  });
  assert.equal(out.prefix, 'data:image/jpeg;base64,');
  assert.ok(out.length < 40000, `length ${out.length}`);
  assert.deepEqual(out.size, [128, 128]);
  // No red anywhere: the square came from the centre, and the blue dot sits in its middle.
  const near = (px, want) => px.every((v, i) => Math.abs(v - want[i]) < 60);
  assert.ok(near(out.edge, [0, 255, 0]) && near(out.corner, [0, 255, 0]), JSON.stringify(out));
  assert.ok(near(out.middle, [0, 0, 255]), JSON.stringify(out));
});

test('pictures that cannot be used are refused with their texts', async () => {
  const out = await page.evaluate(async () => {
    const { pictureFromFile } = await import('/js/profile.js');
    const why = (p) => p.then((v) => `resolved ${String(v).slice(0, 20)}`, (e) => e.message);
    const MiB20 = 20 * 1024 * 1024;
    const results = {
      none: await why(pictureFromFile(null)),
      text: await why(pictureFromFile(new File(['hello'], 'a.txt', { type: 'text/plain' }))),
      untyped: await why(pictureFromFile(new File(['hello'], 'a', { type: '' }))),
      big: await why(pictureFromFile(new File([new Uint8Array(MiB20 + 1)], 'big.png', { type: 'image/png' }))),
      // Exactly 20 MiB passes the size rule and fails only at decoding.
      limit: await why(pictureFromFile(new File([new Uint8Array(MiB20)], 'limit.png', { type: 'image/png' }))),
    };
    // A picture whose JPEG stays too long at every quality step.
    const real = HTMLCanvasElement.prototype.toDataURL;
    const qualities = [];
    HTMLCanvasElement.prototype.toDataURL = function (type, q) {
      qualities.push([type, q]);
      return `data:image/jpeg;base64,${'A'.repeat(40000)}`;
    };
    try {
      const c = document.createElement('canvas');
      c.width = c.height = 300;
      const blob = await new Promise((r) => c.toBlob(r, 'image/png'));
      results.detailed = await why(pictureFromFile(new File([blob], 'a.png', { type: 'image/png' })));
    } finally {
      HTMLCanvasElement.prototype.toDataURL = real;
    }
    return { results, qualities };
  });
  assert.equal(out.results.none, 'Pick an image file.');
  assert.equal(out.results.text, 'Pick an image file.');
  assert.equal(out.results.untyped, 'Pick an image file.');
  assert.equal(out.results.big, 'That image is too big.');
  assert.notEqual(out.results.limit, 'That image is too big.');
  assert.ok(!out.results.limit.startsWith('resolved'), out.results.limit);
  assert.equal(out.results.detailed, 'That image is too detailed. Try another.');
  assert.deepEqual(out.qualities, [['image/jpeg', 0.85], ['image/jpeg', 0.7], ['image/jpeg', 0.55]]);
});

// Builds a card in the page and reads back what a user would see of it.
async function card(person, opts = {}) {
  return page.evaluate(async ([p, o]) => {
    const { profileCard } = await import('/js/profile.js');
    globalThis.volumes = [];
    globalThis.edits = 0;
    const options = {};
    if (o.volume !== undefined) options.volume = o.volume;
    if (o.onVolume) options.onVolume = (v) => globalThis.volumes.push(v);
    if (o.onEdit) options.onEdit = () => { globalThis.edits++; };
    const el = profileCard(p, options);
    document.querySelector('#app').replaceChildren(el);
    const range = el.querySelector('input[type=range]');
    return {
      hue: el.style.getPropertyValue('--h'),
      name: el.querySelector('.pcard-name').textContent,
      status: el.querySelector('.pcard-status')?.textContent ?? null,
      chips: [...el.querySelectorAll('.pcard-chip')].map((c) => (c.classList.contains('bad') ? `!${c.textContent}` : c.textContent)),
      about: el.querySelector('.pcard-about')?.textContent ?? null,
      avatarXl: el.querySelector('.pcard-avatar .avatar.xl') !== null,
      range: range ? { value: range.value, label: range.getAttribute('aria-label'), out: el.querySelector('output').textContent } : null,
      edit: el.querySelector('.pcard-edit')?.textContent.trim() ?? null,
      markup: el.querySelector('.pcard-name img, .pcard-about img, .pcard-status img') !== null,
    };
  }, [person, { ...opts, onVolume: Boolean(opts.onVolume), onEdit: Boolean(opts.onEdit) }]);
}

test('profile card chips', async () => {
  const base = { id: 'p1', name: 'Ann', self: false, status: '', look: { pic: '', hue: 20 }, about: '' };
  const cases = [
    ['not in the call', {}, ['Online']],
    ['no voice at all', { voice: undefined }, ['Online']],
    ['in the call without a start time', { voice: { in: true } }, ['In voice']],
    ['deafened wins over muted', { voice: { in: true, muted: true, deaf: true } }, ['In voice', '!Deafened']],
    ['muted, camera, screen and recording', { voice: { in: true, muted: true, cam: true, screen: true, rec: true } },
      ['In voice', '!Muted', 'Camera on', 'Sharing screen', '!Recording their screen']],
    ['flags without being in the call', { voice: { in: false, muted: true, cam: true } }, ['Online']],
  ];
  for (const [name, extra, chips] of cases) {
    const seen = await card({ ...base, ...extra });
    assert.deepEqual(seen.chips, chips, name);
  }
  const timed = await card({ ...base, voice: { in: true }, since: Date.now() - 75_000 });
  assert.match(timed.chips[0], /^In voice · 1:1[45]$/);
});

test('profile card content, volume row and edit button', async () => {
  const other = {
    id: 'p2', name: '<img src=x>Bo', self: false, status: 'on <b>tour</b>', about: 'Plays <i>drums</i>',
    look: { pic: '', hue: 200 }, voice: { in: true },
  };
  const seen = await card(other, { volume: 0.376, onVolume: true, onEdit: true });
  assert.equal(seen.hue, '200');
  assert.equal(seen.name, '<img src=x>Bo');
  assert.equal(seen.status, 'on <b>tour</b>');
  assert.equal(seen.about, 'Plays <i>drums</i>');
  assert.equal(seen.markup, false);
  assert.ok(seen.avatarXl);
  assert.deepEqual(seen.range, { value: '38', label: 'Volume for <img src=x>Bo', out: '38%' });
  assert.equal(seen.edit, null, 'no edit button for someone else');

  await page.evaluate(() => {
    const r = document.querySelector('#app input[type=range]');
    r.value = '55';
    r.dispatchEvent(new Event('input'));
  });
  assert.deepEqual(await page.evaluate(() => [globalThis.volumes, document.querySelector('#app output').textContent]), [[0.55], '55%']);
  // A screen reader hears each step once, from the slider as "55%": the figure beside it is no live region.
  const tree = await axTree(page);
  assert.deepEqual(tree.filter((n) => n.role === 'status' || n.name === '55%'), []);
  assert.equal(await page.getAttribute('#app input[type=range]', 'aria-valuetext'), '55%');

  const noVolume = await card({ ...other, voice: { in: true } }, { onVolume: true });
  assert.equal(noVolume.range.value, '100');
  assert.equal((await card({ ...other, voice: undefined }, { onVolume: true })).range, null, 'not in the call');

  const me = await card({ id: 'me', name: 'Cy', self: true, status: '', about: '', voice: { in: true } }, { onVolume: true, onEdit: true });
  assert.equal(me.name, 'Cyyou');
  assert.equal(me.range, null);
  assert.equal(me.status, null);
  assert.equal(me.about, null);
  assert.equal(me.edit, 'Edit profile');
  await page.locator('#app .pcard-edit').click();
  assert.equal(await page.evaluate(() => globalThis.edits), 1);

  const noLook = await card({ id: 'x', name: 'abc', self: false });
  assert.equal(noLook.hue, '251');
  assert.deepEqual(errors(), []);
});
