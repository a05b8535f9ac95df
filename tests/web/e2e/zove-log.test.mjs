// The chat on one page, driven through its handle: a recording `send` and a settable `me()` stand in
// for the room, so each case feeds exactly the payloads it needs.
import test, { beforeEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';
import { CSP, zoveHtml } from './zove-fixture.mjs';
import { axTree, axOf } from '../../helpers/ax-tree.mjs';

const HTML = zoveHtml('/zove-fixture.js');

const FIXTURE_JS = `
import { createZove } from '/js/zove.js';
import { h } from '/js/ui.js';
const log = document.querySelector('.log');
const composer = document.querySelector('.composer');
const welcome = h('<div class="welcome"><h1>Welcome</h1></div>');
window.sent = [];
window.incoming = [];
window.typed = 0;
window.meNow = { id: 'me', name: 'Ann' };
window.zove = createZove({
  log, composer, welcome,
  me: () => window.meNow,
  lookOf: (id, name) => ({ pic: '', hue: name === 'Hued' ? 200 : -1 }),
  send: (p) => { window.sent.push(JSON.parse(JSON.stringify(p))); },
  onIncoming: (m) => window.incoming.push(m.id),
  onTyping: () => { window.typed += 1; },
  placeholder: 'Message Test room',
});
window.zove.renderLog();
window.ready = true;
`;

const env = pageEnv();
let page;
let errors;

beforeEach(async () => {
  await page?.context().close();
  ({ page, errors } = await env.open(null, {
    context: { viewport: { width: 1100, height: 700 } }, permissions: ['clipboard-read', 'clipboard-write'],
    route: { '/fixture.html': HTML, '/zove-fixture.js': FIXTURE_JS }, csp: CSP,
  }));
});

// The style sheet may not be there yet; every other console error counts.
const pageErrors = () => scriptErrors(errors);

async function open({ clock } = {}) {
  if (clock) await page.clock.install(clock === true ? {} : { time: clock });
  await page.goto(`${env.relay.url}/fixture.html`);
  await page.waitForFunction(() => window.ready === true);
}

// Whole redraws wait for the next frame: what a case reads comes after it.
const drawn = () => page.evaluate(() => new Promise((r) => { requestAnimationFrame(() => r()); }));
// Calls a handle operation in the page: z('onZove', 'p1', {...}, 'Bo').
const z = async (op, ...args) => {
  const out = await page.evaluate(([o, a]) => window.zove[o](...a), [op, args]);
  await drawn();
  return out;
};
const bodies = async () => {
  await drawn();
  return page.$$eval('.log .msg', (els) => els.map((e) => e.querySelector('.msg-body').textContent));
};
const sent = async () => {
  await drawn();
  return page.evaluate(() => window.sent);
};
const msg = (id) => page.locator(`.log .msg[data-id="${id}"]`);
const rowsShown = (n) => page.waitForFunction((k) => document.querySelectorAll('.log .msg').length === k, n);
const zove = (id, text, extra = {}) => ({ k: 'zove', id, text, name: 'Bo', ts: Date.now(), ...extra });

test('messages render their mark-up, and members\' HTML stays text', async () => {
  await open();
  await z('onZove', 'p1', zove('a', '**bold** *it* `code` ~~s~~ ||hidden|| http://a.bc/x?y=1&z=2 <img src=x onerror="window.pwned=1">', { name: '<b>Bo</b>' }));
  await z('onZove', 'p1', zove('b', '🔥 🎉', { name: '<b>Bo</b>' }));
  await z('onZove', 'p2', zove('c', 'hey @ANN!', { name: 'Cy' }));
  await z('onZove', 'p2', zove('d', 'not for @Annabel', { name: 'Cy', re: { id: 'a', name: 'Bo', text: '<i>q</i>' } }));
  await z('system', '<b>Dee</b> joined');

  const a = msg('a');
  assert.equal(await a.locator('.msg-body strong').textContent(), 'bold');
  assert.equal(await a.locator('.msg-body em').textContent(), 'it');
  assert.equal(await a.locator('.msg-body code').textContent(), 'code');
  assert.equal(await a.locator('.msg-body s').textContent(), 's');
  const link = a.locator('.msg-body a');
  assert.equal(await link.getAttribute('href'), 'http://a.bc/x?y=1&z=2');
  assert.equal(await link.getAttribute('target'), '_blank');
  assert.equal(await link.getAttribute('rel'), 'noopener noreferrer nofollow');
  assert.equal(await a.locator('img').count(), 0);
  assert.match(await a.locator('.msg-body').textContent(), /<img src=x onerror="window.pwned=1">$/);
  assert.equal(await a.locator('.msg-name').textContent(), '<b>Bo</b>');
  assert.equal(await a.locator('.avatar').count(), 1);
  // The spoiler shows on a click and nothing else happens.
  await a.locator('.spoiler').click();
  assert.equal(await a.locator('.spoiler.shown').count(), 1);

  assert.equal(await msg('b').getAttribute('class'), 'msg cont');
  assert.equal(await msg('b').locator('.msg-body.jumbo').count(), 1);
  assert.equal(await msg('b').locator('.avatar').count(), 0);
  assert.equal(await msg('b').locator('.msg-gutter').count(), 1);
  assert.equal(await msg('c').getAttribute('class'), 'msg mention');
  // A reply starts a group of its own and is not marked up in its quote.
  assert.equal(await msg('d').getAttribute('class'), 'msg');
  assert.equal(await msg('d').locator('.msg-quote b').textContent(), 'Bo');
  assert.equal(await msg('d').locator('.msg-quote > span:last-child').textContent(), '<i>q</i>');
  assert.equal(await page.locator('.log .sys span:not(.sys-dot)').textContent(), '<b>Dee</b> joined');
  assert.equal(await page.locator('.log .welcome').count(), 1);
  assert.deepEqual(await page.evaluate(() => window.incoming), ['a', 'b', 'c', 'd']);
  assert.equal(await page.evaluate(() => window.pwned), undefined);
  await page.screenshot({ path: '/tmp/zove-log-markup.png' });
  assert.deepEqual(pageErrors(), []);
});

test('a repeated id, a blank text or a bad field changes nothing', async () => {
  await open();
  await z('onZove', 'p1', zove('a', '  first  '));
  await z('onZove', 'p1', zove('a', 'again'));
  await z('onZove', 'p2', zove('a', 'other sender'));
  for (const bad of [zove('x', '  \n\t '), zove('y', 5), { k: 'zove', id: 3, text: 'no id' }, zove('z', '\u0000')]) {
    await z('onZove', 'p1', bad);
  }
  await z('onZove', 'p1', zove('long', 'L'.repeat(4001), { ttl: '60', name: undefined }), ' Peer\u202e ');
  assert.deepEqual((await bodies()).map((b) => b.slice(0, 9)), ['  first  ', 'LLLLLLLLL']);
  assert.equal((await bodies())[1].length, 4000);
  assert.equal(await msg('long').locator('.msg-name').textContent(), 'Peer');
  assert.equal(await msg('long').locator('.ttl-tag').count(), 0);
  assert.deepEqual(await page.evaluate(() => window.incoming), ['a', 'long']);
});

test('day separators and groups follow the times', async () => {
  // At noon, so that ten minutes back is still today whenever the test runs.
  const today = new Date();
  today.setHours(0, 0, 0, 0);
  const now = today.getTime() + 12 * 3600_000;
  await open({ clock: now });
  const dayAgo = today.getTime() - 3600_000;
  await z('onZove', 'p1', zove('y1', 'yesterday', { ts: dayAgo }));
  await z('onZove', 'p1', zove('t1', 'today', { ts: now - 10 * 60_000 }));
  await z('onZove', 'p1', zove('t2', 'within 4:59', { ts: now - 10 * 60_000 + 299_000 }));
  await z('onZove', 'p1', zove('t3', 'at 5:00 past t2', { ts: now - 10 * 60_000 + 599_000 }));
  await z('onZove', 'p1', zove('t4', 'other name', { ts: now - 10 * 60_000 + 599_500, name: 'Bob' }));
  assert.deepEqual(await page.$$eval('.log .divider span', (els) => els.map((e) => e.textContent)), ['Yesterday', 'Today']);
  const cls = await page.$$eval('.log .msg', (els) => els.map((e) => e.className));
  assert.deepEqual(cls, ['msg', 'msg', 'msg cont', 'msg', 'msg']);
  // The divider sits right before the first message of its day.
  const order = await page.$$eval('.log > *', (els) => els.map((e) => e.dataset.id || e.className));
  assert.deepEqual(order, ['welcome', 'divider', 'y1', 'divider', 't1', 't2', 't3', 't4']);
  // A hue from the look colours the name; otherwise the name's own.
  await z('onZove', 'p9', zove('hue', 'x', { name: 'Hued' }));
  assert.equal(await msg('hue').locator('.msg-name').evaluate((e) => e.style.getPropertyValue('--h')), '200');
});

test('only the author edits or deletes, and notices never', async () => {
  await open();
  await z('onZove', 'p1', zove('a', 'original'));
  await z('onZove', 'p1', zove('b', 'second'));
  await z('system', 'Bo joined');
  const notice = await page.locator('.log .sys').getAttribute('data-id');

  await z('onEdit', 'p2', { id: 'a', text: 'forged' });
  await z('onEdit', 'p1', { id: 'a', text: '   ' });
  await z('onEdit', 'p1', { id: 'nope', text: 'x' });
  await z('onDelete', 'p2', { id: 'a' });
  await z('onDelete', 'p1', { id: 'nope' });
  await z('onEdit', 'undefined', { id: notice, text: 'x' });
  await z('onDelete', 'undefined', { id: notice });
  assert.deepEqual(await bodies(), ['original', 'second']);
  assert.equal(await page.locator('.log .edited').count(), 0);
  assert.equal(await page.locator('.log .sys').count(), 1);

  await z('onEdit', 'p1', { id: 'a', text: 'changed **now**' });
  assert.equal(await msg('a').locator('.msg-body strong').textContent(), 'now');
  assert.equal(await msg('a').locator('.edited').textContent(), '(edited)');
  await z('onDelete', 'p1', { id: 'a' });
  assert.deepEqual(await bodies(), ['second']);
  // The survivor now heads its own group.
  assert.equal(await msg('b').getAttribute('class'), 'msg');

  // Other people's messages carry a copy tool, mine edit and delete tools.
  assert.deepEqual(await msg('b').locator('.msg-tools [data-mact]').evaluateAll((b) => b.map((x) => x.dataset.mact)),
    ['react', 'react', 'react', 'pick', 'reply', 'copy']);
  await msg('b').hover();
  await msg('b').locator('[data-mact="copy"]').click();
  await page.locator('.toast', { hasText: 'Copied' }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), 'second');
});

