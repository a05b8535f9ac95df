import test from 'node:test';
import assert from 'node:assert/strict';
import { createLog } from '../../../web/js/zove-log.js';

const NOW = Date.UTC(2026, 5, 10, 12, 0, 0);

// A log whose changes are written down as [kind, id] pairs.
function logged() {
  const seen = [];
  const note = (kind) => (m) => seen.push([kind, m?.id]);
  const log = createLog({
    added: (m, prev, mine) => seen.push(['added', m.id, prev?.id, mine]),
    row: note('row'), rx: note('rx'), gone: note('gone'), all: () => seen.push(['all']),
    merged: () => seen.push(['merged']), vanished: (list) => seen.push(['vanished', ...list.map((m) => m.id)]),
  });
  return { log, seen, ids: () => log.entries().map((m) => m.id) };
}

const msg = (id, patch = {}) => ({ id, from: 'p1', name: 'Bo', text: id, ts: NOW, re: null, ttl: 0, rx: new Map(), end: 0, ...patch });

test('add appends once per id and refuses the vanished; past 400 the oldest go and all is drawn again', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
  const { log, seen, ids } = logged();
  assert.equal(log.add(msg('a')), true);
  assert.equal(log.add(msg('a', { text: 'again' })), false);
  assert.equal(log.add(msg('gone', { ttl: 60, end: NOW })), false);
  assert.equal(log.add(msg('b'), true), true);
  assert.deepEqual(seen, [['added', 'a', undefined, false], ['added', 'b', 'a', true]]);
  assert.equal(log.get('a').text, 'a');

  for (let i = 0; i < 398; i++) log.add(msg(`n${i}`));
  assert.equal(ids().length, 400);
  assert.equal(seen.at(-1)[0], 'added');
  log.add(msg('last'));
  assert.equal(ids().length, 400);
  assert.deepEqual([ids()[0], ids().at(-1)], ['b', 'last']);
  assert.deepEqual(seen.at(-1), ['all']);
  assert.equal(log.has('a'), false);
  log.destroy();
});

test('a merge puts entries in at their time, keeps equal times in order and leaves the cap to the next addition', () => {
  const { log, seen, ids } = logged();
  log.add(msg('live', { ts: NOW + 5 }));
  log.merge([]);
  assert.equal(seen.length, 1);
  log.merge([msg('h2', { ts: NOW + 2 }), msg('h9', { ts: NOW + 9 }), msg('h5', { ts: NOW + 5 }), msg('h0', { ts: NOW }),
    msg('h5b', { ts: NOW + 5 })]);
  assert.deepEqual(ids(), ['h0', 'h2', 'live', 'h5', 'h5b', 'h9']);
  assert.deepEqual(seen.at(-1), ['merged']);
  assert.equal(log.get('h5').text, 'h5');

  log.merge(Array.from({ length: 400 }, (_, i) => msg(`o${i}`, { ts: NOW - 1000 + i })));
  assert.equal(ids().length, 406);
  log.add(msg('next', { ts: NOW + 10 }));
  assert.equal(ids().length, 400);
  assert.deepEqual([ids()[0], ids().at(-1)], ['o7', 'next']);
  log.destroy();
});

test('merges alone keep what a full room hands a newcomer, and no more pile up from a member who keeps handing over', () => {
  const { log, seen, ids } = logged();
  log.add(msg('a', { ts: NOW }));
  log.add(msg('b', { ts: NOW }));
  seen.length = 0;
  // Pieces of 100, each older than all before it.
  const piece = (p) => Array.from({ length: 100 }, (_, i) => msg(`x${p}-${i}`, { ts: NOW - (p + 1) * 100_000 + i }));
  // The 15 others of a full room each hand over a full history: all of it stays.
  for (let p = 0; p < 15; p++) log.merge(piece(p));
  assert.equal(ids().length, 1502);
  // Past 400 + 15 × 100 the oldest go at once; a piece older than all that is kept changes nothing.
  for (let p = 15; p < 300; p++) log.merge(piece(p));
  assert.equal(ids().length, 1900);
  assert.deepEqual(ids().slice(-2), ['a', 'b']);
  assert.equal(ids()[0], 'x18-2');
  assert.equal(log.has('x19-99'), false);
  // Only the pieces that changed the log are told of: the 15 kept whole, and the 4 that still cut in.
  assert.deepEqual(seen, Array(19).fill(['merged']));
  // A piece that lands among the kept entries cuts the log's head.
  log.merge(Array.from({ length: 3 }, (_, i) => msg(`mid${i}`, { ts: NOW - 1000 + i })));
  assert.equal(ids().length, 1900);
  assert.equal(ids()[0], 'x18-5');
  assert.equal(seen.length, 20);
  assert.deepEqual(ids().slice(-5), ['mid0', 'mid1', 'mid2', 'a', 'b']);
  // The next addition cuts to the newest 400 as ever.
  log.add(msg('c', { ts: NOW }));
  assert.equal(ids().length, 400);
  assert.deepEqual(ids().slice(-3), ['a', 'b', 'c']);
  log.destroy();
});

