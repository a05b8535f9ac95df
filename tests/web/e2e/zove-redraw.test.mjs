// The log as it is kept up to date (rows reused and drawn again only when they changed, whole
// redraws once per frame) against the same entries drawn from scratch: after each sequence of
// additions, trims, deletions, edits, reactions, expiry, merges and changes of who I am, a fresh chat
// fed only the entries that are left shows the same DOM.
import test, { afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';
import { CSP, zoveHtml } from './zove-fixture.mjs';

const FIXTURE_JS = `
import { createZove } from '/js/zove.js';
import { h } from '/js/ui.js';
window.meNow = { id: 'me', name: 'Ann' };
window.hues = {};
const chat = (log, composer) => createZove({
  log, composer, welcome: h('<div class="welcome"><h1>Welcome</h1></div>'),
  me: () => window.meNow,
  lookOf: (id, name) => ({ pic: '', hue: window.hues[name] ?? -1 }),
  send: () => {},
  placeholder: 'Message',
});
window.live = chat(document.querySelector('.log'), document.querySelector('.composer'));
window.live.renderLog();
// The fresh chat, off screen beside the first, made when a case asks for it.
window.fresh = () => {
  const box = h('<div class="zove"><div class="log"></div><form class="composer"><div class="reply-bar" hidden></div>'
    + '<button type="button" data-cact="ttl"><span class="ttl-label"></span></button><textarea></textarea></form></div>');
  document.querySelector('#fresh')?.remove();
  box.id = 'fresh';
  document.body.append(box);
  const zove = chat(box.querySelector('.log'), box.querySelector('.composer'));
  zove.renderLog();
  return zove;
};
window.ready = true;
`;

const env = pageEnv();
let page;
let errors;

afterEach(async () => {
  await page?.context().close();
  page = null;
});

// A page of its own whose clock stands at noon of a fixed day, moved only by the steps.
async function open() {
  await page?.context().close();
  ({ page, errors } = await env.open(null, {
    context: { viewport: { width: 1000, height: 700 } },
    route: { '/fixture.html': zoveHtml('/redraw.js'), '/redraw.js': FIXTURE_JS }, csp: CSP,
  }));
  await page.clock.install({ time: NOON - 10 * MIN });
  await page.goto(`${env.relay.url}/fixture.html`);
  await page.waitForFunction(() => window.ready === true);
  await page.clock.pauseAt(NOON);
}

const MIN = 60_000;
const NOON = new Date(2026, 5, 10, 12, 0, 0).getTime();

const zove = (from, id, ts, extra = {}) => ['zove', from, { id, text: `text of ${id}`, name: from === 'p2' ? 'Cy' : from === 'me' ? 'Ann' : 'Bo', ts, ...extra }];
const run = (n, from, t0, step = 1000, prefix = 'n') => Array.from({ length: n }, (_, i) => zove(from, `${prefix}${i}`, t0 + i * step));
const entry = (id, ts, extra = {}) => ({ id, from: 'p1', name: 'Bo', text: `text of ${id}`, ts, re: null, ttl: 0, edited: false, rx: {}, ...extra });
const midnight = new Date(2026, 5, 10).getTime();

// [what, steps]; a step is a handle call ([name, ...arguments]), ['tick', ms], ['date', ms] (the clock
// set to noon and ms, no timer run) or ['as', me, hues].
const SEQUENCES = [
  ['appends past 400: the first left heads its day and group', [
    ...run(300, 'p1', NOON - 60 * MIN), ...run(103, 'p2', NOON - 30 * MIN, 1000, 'c')]],
  ['deletes inside a group, then of its head', [
    zove('p1', 'a', NOON - 9 * MIN), zove('p1', 'b', NOON - 8 * MIN), zove('p1', 'c', NOON - 7 * MIN),
    ['onDelete', 'p1', { id: 'b' }], ['onDelete', 'p1', { id: 'a' }], zove('p1', 'd', NOON - 6 * MIN)]],
  ['edits and reactions survive a redraw that moves their row', [
    zove('p1', 'a', NOON - 9 * MIN), zove('p1', 'b', NOON - 8 * MIN), zove('p2', 'c', NOON - 7 * MIN),
    ['onReact', 'p2', { id: 'b', e: '👍', on: true }, 'Cy'], ['onReact', 'me', { id: 'b', e: '🔥', on: true }, 'Ann'],
    ['onEdit', 'p1', { id: 'b', text: 'now **bold**' }], ['onDelete', 'p1', { id: 'a' }],
    ['onReact', 'p2', { id: 'b', e: '👍', on: false }, 'Cy'], ['onEdit', 'p2', { id: 'c', text: 'hi @ann' }]]],
  ['expiry takes a group\'s head and the time left is drawn anew', [
    zove('p1', 'a', NOON - 30_000, { ttl: 60 }), zove('p1', 'b', NOON - 20_000, { ttl: 600 }),
    zove('p1', 'c', NOON - 10_000, { ttl: 3600 }), zove('p1', 'late', NOON - 61_000, { ttl: 60 }), ['tick', 31_000]]],
  ['a merge interleaves by time, and a later addition follows', [
    zove('p1', 'x', NOON - 10 * MIN), zove('p1', 'y', NOON - 4 * MIN),
    ['onHistory', [entry('h1', NOON - 12 * MIN), entry('h2', NOON - 7 * MIN, { edited: true, rx: { '🎉': { p3: 'Di' } } }),
      entry('h3', NOON - 3 * MIN, { from: 'p2', name: 'Cy', re: { id: 'x', name: 'Bo', text: 'text of x' } })]],
    zove('p2', 'z', NOON - MIN)]],
  ['merges that come together, older, newer and between, with nothing after them', [
    zove('p1', 'x', NOON - 10 * MIN),
    ['onHistory', [entry('old1', NOON - 50 * MIN), entry('old2', NOON - 49 * MIN)]],
    ['onHistory', [entry('new1', NOON - MIN, { from: 'p2', name: 'Cy' })]],
    ['onHistory', [entry('mid1', NOON - 20 * MIN), entry('mid2', NOON - 11 * MIN, { edited: true })]]]],
  ['a merge over the cap, then an addition cuts it', [
    ...run(395, 'p1', NOON - 100 * MIN, 10_000),
    ['onHistory', Array.from({ length: 10 }, (_, i) => entry(`o${i}`, NOON - 200 * MIN + i * 1000, { from: 'p2', name: 'Cy' }))],
    zove('p1', 'last', NOON)]],
  ['a day changes between two rows, then the first of the new day goes', [
    zove('p1', 'y1', midnight - 20 * MIN), zove('p1', 'y2', midnight - MIN), zove('p1', 't1', midnight + MIN),
    zove('p1', 't2', midnight + 2 * MIN), ['onDelete', 'p1', { id: 't1' }], ['onDelete', 'p1', { id: 'y1' }]]],
  ['appends past 400 cut yesterday away, its divider with it', [
    ...run(3, 'p1', midnight - 10 * MIN), ...run(400, 'p1', midnight + MIN, 1000, 't')]],
  ['a cut on the next day names the days anew, between the rows kept too', [
    ...run(200, 'p1', midnight - 60 * MIN), ...run(200, 'p2', NOON - 60 * MIN, 1000, 'c'), ['date', 13 * 60 * MIN],
    zove('p1', 'next', NOON + 13 * 60 * MIN)]],
  ['a look changes unannounced, then appends cut the log\'s head', [
    ...Array.from({ length: 399 }, (_, i) => zove(i % 2 ? 'p2' : 'p1', `n${i}`, NOON - 100 * MIN + i * 10_000)),
    ['as', { id: 'me', name: 'Ann' }, { Bo: 200 }],
    zove('p2', 'c1', NOON), zove('p2', 'c2', NOON)]],
  ['my id, my name and a look change, and refresh redraws', [
    zove('me', 'm1', NOON - 5 * MIN), zove('p1', 'a', NOON - 4 * MIN, { text: 'hey @Zed' }),
    ['onReact', 'me', { id: 'a', e: '👍', on: true }, 'Ann'], zove('p2', 'b', NOON - 3 * MIN),
    ['as', { id: 'me2', name: 'Zed' }, { Cy: 120 }], ['refresh']]],
];

// The entries left after `steps`, in log order, as a fresh chat is to be fed them.
function survivors(steps, now0) {
  let list = [];
  let now = now0;
  const alive = (m) => !m.ttl || m.ts + m.ttl * 1000 > now;
  const byId = (id) => list.find((m) => m.id === id);
  const react = (m, e, on, who, name) => {
    const at = m.rx.findIndex(([x]) => x === e);
    const people = new Map(at < 0 ? [] : m.rx[at][1]);
    if (on) people.set(who, name);
    else people.delete(who);
    if (at >= 0) m.rx.splice(at, 1, ...(people.size ? [[e, people]] : []));
    else if (people.size) m.rx.push([e, people]);
  };
  for (const [op, ...a] of steps) {
    if (op === 'zove' && !byId(a[1].id) && alive(a[1])) {
      list.push({ from: a[0], re: null, ttl: 0, ...a[1], edited: false, rx: [] });
      list = list.slice(-400);
    } else if (op === 'onEdit') Object.assign(byId(a[1].id), { text: a[1].text, edited: true });
    else if (op === 'onDelete') list = list.filter((m) => m.id !== a[1].id);
    else if (op === 'onReact') react(byId(a[1].id), a[1].e, a[1].on, a[0], a[2]);
    else if (op === 'onHistory') {
      for (const x of a[0].filter((x) => !byId(x.id) && alive(x))) {
        const m = { ...x, rx: [] };
        for (const [e, who] of Object.entries(x.rx)) for (const [id, name] of Object.entries(who)) react(m, e, true, id, name);
        list.push(m);
      }
      list.sort((p, q) => p.ts - q.ts);
    } else if (op === 'tick') {
      now += a[0];
      list = list.filter(alive);
    }
  }
  return list;
}

// Plays the steps on the live chat; a run of messages arrives at once, and a frame passes after each step.
async function play(steps) {
  for (let i = 0; i < steps.length; i++) {
    const [op, ...a] = steps[i];
    if (op === 'tick') await page.clock.runFor(a[0]);
    else if (op === 'date') await page.clock.setSystemTime(NOON + a[0]);
    else if (op === 'as') await page.evaluate(([me, hues]) => { window.meNow = me; window.hues = hues; }, a);
    else if (op === 'zove') {
      let j = i;
      while (steps[j + 1]?.[0] === 'zove') j++;
      const bodies = steps.slice(i, j + 1).map(([, from, body]) => [from, { k: 'zove', ...body }]);
      await page.evaluate((list) => { for (const [from, body] of list) window.live.onZove(from, body, body.name); }, bodies);
      i = j;
    } else await page.evaluate(([o, args]) => window.live[o](...args), [op, a]);
    await page.clock.runFor(20);
  }
}

// Feeds the fresh chat what is left, each row drawn once, against the row before it.
async function drawFresh(list) {
  await page.evaluate((entries) => {
    const zove = window.fresh();
    for (const m of entries) {
      const { from, id, text, name, ts, re, ttl } = m;
      zove.onZove(from, { id, text, name, ts, re, ttl }, name);
      if (m.edited) zove.onEdit(from, { id, text });
      for (const [e, who] of m.rx) for (const [rid, rname] of who) zove.onReact(rid, { id, e, on: true }, rname);
    }
  }, list.map((m) => ({ ...m, rx: m.rx.map(([e, who]) => [e, [...who]]) })));
}

// The ids that tie a row to its words are counted as rows are built, so they differ between the two.
const markup = async (sel) => (await page.locator(sel).evaluate((l) => l.innerHTML)).replace(/msg-words-\d+/g, 'msg-words-N');

test('the log after any sequence is the log drawn from scratch', async () => {
  for (const [what, steps] of SEQUENCES) {
    await open();
    await play(steps);
    await drawFresh(survivors(steps, NOON));
    // Merges that came together are drawn once a quarter of a second passed without one.
    await page.clock.runFor(300);
    const got = await markup('.zove:not(#fresh) .log');
    const want = await markup('#fresh .log');
    assert.ok(want.includes('class="msg'), what);
    assert.equal(got, want, what);
    assert.deepEqual(scriptErrors(errors), [], what);
  }
});

test('a redraw keeps the rows it can: only the changed ones are built again', async () => {
  await open();
  await play([...run(400, 'p1', NOON - 100 * MIN, 10_000), ['onEdit', 'p1', { id: 'n5', text: 'changed' }]]);
  await page.clock.runFor(50);
  // Marks every row, then reacts to one, adds past the cap and deletes another.
  await page.evaluate(() => { for (const el of document.querySelectorAll('.log [data-id]')) el.kept = true; });
  await play([['onReact', 'p2', { id: 'n300', e: '👍', on: true }, 'Cy'], zove('p2', 'new', NOON), ['onDelete', 'p1', { id: 'n200' }]]);
  await page.clock.runFor(50);
  const fresh = await page.$$eval('.log [data-id]', (els) => els.filter((e) => !e.kept).map((e) => e.dataset.id));
  // n300's reaction goes into its row in place; n1 now heads the log and the new row is new; n201
  // continues n199 as it continued n200.
  assert.deepEqual(fresh, ['n1', 'new']);
  assert.equal(await page.locator('.log .msg').count(), 399);
});