test('a spoiler I opened stays open through every redraw, until its own row\'s text changes', async () => {
  await open();
  await z('onZove', 'p1', zove('a', '||one|| and ||two||'));
  await z('onZove', 'p1', zove('b', 'plain'));
  await z('onZove', 'p2', zove('c', 'said ||three||', { name: 'Cy' }));
  await z('onZove', 'p2', zove('d', 'seen', { name: 'Cy', re: { id: 'a', name: 'Bo', text: '||one|| and ||two||' } }));
  const open_ = () => page.$$eval('.log .msg', (els) => els.map((e) => [...e.querySelectorAll('.spoiler')]
    .map((sp) => (sp.classList.contains('shown') && !sp.querySelector('[inert]') ? 'open' : 'closed')).join(' ')));
  await msg('a').locator('.msg-body .spoiler').nth(1).click();
  await msg('c').locator('.spoiler').click();
  const want = ['closed open', '', 'open', 'closed closed'];
  assert.deepEqual(await open_(), want);

  // [what, steps]: each draws the log again in its own way.
  const redraws = [
    ['another member deletes a message', [['onDelete', 'p1', { id: 'b' }]]],
    ['a reaction and an edit of another message', [['onReact', 'p2', { id: 'a', e: '👍', on: true }, 'Cy'], ['onEdit', 'p2', { id: 'd', text: 'seen it' }]]],
    ['my id changes and every row is built again', [['__as', { id: 'me2', name: 'Ann' }], ['refresh']]],
    ['a merge puts an entry in between', [['onHistory', [{ id: 'h', from: 'p3', name: 'Di', text: 'old', ts: 1, re: null, ttl: 0, rx: {} }]]]],
    ['a jump highlights the row, then a notice trims nothing and a delete redraws', [['__jump', 'd'], ['system', 'hi'], ['onDelete', 'p2', { id: 'd' }]]],
  ];
  for (const [what, steps] of redraws) {
    for (const [op, ...args] of steps) {
      if (op === '__as') await page.evaluate((me) => { window.meNow = me; }, args[0]);
      else if (op === '__jump') await msg(args[0]).locator('.msg-quote').click();
      else await z(op, ...args);
    }
    await drawn();
    const rows = await page.$$eval('.log .msg', (els) => els.map((e) => e.dataset.id));
    assert.deepEqual(await open_(), rows.map((id) => want[['a', 'b', 'c', 'd'].indexOf(id)] ?? ''), what);
  }
  // An edit to another text closes the spoilers of that row; the same text again keeps them.
  await z('onEdit', 'p1', { id: 'a', text: '||one|| and ||two||' });
  await z('onEdit', 'p2', { id: 'c', text: 'said ||four||' });
  assert.deepEqual(await open_(), ['', 'closed open', 'closed']);
  assert.deepEqual(pageErrors(), []);
});