test('only the author edits or deletes, and notices never', () => {
  const cases = [
    // [what, from, id, text, effect]
    ['edit by the author', 'p1', 'a', 'new', 'edited'],
    ['edit by another', 'p2', 'a', 'new', null],
    ['edit to nothing', 'p1', 'a', null, null],
    ['edit of an unknown id', 'p1', 'nope', 'new', null],
    ['edit of a notice', 'undefined', 'sys', 'new', null],
    ['delete by the author', 'p1', 'a', undefined, 'removed'],
    ['delete by another', 'p2', 'a', undefined, null],
    ['delete of a notice', 'undefined', 'sys', undefined, null],
    ['delete by a longer id', 'p1x', 'a', undefined, null],
  ];
  for (const [what, from, id, text, effect] of cases) {
    const { log, seen, ids } = logged();
    log.add(msg('a'));
    log.add({ id: 'sys', sys: true, text: 'Bo joined', ts: NOW });
    seen.length = 0;
    if (text === undefined) log.removeBy(from, id);
    else log.editBy(from, id, text);
    const got = !seen.length ? null : ids().includes('a') ? 'edited' : 'removed';
    assert.equal(got, effect, what);
    if (effect === 'edited') {
      assert.deepEqual([log.get('a').text, log.get('a').edited, log.version(log.get('a'))], ['new', true, 1], what);
      assert.deepEqual(seen, [['row', 'a']], what);
    }
    if (effect === 'removed') assert.deepEqual(seen, [['gone', 'a'], ['all']], what);
  }
});

test('reactions: in order of first reactor, once per member, gone with the last, at most 20 emoji', () => {
  const { log, seen } = logged();
  log.add(msg('a'));
  log.add({ id: 'sys', sys: true, text: 'n', ts: NOW });
  const chips = () => [...log.get('a').rx].map(([e, who]) => `${e}${[...who.keys()].join('+')}`);
  log.reactBy('a', '👍', true, 'p1', 'Bo');
  log.reactBy('a', '🔥', true, 'p2', 'Cy');
  log.reactBy('a', '👍', true, 'p2', 'Cy');
  log.reactBy('a', '👍', true, 'p1', 'Bo');
  for (const e of ['🇩🇪', '1️⃣', 'x', '', null]) log.reactBy('a', e, true, 'p3', 'Di');
  log.reactBy('sys', '👍', true, 'p1', 'Bo');
  log.reactBy('nope', '👍', true, 'p1', 'Bo');
  assert.deepEqual(chips(), ['👍p1+p2', '🔥p2']);
  log.reactBy('a', '👍', false, 'p1', 'Bo');
  log.reactBy('a', '🔥', false, 'p2', 'Cy');
  log.reactBy('a', '🔥', true, 'p3', 'Di');
  assert.deepEqual(chips(), ['👍p2', '🔥p3']);
  assert.equal(log.get('sys').rx, undefined);
  assert.equal(log.version(log.get('a')), 7);
  assert.equal(seen.filter(([k]) => k === 'rx').length, 7);

  // Past 20 emoji a new one is refused, from others and from me; the existing ones still move.
  for (let i = 0; i < 20; i++) log.reactBy('a', String.fromCodePoint(0x1f400 + i), true, 'p4', 'Ed');
  assert.equal(log.get('a').rx.size, 20);
  assert.equal(log.react(log.get('a'), '🚀', true, 'me', 'Ann'), false);
  assert.equal(log.get('a').rx.size, 20);
  assert.equal(log.react(log.get('a'), '👍', true, 'me', 'Ann'), true);
  assert.equal(log.react(log.get('a'), '🔥', false, 'p3', 'Di'), true);
  assert.deepEqual(chips().slice(0, 2), ['👍p2+me', '🐀p4']);
  log.reactBy('a', '🚀', true, 'p5', 'Fa');
  assert.equal(log.get('a').rx.has('🚀'), true);
});