test('a spoiler I opened, or a link, keeps the focus when its row is drawn anew for its group', async () => {
  await open();
  // The log's rows as the room makes them: one stop, walked with the arrows.
  await page.evaluate(async () => {
    const { rowKeys } = await import('/js/ui.js');
    rowKeys(document.querySelector('.log'), { rows: '.msg, .sys', key: 'data-id', start: 'last' });
  });
  const t = await page.evaluate(() => Date.now());
  await z('onZove', 'p1', zove('a', 'first', { ts: t - 60_000 }));
  await z('onZove', 'p1', zove('b', 'see ||one|| and ||two|| at http://a.bc/x', { ts: t - 30_000 }));
  await z('onZove', 'p2', zove('c', 'after', { name: 'Cy', ts: t }));
  await msg('b').locator('.spoiler').nth(1).focus();
  await page.keyboard.press('Enter');
  const focus = () => page.evaluate(() => {
    const a = document.activeElement;
    return `${a.closest('[data-id]')?.dataset.id} ${a.className} "${a.textContent}"`;
  });
  assert.equal(await focus(), 'b spoiler shown "two"');
  // [what, step, whether b continues a group after it]: each draws b again.
  for (const [what, step, cont] of [
    ['the message before it is deleted', ['onDelete', 'p1', { id: 'a' }], false],
    ['one of its sender\'s is handed over before it', ['onHistory', [{ id: 'h', from: 'p1', name: 'Bo', text: 'old', ts: t - 45_000, re: null, ttl: 0, rx: {} }]], true],
    ['another member\'s is handed over between', ['onHistory', [{ id: 'h2', from: 'p2', name: 'Cy', text: 'between', ts: t - 40_000, re: null, ttl: 0, rx: {} }]], false],
  ]) {
    await z(...step);
    await page.waitForFunction((c) => document.querySelector('.log [data-id="b"]')?.classList.contains('cont') === c, cont);
    assert.equal(await focus(), 'b spoiler shown "two"', what);
  }
  await msg('b').locator('a').focus();
  await z('onDelete', 'p2', { id: 'h2' });
  await page.waitForFunction(() => document.querySelector('.log [data-id="b"]').classList.contains('cont'));
  assert.equal(await focus(), 'b  "http://a.bc/x"');
  assert.deepEqual(pageErrors(), []);
});

test('reactions toggle, count and respect their limits', async () => {
  await open();
  await z('onZove', 'p1', zove('a', 'react to me'));
  const chips = () => msg('a').locator('.msg-rx .rx').evaluateAll((els) =>
    els.map((e) => `${e.querySelector('span').textContent}${e.querySelector('b').textContent}${e.classList.contains('mine') ? '*' : ''}:${e.title}`));

  await z('onReact', 'p1', { id: 'a', e: '👍', on: true }, 'Bo');
  await z('onReact', 'p2', { id: 'a', e: '👍', on: 1 }, 'Cy');
  await z('onReact', 'p1', { id: 'a', e: '👍', on: true }, 'Bo');
  await z('onReact', 'p3', { id: 'a', e: '🫠', on: true });
  for (const e of ['🇩🇪', '1️⃣', 'x', '👨‍👩‍👧‍👦‍👦‍👦', '']) await z('onReact', 'p1', { id: 'a', e, on: true }, 'Bo');
  await z('onReact', 'p1', { id: 'gone', e: '👍', on: true }, 'Bo');
  assert.deepEqual(await chips(), ['👍2:Bo, Cy', '🫠1:Anonymous']);
  // Anything that starts with a pictograph is a reaction, as another member's page may send it.
  await z('onZove', 'p1', zove('b', 'and to me'));
  for (const e of ['👍👍', '👍x']) await z('onReact', 'p2', { id: 'b', e, on: true }, 'Cy');
  assert.deepEqual(await msg('b').locator('.rx').allTextContents(), ['👍👍1', '👍x1']);

  await z('onReact', 'p1', { id: 'a', e: '👍', on: false }, 'Bo');
  await z('onReact', 'p3', { id: 'a', e: '🫠' });
  assert.deepEqual(await chips(), ['👍1:Cy']);

  // My own toggle, by chip and by tool bar.
  await msg('a').locator('.rx').click();
  assert.deepEqual(await chips(), ['👍2*:Cy, Ann']);
  await msg('a').locator('.rx').click();
  await msg('a').hover();
  await msg('a').locator('.msg-tools [data-e="😂"]').click();
  assert.deepEqual(await chips(), ['👍1:Cy', '😂1*:Ann']);
  assert.deepEqual((await sent()).map(({ k, id, e, on }) => [k, id, e, on]),
    [['react', 'a', '👍', true], ['react', 'a', '👍', false], ['react', 'a', '😂', true]]);

  // The picker: QUICK then MORE, and a choice closes it.
  await msg('a').hover();
  await msg('a').locator('[data-mact="pick"]').click();
  const grid = page.locator('.popover.emoji-pop .emoji-grid button');
  assert.equal(await grid.count(), 36);
  assert.equal(await grid.nth(8).textContent(), '😀');
  await page.screenshot({ path: '/tmp/zove-log-picker.png' });
  await page.locator('.emoji-grid [data-e="🚀"]').click();
  assert.equal(await page.locator('.popover').count(), 0);
  assert.deepEqual((await chips()).at(-1), '🚀1*:Ann');

  // At most 20 distinct emoji on a message; existing ones still count.
  const extra = Array.from({ length: 20 }, (_, i) => String.fromCodePoint(0x1f400 + i));
  for (const e of extra) await z('onReact', 'p4', { id: 'a', e, on: true }, 'Di');
  assert.equal((await chips()).length, 20);
  await z('onReact', 'p4', { id: 'a', e: '👍', on: true }, 'Di');
  assert.equal((await chips())[0], '👍2:Cy, Di');
  const before = (await sent()).length;
  await msg('a').hover();
  await msg('a').locator('.msg-tools [data-e="❤️"]').click();
  assert.equal((await chips()).length, 20);
  assert.equal((await sent()).length, before);
});

test('the composer sends, replies, edits and keeps its vanishing time', async () => {
  await open();
  const input = page.locator('.composer textarea');
  assert.equal(await input.getAttribute('placeholder'), 'Message Test room');
  await z('onZove', 'p1', zove('q', 'question\n\nwith   breaks ' + 'x'.repeat(200)));

  await input.fill('   ');
  await input.press('Enter');
  await input.fill('  line one');
  await input.press('Shift+Enter');
  await input.pressSequentially('line two  ');
  assert.ok(await page.evaluate(() => window.typed) > 0);
  await input.press('Enter');
  let out = await sent();
  assert.equal(out.length, 1);
  assert.deepEqual(Object.keys(out[0]), ['k', 'id', 'text', 'name']);
  assert.equal(out[0].text, 'line one\nline two');
  assert.equal(out[0].name, 'Ann');
  assert.equal(await input.inputValue(), '');
  const mine = msg(out[0].id);
  assert.equal(await mine.getAttribute('class'), 'msg own');

  // Reply: the quote is one line of at most 140 units.
  await msg('q').hover();
  await msg('q').locator('[data-mact="reply"]').click();
  assert.equal(await page.locator('.reply-bar').textContent(), 'Replying to Bo');
  assert.equal(await page.locator('.reply-bar').isVisible(), true);
  // The bar describes the box that has the focus.
  assert.deepEqual(await axOf(page, '.composer textarea'), { name: 'Message', description: 'Replying to Bo' });
  await input.pressSequentially('answer');
  await page.locator('.composer .send').click();
  out = await sent();
  assert.deepEqual(Object.keys(out[1]), ['k', 'id', 'text', 'name', 're']);
  assert.deepEqual(out[1].re, { id: 'q', name: 'Bo', text: `question with breaks ${'x'.repeat(119)}` });
  assert.equal(await page.locator('.reply-bar').isHidden(), true);
  // The quote jumps to the answered message.
  await msg(out[1].id).locator('.msg-quote').click();
  await page.locator('.msg.flash[data-id="q"]').waitFor();

  // Arrow up edits my latest message; an unchanged text sends nothing.
  await input.press('ArrowUp');
  assert.equal(await input.inputValue(), 'answer');
  assert.equal(await page.locator('.composer.editing').count(), 1);
  assert.equal(await page.locator('.reply-bar').textContent(), 'Editing your message · Esc to cancel');
  assert.deepEqual(await axOf(page, '.composer textarea'), { name: 'Message', description: 'Editing your message · Esc to cancel' });
  await input.press('Enter');
  assert.equal((await sent()).length, 2);
  assert.equal(await page.locator('.composer.editing').count(), 0);
  assert.deepEqual(await axOf(page, '.composer textarea'), { name: 'Message', description: '' });
  await input.press('ArrowUp');
  await input.fill('better answer');
  await input.press('Enter');
  out = await sent();
  assert.deepEqual(out[2], { k: 'edit', id: out[1].id, text: 'better answer' });
  assert.equal(await msg(out[1].id).locator('.edited').count(), 1);
  // Escape ends an edit and empties the input; with text in it, arrow up is left alone.
  await input.press('ArrowUp');
  await input.press('Escape');
  assert.equal(await input.inputValue(), '');
  assert.equal(await page.locator('.composer.editing').count(), 0);
  await input.fill('draft');
  await input.press('ArrowUp');
  assert.equal(await page.locator('.composer.editing').count(), 0);
  // Replying during a draft keeps the draft; Escape ends the reply.
  await msg('q').hover();
  await msg('q').locator('[data-mact="reply"]').click();
  assert.equal(await input.inputValue(), 'draft');
  await input.press('Escape');
  assert.equal(await page.locator('.reply-bar').isHidden(), true);

  // The vanishing-time menu.
  const ttl = page.locator('[data-cact="ttl"]');
  assert.equal(await ttl.getAttribute('title'), 'Disappearing messages: off');
  assert.equal((await axOf(page, '[data-cact="ttl"]')).name, 'Disappearing messages: off');
  await ttl.click();
  const items = page.locator('.popover .menu [role="menuitemradio"]');
  assert.deepEqual(await items.allTextContents(), ['Off', '1 minute', '10 minutes', '1 hour', '1 day']);
  assert.equal(await items.nth(0).getAttribute('aria-checked'), 'true');
  await page.screenshot({ path: '/tmp/zove-log-ttl.png' });
  await items.nth(2).click();
  assert.equal(await page.locator('.popover').count(), 0);
  assert.equal(await ttl.getAttribute('title'), 'Disappearing messages: 10 minutes');
  assert.equal(await ttl.locator('.ttl-label').textContent(), '10m');
  // The name says the time as it shows, the description in words.
  assert.deepEqual(await axOf(page, '[data-cact="ttl"]'), { name: 'Disappearing messages: 10m', description: 'Disappearing messages: 10 minutes' });
  assert.equal(await ttl.evaluate((b) => b.classList.contains('on')), true);
  await input.fill('gone soon');
  await input.press('Enter');
  out = await sent();
  assert.equal(out.at(-1).ttl, 600);
  assert.equal(await msg(out.at(-1).id).locator('.ttl-tag').textContent(), '10m');
  assert.equal(await msg(out.at(-1).id).locator('.ttl-tag').getAttribute('title'), 'Disappears in 10m');

  // Deleting mine sends "del" and removes it at once.
  await msg(out.at(-1).id).hover();
  await msg(out.at(-1).id).locator('[data-mact="del"]').click();
  assert.deepEqual((await sent()).at(-1), { k: 'del', id: out.at(-1).id });
  assert.equal(await msg(out.at(-1).id).count(), 0);

  // A deleted quote cannot be jumped to.
  await z('onDelete', 'p1', { id: 'q' });
  await msg(out[1].id).locator('.msg-quote').click();
  await page.locator('.toast', { hasText: 'That message is no longer here.' }).waitFor();

  // Not connected: nothing is sent and the text stays.
  await page.evaluate(() => { window.meNow = { id: '', name: 'Ann' }; });
  const count = (await sent()).length;
  await input.fill('while offline');
  await input.press('Enter');
  await page.locator('.toast.bad', { hasText: 'Still connecting. Try again in a moment.' }).waitFor();
  assert.equal(await input.inputValue(), 'while offline');
  assert.equal((await sent()).length, count);
  // My old messages are no longer mine under another id.
  await page.evaluate(() => { window.meNow = { id: 'me2', name: 'Ann' }; });
  await z('refresh');
  assert.equal(await page.locator('.log .msg.own').count(), 0);
  assert.deepEqual(pageErrors(), []);
});

// Everything the chat's polite region is given from here on, each line as put in.
const listen = () => page.evaluate(() => {
  window.said = [];
  new MutationObserver((rs) => { for (const r of rs) for (const n of r.addedNodes) window.said.push(n.textContent); })
    .observe(document.querySelector('.said'), { childList: true });
});
// What the region was given, once the frame that reads out has run.
const saidNow = async () => {
  await drawn();
  return page.evaluate(() => window.said.map((x) => x.trim()));
};