test('one expiry timer: the earliest end + 50 ms, at least 250 ms; the vanished go, told by name, and all is drawn again', (t) => {
  t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
  const { log, seen, ids } = logged();
  log.add(msg('keep'));
  log.add(msg('soon', { ttl: 60, end: NOW + 100 }));
  log.add(msg('later', { ttl: 60, end: NOW + 60_000 }));
  seen.length = 0;
  t.mock.timers.tick(249);
  assert.deepEqual(ids(), ['keep', 'soon', 'later']);
  t.mock.timers.tick(1);
  assert.deepEqual(ids(), ['keep', 'later']);
  assert.deepEqual(seen, [['vanished', 'soon'], ['all']]);
  t.mock.timers.tick(60_000 - 250 + 49);
  assert.deepEqual(ids(), ['keep', 'later']);
  t.mock.timers.tick(1);
  assert.deepEqual(ids(), ['keep']);
  assert.equal(log.has('later'), false);
  // Nothing left to vanish: no timer, and no redraw without a change.
  t.mock.timers.tick(24 * 3600_000);
  assert.deepEqual(seen, [['vanished', 'soon'], ['all'], ['vanished', 'later'], ['all']]);

  // A merge sets the timer too, and destroy ends it.
  log.merge([msg('h', { ttl: 60, ts: NOW, end: Date.now() + 1000 })]);
  t.mock.timers.tick(1049);
  assert.deepEqual(ids(), ['keep', 'h']);
  t.mock.timers.tick(1);
  assert.deepEqual(ids(), ['keep']);
  log.merge([msg('h2', { ttl: 60, ts: NOW, end: Date.now() + 1000 })]);
  log.destroy();
  t.mock.timers.tick(2000);
  assert.deepEqual(ids(), ['keep', 'h2']);
});

test('an entry that vanishes sooner than the one the timer waits for brings the timer forward', (t) => {
  const day = (id) => msg(id, { ttl: 86_400, end: NOW + 86_400_000 });
  const minute = (id) => msg(id, { ttl: 60, end: NOW + 60_000 });
  const cases = [
    ['live', (log) => { log.add(day('day')); log.add(minute('min')); }],
    ['handed over', (log) => { log.merge([day('day')]); log.merge([minute('min')]); }],
    ['handed over after a live one', (log) => { log.add(day('day')); log.merge([minute('min')]); }],
  ];
  for (const [what, fill] of cases) {
    t.mock.timers.enable({ apis: ['setTimeout', 'Date'], now: NOW });
    const { log, ids } = logged();
    fill(log);
    t.mock.timers.tick(60_049);
    assert.deepEqual(ids(), ['day', 'min'], what);
    t.mock.timers.tick(1);
    assert.deepEqual(ids(), ['day'], what);
    log.destroy();
    t.mock.timers.reset();
  }
});

test('history hands over the last 100 living messages, and latestFrom finds my last one', (t) => {
  t.mock.timers.enable({ apis: ['Date'], now: NOW });
  const { log } = logged();
  for (let i = 0; i < 120; i++) log.add(msg(`m${i}`, { from: i % 2 ? 'me' : 'p1', ts: NOW - 1000 + i }));
  log.add({ id: 'sys', sys: true, text: 'n', ts: NOW });
  log.add(msg('ttl', { from: 'p2', ttl: 60, end: NOW + 10 }));
  const form = log.history();
  assert.equal(form.length, 100);
  assert.deepEqual([form[0].id, form.at(-1).id], ['m21', 'ttl']);
  assert.deepEqual(Object.keys(form[0]), ['id', 'from', 'name', 'text', 'ts', 're', 'ttl', 'rx']);
  t.mock.timers.tick(10);
  assert.equal(log.history().at(-1).id, 'm119');
  assert.equal(log.latestFrom('me').id, 'm119');
  assert.equal(log.latestFrom('p1').id, 'm118');
  assert.equal(log.latestFrom('nobody'), null);
  log.destroy();
});