test('what happens to me and around me is said once: reactions, replies to me, my edit, and none of the rest', async () => {
  await open();
  const input = page.locator('.composer textarea');
  await z('onZove', 'p2', zove('cy', 'from Cy', { name: 'Cy' }));
  await input.fill('mine');
  await input.press('Enter');
  const mine = await page.evaluate(() => window.sent[0].id);
  await z('onZove', 'p1', zove('bo', 'from Bo'));
  await listen();

  // [what, steps, what is said]
  const cases = [
    ['a reaction to my message, given back and again', [
      ['onReact', 'p1', { id: mine, e: '👍', on: true }, 'Bo'],
      ['onReact', 'p1', { id: mine, e: '👍', on: false }, 'Bo'],
      ['onReact', 'p1', { id: mine, e: '👍', on: true }, 'Bo'],
      ['onReact', 'p1', { id: mine, e: '👍', on: true }, 'Bo'],
    ], ['Bo reacted 👍 to your message']],
    ['another emoji, another member, an unknown one', [
      ['onReact', 'p1', { id: mine, e: '🔥', on: true }, 'Bo'],
      ['onReact', 'p3', { id: mine, e: '👍', on: true }],
    ], ['Bo reacted 🔥 to your message', 'Anonymous reacted 👍 to your message']],
    ['reactions, edits and deletes of the others\' messages', [
      ['onReact', 'p1', { id: 'cy', e: '👍', on: true }, 'Bo'],
      ['onEdit', 'p2', { id: 'cy', text: 'from Cy, edited' }],
      ['onZove', 'p2', zove('cy2', 'gone soon', { name: 'Cy' })],
      ['onDelete', 'p2', { id: 'cy2' }],
    ], ['Cy: gone soon']],
    ['replies: to me, to another, to one no longer here', [
      ['onZove', 'p1', zove('r1', 'yes **indeed**', { re: { id: mine, name: 'Ann', text: 'mine' } })],
      ['onZove', 'p1', zove('r2', 'and you', { re: { id: 'cy', name: 'Cy', text: 'from Cy' } })],
      ['onZove', 'p1', zove('r3', 'that one', { re: { id: 'cy2', name: 'Ann', text: 'gone soon' } })],
    ], ['Bo replied to you: yes indeed', 'Bo: and you', 'Bo: that one']],
    ['a hand-over with replies to me and reactions', [
      ['onHistory', [{ id: 'h1', from: 'p4', name: 'Di', text: 'old', ts: 1, re: { id: mine, name: 'Ann', text: 'mine' }, ttl: 0, rx: { '👍': { p4: 'Di' } } }]],
    ], []],
  ];
  for (const [what, steps, want] of cases) {
    await page.evaluate(() => { window.said.length = 0; });
    for (const step of steps) await z(...step);
    assert.deepEqual(await saidNow(), want, what);
  }

  // My own: each reaction I give or take back, by tool bar and picker; an edit I saved, not one
  // left as it was, and never my sending.
  await page.evaluate(() => { window.said.length = 0; });
  await msg('bo').hover();
  await msg('bo').locator('.msg-tools [data-e="😂"]').click();
  await msg('bo').locator('.rx[data-e="😂"]').click();
  await msg('bo').hover();
  await msg('bo').locator('.msg-tools [data-e="😂"]').click();
  await msg('bo').hover();
  await msg('bo').locator('[data-mact="pick"]').click();
  await page.locator('.emoji-grid [data-e="🚀"]').click();
  await input.fill('again');
  await input.press('Enter');
  await input.press('ArrowUp');
  await input.fill('again, better');
  await input.press('Enter');
  await input.press('ArrowUp');
  await input.press('Enter');
  assert.deepEqual(await saidNow(), ['Reacted 😂', 'Took back 😂', 'Reacted 😂', 'Reacted 🚀', 'Edited']);
  // Said again word for word, a line is made new to a screen reader, which drops a repeat.
  await z('onZove', 'p1', zove('x1', 'ok'));
  await z('onZove', 'p1', zove('x2', 'ok'));
  assert.deepEqual((await page.evaluate(() => window.said)).slice(-2), ['Bo: ok', 'Bo: ok\u00a0']);
  assert.deepEqual(pageErrors(), []);
});

test('the row with my focus that is deleted or vanishes says so where the focus moves on to', async () => {
  await open({ clock: true });
  const now = await page.evaluate(() => Date.now());
  // The room's keys over the log: one Tab stop, which goes on to the row in the place of one that went.
  await page.evaluate(async () => {
    const { rowKeys } = await import('/js/ui.js');
    rowKeys(document.querySelector('.log'), { rows: '.msg, .sys', key: 'data-id', start: 'last' });
  });
  for (const id of ['a', 'b', 'c', 'd']) await z('onZove', 'p1', zove(id, `text ${id}`));
  await z('onZove', 'p1', zove('v', 'for a minute', { ttl: 60, ts: now }));
  await z('onZove', 'p1', zove('w', 'for a minute too', { ttl: 60, ts: now }));
  await z('onZove', 'p1', zove('e', 'text e'));
  await z('system', 'Cy left');
  await listen();
  // The first row the focus lands on after a step, with its name as it lands.
  await page.evaluate(() => {
    window.landed = [];
    document.querySelector('.log').addEventListener('focusin', (e) => {
      window.landed.push([e.target.closest('[data-id]')?.dataset.id, (e.target.getAttribute('aria-label') || '').replace(/, .*/, ', T')]);
    });
  });
  const lands = async (step) => {
    await page.evaluate(() => { window.landed.length = 0; });
    await step();
    await drawn();
    return page.evaluate(() => window.landed[0] ?? null);
  };
  const name = async (id) => (await msg(id).getAttribute('aria-label')).replace(/, .*/, ', T');

  // The words go before the name of the row it lands on, which a screen reader reads out as it lands.
  await msg('b').focus();
  assert.deepEqual(await lands(() => z('onDelete', 'p1', { id: 'b' })), ['c', 'Message deleted. Bo, T']);
  // Once the focus moves on, the row's name is its own again; another row going says nothing.
  await msg('d').focus();
  assert.equal(await name('c'), 'Bo, T');
  await msg('c').focus();
  await z('onDelete', 'p1', { id: 'a' });
  assert.deepEqual(await saidNow(), []);
  // From a tool of the row, as from the row. The row it lands on is built anew (it heads its group
  // now), which a reader takes for the place of the one that went, without a word: they are said.
  await msg('c').hover();
  await msg('c').locator('[data-mact="reply"]').focus();
  assert.deepEqual(await lands(() => z('onDelete', 'p1', { id: 'c' })), ['d', 'Bo, T']);
  assert.deepEqual(await saidNow(), ['Message deleted']);
  // Two go at once with the focus in one of them: it moves past both, said once.
  await msg('v').focus();
  assert.deepEqual(await lands(() => page.clock.fastForward(61_000)), ['e', 'Message vanished. Bo, T']);
  // A notice, named as a row is, carries them too.
  await msg('e').focus();
  assert.deepEqual(await lands(() => z('onDelete', 'p1', { id: 'e' })), [await page.locator('.log .sys').getAttribute('data-id'), 'Message deleted. Cy left, T']);
  assert.deepEqual(await saidNow(), ['Message deleted']);
  assert.deepEqual(pageErrors(), []);
});

test('vanishing messages go at their ts + ttl, live or handed over', async () => {
  await open({ clock: true });
  const now = await page.evaluate(() => Date.now());
  // The clock runs on while the case does: each step leaves it minutes of slack.
  const MIN = 60_000;
  // Sent more than ten minutes ago with ten minutes to live: already gone.
  await z('onZove', 'p1', zove('late', 'too late', { ttl: 600, ts: now - 10 * MIN - 1000 }));
  await z('onZove', 'p1', zove('live', 'five minutes left', { ttl: 600, ts: now - 5 * MIN }));
  await z('onHistory', [
    { id: 'old', from: 'p1', name: 'Bo', text: 'handed over', ts: now - 2 * MIN, re: null, ttl: 600, edited: false, rx: {} },
    { id: 'keep', from: 'p1', name: 'Bo', text: 'stays', ts: now - 3 * MIN, re: null, ttl: 0, edited: false, rx: {} },
  ]);
  await z('system', 'a notice');
  assert.deepEqual(await page.evaluate(() => window.incoming), ['live']);
  // Sorted by time after the merge.
  assert.deepEqual(await bodies(), ['five minutes left', 'stays', 'handed over']);
  // What is left of its own ten minutes, not a fresh ten.
  assert.equal(await msg('live').locator('.ttl-tag').textContent(), '5m');
  await page.clock.fastForward(3 * MIN);
  assert.deepEqual(await bodies(), ['five minutes left', 'stays', 'handed over']);
  await page.clock.fastForward(3 * MIN);
  assert.deepEqual(await bodies(), ['stays', 'handed over']);
  await page.clock.fastForward(3 * MIN);
  assert.deepEqual(await bodies(), ['stays']);
  await page.clock.fastForward(24 * 3600_000);
  assert.deepEqual(await bodies(), ['stays']);
  assert.equal(await page.locator('.log .sys').count(), 1);
  // A vanished message is not handed over again.
  assert.deepEqual((await z('history')).map((m) => m.id), ['keep']);
});

test('history: last 100, in order, once, from anyone at any time', async () => {
  await open({ clock: true });
  const now = await page.evaluate(() => Date.now());
  const item = (i, patch = {}) => ({
    id: `h${i}`, from: 'p1', name: 'Bo', text: `m${i}`, ts: now - 200_000 + i * 1000, re: null, ttl: 0, edited: false, rx: {}, ...patch,
  });
  // A live copy with a reaction already in the log wins over its handed-over copy.
  await z('onZove', 'p1', zove('h149', 'live copy', { ts: now - 200_000 + 149 * 1000 }));
  await z('onReact', 'p2', { id: 'h149', e: '👍', on: true }, 'Cy');
  const list = Array.from({ length: 150 }, (_, i) => item(i));
  list[120] = item(120, { rx: { '🎉': { p3: 'Di' } }, edited: true });
  await z('onHistory', list);
  let got = await bodies();
  assert.equal(got.length, 100);
  assert.deepEqual([got[0], got[98], got[99]], ['m50', 'm148', 'live copy']);
  // An older piece, in any order, sorts in front; a repeated list changes nothing. Merges that come
  // together are drawn once they stop coming.
  await z('onHistory', list.slice(0, 50).reverse());
  await z('onHistory', list);
  await rowsShown(150);
  got = await bodies();
  assert.equal(got.length, 150);
  assert.deepEqual(got.slice(0, 3), ['m0', 'm1', 'm2']);
  assert.equal(got.at(-1), 'live copy');
  assert.deepEqual(await msg('h149').locator('.rx').allTextContents(), ['👍1']);
  assert.deepEqual(await msg('h120').locator('.rx').allTextContents(), ['🎉1']);
  assert.equal(await msg('h120').locator('.edited').count(), 1);
  assert.equal(await page.locator('.log .msg[data-id="h0"]').count(), 1);

  // Planted in my own name: refused. A time ahead is the sender's clock, and taken as far as a live
  // payload's would be; further ahead it would stay under every later message for good.
  await z('onHistory', [item(900, { from: 'me' }), item(901, { ts: now + 14 * 60_000 }), item(902, { ts: now + 60_000 }),
    item(904, { ts: now + 16 * 60_000 }), item(905, { ts: 8e15 })]);
  await rowsShown(152);
  assert.deepEqual((await bodies()).slice(-3), ['live copy', 'm902', 'm901']);
  assert.equal(await page.locator('.log [data-id="h904"], .log [data-id="h905"]').count(), 0);

  // What this page hands on: the last 100 non-notices, oldest first, in the history form.
  await z('system', 'a notice');
  const form = await z('history');
  assert.equal(form.length, 100);
  assert.equal(form[0].id, 'h52');
  assert.deepEqual(form.map((m) => m.id).slice(-3), ['h149', 'h902', 'h901']);
  assert.deepEqual(Object.keys(form.at(-3)), ['id', 'from', 'name', 'text', 'ts', 're', 'ttl', 'rx']);
  assert.deepEqual(form.at(-3).rx, { '👍': { p2: 'Cy' } });

  // Handed over long after joining, and asked for by nobody: still taken.
  await page.clock.fastForward(40_000);
  await z('onHistory', [item(903)]);
  assert.equal(await msg('h903').count(), 1);
});

test('a handed-over time that no date can hold is left out, and the log goes on', async () => {
  await open();
  const now = await page.evaluate(() => Date.now());
  const item = (id, ts) => ({ id, from: 'p1', name: 'Bo', text: id, ts, re: null, ttl: 0, edited: false, rx: {} });
  await z('onZove', 'p1', zove('before', 'before'));
  // The first date there is still draws; past it, either way, there is no time to show.
  await z('onHistory', [item('far', 1e20), item('far back', -1e20), item('just past', -8.64e15 - 1),
    item('handed', now - 1000), item('first date', -8.64e15)]);
  assert.deepEqual(await bodies(), ['first date', 'handed', 'before']);
  assert.deepEqual((await z('history')).map((m) => m.id), ['first date', 'handed', 'before']);
  // Later messages, a deletion and a log at its cap are all drawn, and my own message leaves the input.
  await page.evaluate(() => {
    for (let i = 0; i < 400; i++) window.zove.onZove('p2', { id: `n${i}`, text: `n${i}`, name: 'Cy', ts: Date.now() });
  });
  await z('onDelete', 'p2', { id: 'n399' });
  const input = page.locator('.composer textarea');
  await input.fill('still here');
  await input.press('Enter');
  assert.equal(await input.inputValue(), '');
  const got = await bodies();
  assert.equal(got.length, 400);
  assert.deepEqual([got[0], got.at(-2), got.at(-1)], ['n0', 'n398', 'still here']);
  assert.deepEqual(pageErrors(), []);
});

test('the log keeps at most 400 entries', async () => {
  await open();
  await page.evaluate(() => {
    for (let i = 0; i < 405; i++) window.zove.onZove('p1', { id: `n${i}`, text: `n${i}`, name: 'Bo', ts: Date.now() });
  });
  const got = await bodies();
  assert.equal(got.length, 400);
  assert.equal(got[0], 'n5');
  assert.equal(got.at(-1), 'n404');
  // A merge goes over the cap, in time order; the next addition cuts the log to the newest 400.
  const t0 = await page.evaluate(() => Date.now());
  await z('onHistory', Array.from({ length: 10 }, (_, i) => ({ id: `o${i}`, from: 'p2', name: 'Cy', text: `o${i}`, ts: t0 + 1000 + i, re: null, ttl: 0, rx: {} })));
  const merged = await bodies();
  assert.equal(merged.length, 410);
  assert.deepEqual([merged[0], merged.at(-1)], ['n5', 'o9']);
  await z('system', 'a notice');
  const after = await bodies();
  assert.equal(after.length, 399);
  assert.deepEqual([after[0], after.at(-1)], ['n16', 'o9']);
  assert.equal(await page.locator('.log .sys').count(), 1);
  // The log shows its newest entry.
  const gap = await page.locator('.log').evaluate((l) => l.scrollHeight - l.scrollTop - l.clientHeight);
  assert.ok(gap < 2, `gap ${gap}`);

  // A member who hands over older entries again and again piles up no more than a full room of 16
  // hands a newcomer (400 + 15 × 100), and the newest stay drawn last.
  await page.evaluate((t) => {
    for (let p = 0; p < 25; p++) {
      window.zove.onHistory(Array.from({ length: 100 }, (_, i) => ({
        id: `x${p}-${i}`, from: 'p3', name: 'Ev', text: `x${p}-${i}`, ts: t - (p + 1) * 100_000 + i, re: null, ttl: 0, rx: {},
      })));
    }
  }, t0 - 3600_000);
  const rows = () => page.locator('.log .msg, .log .sys');
  // Merges that come soon after the one before are drawn once they stop coming, not in the next frame.
  await page.waitForFunction(() => document.querySelectorAll('.log .msg, .log .sys').length >= 1900);
  assert.equal(await rows().count(), 1900);
  assert.equal((await bodies()).at(-1), 'o9');
  await z('system', 'one more notice');
  assert.equal(await rows().count(), 400);
});

test('merges that come together are drawn together, on a shown page and on a hidden one', async () => {
  for (const hidden of [false, true]) {
    await open({ clock: true });
    await page.clock.pauseAt(Date.now() + 60_000);
    await page.evaluate((hide) => {
      window.built = 0;
      new MutationObserver((rs) => {
        for (const r of rs) for (const n of r.addedNodes) if (n.classList?.contains('msg')) window.built += 1;
      }).observe(document.querySelector('.log'), { childList: true });
      if (hide) Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
    }, hidden);
    // A member hands over 25 pieces of 100, each newer than the last, one a frame.
    const t0 = await page.evaluate(() => Date.now() - 3600_000);
    for (let p = 0; p < 25; p++) {
      await page.evaluate(([piece, t]) => window.zove.onHistory(Array.from({ length: 100 }, (_, i) => ({
        id: `x${piece}-${i}`, from: 'p3', name: 'Ev', text: `x${piece}-${i}`, ts: t + (piece * 100 + i) * 1000, re: null, ttl: 0, rx: {},
      }))), [p, t0]);
      await page.clock.runFor(16);
    }
    await page.clock.runFor(1000);
    const ids = await page.$$eval('.log .msg', (els) => els.map((e) => e.dataset.id));
    assert.deepEqual([ids.length, ids[0], ids.at(-1)], [1900, 'x6-0', 'x24-99'], `hidden ${hidden}`);
    // The first piece is drawn at once, the rest once they stop coming: not each of 2,500 rows built.
    assert.equal(await page.evaluate(() => window.built), 2000, `hidden ${hidden}`);
    assert.deepEqual(pageErrors(), []);
  }
});

test('a trickle of hand-overs is drawn as it comes: each entry within half a second, shown or hidden', async () => {
  // Half a second of the page's clock, a frame and a redraw or two of slack: entries kept back until
  // the trickle stops wait for seconds.
  const BOUND = 500 + 150;
  for (const hidden of [false, true]) {
    await open({ clock: true });
    await page.clock.pauseAt(Date.now() + 60_000);
    if (hidden) await page.evaluate(() => Object.defineProperty(document, 'hidden', { configurable: true, get: () => true }));
    // One member hands over one new entry every 200 ms for 6 s; the page's clock moves 50 ms a step.
    const t0 = await page.evaluate(() => Date.now());
    const came = new Map();
    for (let step = 0; step < 160; step++) {
      const now = t0 + step * 50;
      if (step % 4 === 0 && step < 120) {
        const id = `t${step / 4}`;
        came.set(id, now);
        await page.evaluate(([i, ts]) => window.zove.onHistory([{ id: i, from: 'p3', name: 'Ev', text: i, ts: ts - 600_000, re: null, ttl: 0, rx: {} }]), [id, now]);
      }
      await page.clock.runFor(50);
      const shown = new Set(await page.$$eval('.log .msg', (els) => els.map((e) => e.dataset.id)));
      for (const [id, at] of came) {
        const waited = now + 50 - at;
        if (shown.has(id)) came.delete(id);
        else assert.ok(waited <= BOUND, `hidden ${hidden}: ${id} still undrawn ${waited} ms after it came`);
      }
    }
    assert.equal(came.size, 0, `hidden ${hidden}`);
    assert.equal(await page.locator('.log .msg').count(), 30);
    assert.deepEqual(pageErrors(), []);
  }
});

test('at its end the log follows the newest row as it grows; scrolled up, it stays where it is', async () => {
  await open();
  await page.waitForFunction(() => [...document.styleSheets].some((s) => s.href?.endsWith('/css/app.css')));
  await page.evaluate(() => {
    for (let i = 0; i < 40; i++) window.zove.onZove('p1', { id: `n${i}`, text: `line ${i}`, name: 'Bo', ts: Date.now() });
    window.zove.onZove('p2', { id: 'last', text: 'the newest ||one||', name: 'Cy', ts: Date.now() });
  });
  await drawn();
  // How the log stands: its scroll, what is left below the visible part, and how much of the newest
  // row is out of sight.
  const where = () => page.locator('.log').evaluate((l) => {
    const box = l.getBoundingClientRect();
    const row = l.querySelector('[data-id="last"]').getBoundingClientRect();
    return {
      top: l.scrollTop, below: l.scrollHeight - l.scrollTop - l.clientHeight,
      hidden: Math.max(0, row.bottom - (box.top + l.clientTop + l.clientHeight)) + Math.max(0, box.top - row.top),
    };
  });
  const grow = [
    ['a reaction', ['onReact', 'p1', { id: 'last', e: '👍', on: true }, 'Bo']],
    ['a longer edit', ['onEdit', 'p2', { id: 'last', text: `the newest ||one||, now ${'much longer '.repeat(60)}` }]],
    ['a spoiler opened', ['__spoiler']],
  ];
  const play = async ([op, ...args]) => {
    if (op === '__spoiler') await msg('last').locator('.spoiler').click();
    else await z(op, ...args);
    await drawn();
  };
  for (const [what, step] of grow) {
    await play(step);
    // Waited for: the scroll to the end runs in the frame after the change.
    await page.waitForFunction(() => {
      const l = document.querySelector('.log');
      return l.scrollHeight - l.scrollTop - l.clientHeight < 2;
    }, null, { timeout: 10_000 }).catch(() => {});
    const at = await where();
    assert.ok(at.below < 2 && at.hidden < 1, `at the end, after ${what}: ${JSON.stringify(at)}`);
  }
  // Scrolled up past the slack, the same changes leave the log where I put it.
  await page.locator('.log').evaluate((l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 400; });
  await drawn();
  const before = (await where()).top;
  for (const [what, step] of [
    ['a reaction', ['onReact', 'p3', { id: 'last', e: '🔥', on: true }, 'Di']],
    ['a longer edit', ['onEdit', 'p2', { id: 'last', text: `${'more lines\n'.repeat(12)}and more` }]],
  ]) {
    await play(step);
    await drawn();
    assert.equal((await where()).top, before, `scrolled up, after ${what}`);
  }
  assert.deepEqual(pageErrors(), []);
});

test('a little above its end, a reaction I give or a spoiler I open leaves the row under my pointer where it is', async () => {
  await open();
  await page.waitForFunction(() => [...document.styleSheets].some((s) => s.href?.endsWith('/css/app.css')));
  await page.evaluate(() => {
    for (let i = 0; i < 40; i++) window.zove.onZove('p1', { id: `n${i}`, text: `line ${i} ||hidden||`, name: 'Bo', ts: Date.now() });
  });
  await drawn();
  // Scrolled up by less than the slack that still counts as the end, the last rows in sight.
  await page.locator('.log').evaluate((l) => { l.scrollTop = l.scrollHeight - l.clientHeight - 60; });
  await drawn();
  const top = () => msg('n37').evaluate((el) => el.getBoundingClientRect().top);
  const before = await top();
  await msg('n37').hover();
  await msg('n37').locator('[data-mact="react"][data-e="👍"]').click();
  await drawn();
  await drawn();
  assert.equal(await top(), before, 'my reaction');
  await msg('n37').locator('.spoiler').click();
  await drawn();
  await drawn();
  assert.equal(await top(), before, 'a spoiler I opened');
  // and the second press on the same tool takes the reaction back
  await msg('n37').locator('[data-mact="react"][data-e="👍"]').click();
  await drawn();
  assert.equal(await msg('n37').locator('.rx').count(), 0);
  assert.deepEqual(pageErrors(), []);
});

test('a row scrolled to from far up shows its whole tool bar on hover', async () => {
  await open();
  await page.evaluate(() => {
    for (let i = 0; i < 80; i++) {
      window.zove.onZove(`p${i % 2}`, { id: `n${i}`, text: `line ${i}`, name: i % 2 ? 'Cy' : 'Bo', ts: Date.now() });
    }
  });
  await drawn();
  await page.locator('.log').evaluate((l) => { l.scrollTop = 0; });
  await drawn();
  await msg('n3').hover();
  const bar = await msg('n3').locator('.msg-tools').boundingBox();
  assert.ok(bar && bar.height > 20, `tool bar ${JSON.stringify(bar)}`);
  // Its top reaches over the row before; a clipped bar would leave that part to the row beneath.
  const hit = await page.evaluate(({ x, y }) => Boolean(document.elementFromPoint(x, y)?.closest('.msg-tools')),
    { x: bar.x + bar.width / 2, y: bar.y + 3 });
  assert.ok(hit, 'the top of the tool bar is hidden');
});

test('long texts wrap inside their row: many words, one word without blanks, one long link', async () => {
  await open();
  await page.waitForFunction(() => [...document.styleSheets].some((s) => s.href?.endsWith('/css/app.css')));
  const texts = [
    ['short', 'hi'],
    ['words', 'many words in one long message '.repeat(40)],
    ['one word', 'x'.repeat(1500)],
    ['link', `https://a.bc/${'y'.repeat(800)}`],
  ];
  for (const [id, text] of texts) await z('onZove', 'p1', zove(id, text));
  // The body's own overflow, which the row, clipping its paint, would hide from the row's sizes.
  const boxes = await page.$$eval('.log .msg', (rows) => rows.map((row) => {
    const body = row.querySelector('.msg-body');
    return {
      id: row.dataset.id, wide: body.scrollWidth, width: body.clientWidth, height: body.getBoundingClientRect().height,
      right: body.getBoundingClientRect().right, inside: row.querySelector('.msg-main').getBoundingClientRect().right,
    };
  }));
  const log = await page.locator('.log').evaluate((l) => [l.scrollWidth, l.clientWidth]);
  assert.ok(log[0] <= log[1], `the log scrolls sideways: ${log}`);
  const line = boxes.find((b) => b.id === 'short').height;
  for (const b of boxes.filter((x) => x.id !== 'short')) {
    assert.ok(b.wide <= b.width && b.right <= b.inside + 0.5, `${b.id} runs out of its row: ${JSON.stringify(b)}`);
    assert.ok(b.height > 2 * line, `${b.id} is not wrapped: ${b.height} against a line of ${line}`);
  }
});

test('what a screen reader is given of the rows: who wrote each, closed spoilers, and quotes that keep them', async () => {
  await open();
  await z('onZove', 'p1', zove('a', 'look at ||the secret|| now', { name: 'Rin' }));
  await z('onZove', 'p1', zove('b', 'a link http://a.bc/x', { name: 'Rin' }));
  await z('onZove', 'p2', zove('c', 'seen it', { name: 'Cy', re: { id: 'a', name: 'Rin', text: 'look at ||the secret|| now' } }));
  const at = await page.evaluate(async () => (await import('/js/ui.js')).time(Date.now()));
  const snapshot = async () => {
    await page.mouse.move(0, 0);
    return (await page.locator('.log').ariaSnapshot()).replace(/time: .+/g, 'time: T').replaceAll(at, 'T');
  };
  // The accessibility tree as chromium gives it: role, name and whether it is expanded.
  const nodes = () => axTree(page, { expanded: 'expanded' });
  const rows = (spoiler) => [
    '- log "Messages":',
    '  - heading "Welcome" [level=1]',
    // Each row is an article named by who wrote it and when, the continuation too; the initials are
    // not read; the reply says its author, then its quote.
    '  - text: Today', '  - article "Rin, T":', '    - text: Rin', '    - time: T', ...spoiler,
    '  - article "Rin, T":', '    - time: T', '    - text: a link', '    - link "http://a.bc/x":', '      - /url: http://a.bc/x',
    '  - article "Cy, T":', '    - text: Cy', '    - time: T', '    - \'button "In reply to Rin: look at (spoiler) now"\'', '    - text: seen it',
  ].join('\n');
  assert.equal(await snapshot(), rows(['    - text: look at', '    - \'button "Spoiler: click to show"\'', '    - text: now']));
  const closed = await nodes();
  assert.deepEqual(closed.filter((n) => n.role === 'button' && /Spoiler/.test(n.name)),
    [{ role: 'button', name: 'Spoiler: click to show', expanded: false }]);
  assert.deepEqual(closed.filter((n) => /secret/.test(n.name)), []);
  // Moved to with the keyboard, a row says its words after its name, as it did before it had one.
  const said = async (id) => {
    const { name, description } = await axOf(page, `.msg[data-id="${id}"]`);
    return `${name.replaceAll(at, 'T')} / ${description}`;
  };
  assert.deepEqual([await said('a'), await said('b'), await said('c')],
    ['Rin, T / look at Spoiler: click to show now', 'Rin, T / a link http://a.bc/x', 'Cy, T / seen it']);

  // Enter opens it: the focus comes to rest on its words, in an element that is new to a screen
  // reader (which would otherwise go on calling it a collapsed button), and the page says so.
  await msg('a').locator('.spoiler').focus();
  await page.evaluate(() => {
    window.focused = [];
    document.querySelector('.log').addEventListener('focusin', (e) => window.focused.push(e.target.textContent));
  });
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => window.focused), ['the secret']);
  assert.equal(await page.locator('[aria-live]', { hasText: 'Spoiler shown' }).count(), 1);
  assert.equal(await snapshot(), rows(['    - text: look at the secret now']));
  assert.equal(await said('a'), 'Rin, T / look at the secret now');
  const open_ = await nodes();
  assert.deepEqual(open_.filter((n) => /Spoiler:/.test(n.name)), []);
  assert.ok(open_.some((n) => n.role === 'StaticText' && n.name === 'the secret'));

  // A notice is a row the keyboard stops on too: an article that says its words and time.
  await z('system', 'Di joined');
  assert.equal((await axOf(page, '.log .sys')).name.replaceAll(at, 'T'), 'Di joined, T');
  assert.ok((await nodes()).some((n) => n.role === 'article' && n.name === `Di joined, ${at}`), 'no article for the notice');
  assert.equal(await snapshot(), `${rows(['    - text: look at the secret now'])}\n  - article "Di joined, T":\n    - text: Di joined\n    - time: T`);
  assert.deepEqual(pageErrors(), []);
});
