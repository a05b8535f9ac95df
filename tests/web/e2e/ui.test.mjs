// The UI kit and the style sheet in a real page: elements, dialogs, menus, notices, the look switches,
// and the class contract that the views rely on. VESK_SHOTS=<dir> keeps screenshots of the controls.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile, mkdir } from 'node:fs/promises';
import path from 'node:path';
import { pageEnv, scriptErrors } from '../../helpers/page-env.mjs';
import { ROOT } from '../../helpers/paths.mjs';

const FIX = path.join(ROOT, 'tests/web/fixtures');
const SHOTS = process.env.VESK_SHOTS || '';

const env = pageEnv();

async function openPage(t, { viewport = { width: 1000, height: 700 }, colorScheme = 'dark', permissions } = {}) {
  const { page, errors } = await env.open(t, { context: { viewport, colorScheme }, permissions, fixture: true });
  await page.evaluate(async () => { globalThis.ui = await import('/js/ui.js'); });
  return { page, errors };
}

// ---------- Elements ----------

test('h builds one inert element; avatar picks its hue and picture', async (t) => {
  const { page, errors } = await openPage(t);
  const requests = [];
  page.on('request', (r) => requests.push(r.url()));
  const got = await page.evaluate(() => {
    const { h, avatar, esc } = globalThis.ui;
    const first = h('  text before <b class="x">one</b><i>two</i>  ');
    const img = h('<img src="/never-loaded.png">');
    const av = (name, cls, look) => {
      const el = avatar(name, cls, look);
      return { cls: el.className, hue: el.style.getPropertyValue('--h'), text: el.firstElementChild.textContent,
        img: el.querySelector('img')?.getAttribute('src') ?? null, decoding: el.querySelector('img')?.decoding };
    };
    const png = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    return {
      first: first.outerHTML, firstInDoc: first.isConnected, none: h('just text'), empty: h('   '),
      imgConnected: img.isConnected,
      escaped: ((p) => [p.title, p.innerHTML, p.children.length])(h(`<p title="${esc('"><b>')}">${esc('<i>x</i>')}</p>`)),
      hueZero: av('Ada', '', { hue: 0 }), hueBig: av('Ada', 'lg', { hue: 400 }),
      fallbacks: [av('Ada', '', { hue: -1 }), av('Ada', '', {}), av('Ada', '', { hue: '120' }), av('Ada', '', { hue: NaN }),
        av('Ada', '', null), av('Ada')].map((a) => a.hue),
      hueOfAda: String(globalThis.ui.hueOf('Ada')),
      pic: av('Ada Lovelace', 'sm', { pic: png, hue: 10 }),
      refused: av('Ada Lovelace', 'sm', { pic: 'data:image/gif;base64,AAAA' }),
      markup: av('<b>x</b> y').text,
    };
  });
  assert.equal(got.first, '<b class="x">one</b>');
  assert.equal(got.firstInDoc, false);
  assert.equal(got.none, null);
  assert.equal(got.empty, null);
  assert.equal(got.imgConnected, false);
  assert.deepEqual(got.escaped, ['"><b>', '&lt;i&gt;x&lt;/i&gt;', 0]);
  assert.deepEqual(got.hueZero, { cls: 'avatar', hue: '0', text: 'AD', img: null, decoding: undefined });
  assert.equal(got.hueBig.hue, '400');
  assert.equal(got.hueBig.cls, 'avatar lg');
  assert.deepEqual(got.fallbacks, Array(6).fill(got.hueOfAda));
  assert.equal(got.pic.cls, 'avatar sm has-pic');
  assert.equal(got.pic.decoding, 'async');
  assert.match(got.pic.img, /^data:image\/png;base64,/);
  assert.equal(got.pic.text, 'AL');
  assert.deepEqual([got.refused.cls, got.refused.img], ['avatar sm', null]);
  assert.equal(got.markup, '<Y');
  await page.waitForTimeout(50);
  assert.ok(!requests.some((u) => u.includes('never-loaded')), 'a parsed picture must not load before it is placed');
  assert.deepEqual(errors, []);
});

// ---------- Modal ----------

test('modal: one at a time, Escape caught before the page, backdrop press, onClose only on its own close', async (t) => {
  const { page, errors } = await openPage(t);
  await page.evaluate(() => {
    globalThis.log = [];
    const input = document.createElement('input');
    input.id = 'field';
    document.querySelector('#app').append(input);
    input.addEventListener('keydown', (e) => globalThis.log.push(`page:${e.key}`));
    document.addEventListener('keydown', (e) => globalThis.log.push(`doc:${e.key}`));
    globalThis.open = (name) => {
      const m = globalThis.ui.modal(`small ${name}`, `Dialog ${name}`, () => globalThis.log.push(`close:${name}`));
      m.box.innerHTML = '<h2>Title</h2><p>Body text that fills the box.</p><button class="btn" id="inside">Inside</button>';
      globalThis[name] = m;
      return m.wrap.querySelectorAll('.modal').length;
    };
  });
  const state = () => page.evaluate(() => ({
    wraps: document.querySelectorAll('.modal-wrap').length,
    box: document.querySelector('.modal-wrap > .modal')?.className ?? null,
    log: globalThis.log.splice(0),
  }));

  await page.focus('#field');
  await page.evaluate(() => globalThis.open('a'));
  const attrs = await page.evaluate(() => {
    const w = document.querySelector('.modal-wrap');
    const b = w.firstElementChild;
    return [w.getAttribute('role'), b.getAttribute('role'), b.getAttribute('aria-modal'), b.getAttribute('aria-label'),
      w.parentElement === document.body && w === document.body.lastElementChild];
  });
  assert.deepEqual(attrs, ['presentation', 'dialog', 'true', 'Dialog a', true]);

  // A second modal replaces the first without the first's onClose; Escape closes only the new one
  // and reaches no page handler, and the focus goes back to the page field the first one came from.
  await page.evaluate(() => globalThis.open('b'));
  assert.deepEqual(await state(), { wraps: 1, box: 'modal small b', log: [] });
  await page.keyboard.press('Escape');
  assert.deepEqual(await state(), { wraps: 0, box: null, log: ['close:b'] });
  assert.equal(await page.evaluate(() => document.activeElement.id), 'field');
  await page.keyboard.press('Escape');
  assert.deepEqual((await state()).log, ['page:Escape', 'doc:Escape'], 'with no modal left, Escape reaches the page');

  // A press that starts in the box and ends on the backdrop does not close; a press on the backdrop does.
  await page.evaluate(() => globalThis.open('c'));
  const box = await page.locator('.modal').boundingBox();
  await page.mouse.move(box.x + 20, box.y + 20);
  await page.mouse.down();
  await page.mouse.move(5, 5);
  await page.mouse.up();
  assert.equal((await state()).wraps, 1);
  await page.click('#inside');
  assert.equal((await state()).wraps, 1);
  await page.mouse.click(5, 5);
  assert.deepEqual(await state(), { wraps: 0, box: null, log: ['close:c'] });

  // close runs onClose once; a modal removed directly (router, teardown) goes quiet.
  await page.evaluate(() => { globalThis.open('d'); globalThis.d.close(); globalThis.d.close(); });
  assert.deepEqual((await state()).log, ['close:d']);
  await page.evaluate(() => { globalThis.open('e'); globalThis.e.wrap.remove(); });
  await page.focus('#field');
  await page.keyboard.press('Escape');
  await page.evaluate(() => globalThis.e.close());
  assert.deepEqual((await state()).log, ['page:Escape', 'doc:Escape']);
  assert.deepEqual(errors, []);
});

// ---------- Popover ----------

// One page timer turn: a popover arms its listeners on a zero-delay timer, which runs first.
const nextTurn = (page) => page.evaluate(() => new Promise((r) => setTimeout(r, 0)));

test('popover placement keeps 8px from the edges and flips above its anchor', async (t) => {
  const { page, errors } = await openPage(t, { viewport: { width: 800, height: 600 } });
  const place = (anchor, at) => page.evaluate(([a, p]) => {
    document.querySelector('#anchor')?.remove();
    let target = p;
    if (a) {
      const btn = document.createElement('button');
      btn.id = 'anchor';
      btn.className = 'btn';
      btn.textContent = 'Anchor';
      document.body.append(btn);
      // Position through the CSS object model; markup styles are refused by the page's policy.
      Object.assign(btn.style, { position: 'fixed', left: `${a.x}px`, top: `${a.y}px`, width: '80px', height: '30px', padding: '0' });
      target = btn;
    }
    const body = document.createElement('div');
    body.textContent = 'menu';
    Object.assign(body.style, { width: '200px', height: '150px' });
    const el = globalThis.ui.popover(body, target, 'probe');
    // Layout boxes, not the pop-in animation's transformed ones.
    return { left: parseFloat(el.style.left), top: parseFloat(el.style.top), w: el.offsetWidth, h: el.offsetHeight,
      inline: [el.style.left, el.style.top], cls: el.className,
      role: el.getAttribute('role') };
  }, [anchor, at]);

  const mid = await place({ x: 100, y: 100 });
  assert.deepEqual([mid.left, mid.top], [100, 136]); // under the anchor, 6px below its bottom edge
  assert.deepEqual(mid.inline, ['100px', '136px']);
  assert.deepEqual([mid.cls, mid.role], ['popover probe', 'dialog']);
  const w = mid.w;
  const hgt = mid.h;

  const cases = [
    // [name, anchor, point, want left, want top]
    ['near the bottom: opens 6px above the anchor', { x: 100, y: 500 }, null, 100, 500 - 6 - hgt],
    ['near the right edge: moved left', { x: 760, y: 100 }, null, 800 - w - 8, 136],
    ['point near the bottom: just above the point', null, { x: 300, y: 590 }, 300, 590 - hgt],
    ['point at the top-left corner', null, { x: 0, y: 0 }, 8, 8],
    ['point past the bottom-right', null, { x: 900, y: 700 }, 800 - w - 8, 700 - hgt],
  ];
  for (const [name, anchor, point, left, top] of cases) {
    const got = await place(anchor, point);
    assert.deepEqual([got.left, got.top], [left, top], name);
  }
  // Too tall to fit either way: never above 8px.
  const tall = await page.evaluate(() => {
    const body = document.createElement('div');
    body.style.height = '900px';
    const el = globalThis.ui.popover(body, { x: 50, y: 300 });
    return el.style.top;
  });
  assert.equal(tall, '8px');
  assert.equal(await page.locator('.popover').count(), 1, 'each popover replaced the one before');
  assert.deepEqual(errors, []);
});

test('popover: the opening click keeps it, outside presses and Escape close it, inside presses do not', async (t) => {
  const { page, errors } = await openPage(t);
  await page.evaluate(() => {
    globalThis.log = [];
    const wire = (id, text) => {
      const b = document.createElement('button');
      b.id = id;
      b.className = 'btn';
      b.textContent = text;
      document.querySelector('#app').append(b);
      return b;
    };
    const opener = wire('opener', 'Open');
    wire('other', 'Other').addEventListener('click', () => globalThis.log.push('other'));
    opener.addEventListener('click', () => {
      const menu = document.createElement('div');
      menu.className = 'menu';
      menu.innerHTML = '<button id="item">Item</button>';
      globalThis.pop = globalThis.ui.popover(menu, opener);
    });
    document.addEventListener('keydown', (e) => globalThis.log.push(`doc:${e.key}`));
  });
  const shown = () => page.locator('.popover').count();

  await page.click('#opener');
  await nextTurn(page);
  assert.equal(await shown(), 1);
  await page.click('#item');
  await page.keyboard.press('a');
  assert.equal(await shown(), 1, 'inside presses and other keys leave it open');
  await page.click('#other');
  assert.equal(await shown(), 0);
  assert.deepEqual(await page.evaluate(() => globalThis.log.splice(0)), ['doc:a', 'other'], 'the press still reaches the control');

  await page.click('#opener');
  await nextTurn(page);
  await page.keyboard.press('Escape');
  assert.equal(await shown(), 0);
  assert.deepEqual(await page.evaluate(() => globalThis.log.splice(0)), ['doc:Escape'], 'Escape still reaches other handlers');

  // With a modal and a popover shown, one Escape closes both.
  await page.evaluate(() => { globalThis.ui.modal('small', 'M'); });
  await page.evaluate(() => { globalThis.ui.popover(document.createTextNode('x'), { x: 10, y: 10 }); });
  await nextTurn(page);
  await page.keyboard.press('Escape');
  assert.deepEqual(await page.evaluate(() => [document.querySelectorAll('.popover, .modal-wrap').length]), [0]);

  // The listeners arm one turn later: a press in the same turn as the opening is not an outside press.
  const early = await page.evaluate(async () => {
    const p = globalThis.ui.popover(document.createTextNode('x'), { x: 10, y: 10 });
    const press = () => document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    // A closed popover stays a moment, out of sight and no longer a popover.
    const open = () => p.isConnected && p.matches('.popover');
    press();
    const kept = open();
    await new Promise((r) => setTimeout(r, 0));
    press();
    return [kept, open()];
  });
  assert.deepEqual(early, [true, false]);

  // close may be called again, and before the listeners were armed.
  const after = await page.evaluate(async () => {
    const p = globalThis.ui.popover(document.createTextNode('x'), { x: 10, y: 10 });
    p.close();
    p.close();
    await new Promise((r) => setTimeout(r, 20));
    document.body.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    return document.querySelectorAll('.popover').length;
  });
  assert.equal(after, 0);
  assert.deepEqual(errors, []);
});

// ---------- Keyboard focus ----------

const activeId = (page) => page.evaluate(() => {
  const a = document.activeElement;
  return a === document.body ? 'body' : a.id || a.className || a.tagName;
});

// A page of its own controls around an opener, with the controls a dialog or menu is given.
async function focusPage(page) {
  await page.evaluate(() => {
    document.querySelector('#app').innerHTML = '<button id="before">Before</button><button id="opener">Open</button>'
      + '<input id="after" aria-label="After">';
  });
}

test('modal: Tab stays inside, the page behind is inert, and the focus goes back to its opener', async (t) => {
  const { page, errors } = await openPage(t);
  await focusPage(page);
  await page.evaluate(() => {
    globalThis.show = (focusOwn = false) => {
      const m = globalThis.ui.modal('small', 'Probe');
      m.box.innerHTML = '<input id="one" aria-label="One"><button id="two">Two</button><button id="gone" hidden>Gone</button>'
        + '<button id="off" disabled>Off</button><a id="three" href="#x">Three</a>';
      if (focusOwn) m.box.querySelector('#two').focus();
      globalThis.m = m;
    };
    document.querySelector('#opener').addEventListener('click', () => globalThis.show());
  });
  const inert = () => page.evaluate(() => [document.querySelector('#app').inert, document.querySelector('#toasts').inert,
    document.querySelector('#said').inert]);
  // A live region of the page's own at the end of the body, as the chat's arrivals are.
  await page.evaluate(() => document.body.insertAdjacentHTML('beforeend', '<div id="said" aria-live="polite"></div>'));

  await page.focus('#opener');
  await page.keyboard.press('Enter');
  assert.equal(await activeId(page), 'one', 'the first control takes the focus when the caller focuses none');
  // The page goes inert a moment after the focus went in, not before (a screen reader would lose its place).
  await page.waitForFunction(() => document.querySelector('#app').inert);
  assert.deepEqual(await inert(), [true, false, false], 'the page is inert; notices and live regions stay live');
  const walk = async (key, n) => {
    const seen = [];
    for (let i = 0; i < n; i++) {
      await page.keyboard.press(key);
      seen.push(await activeId(page));
    }
    return seen;
  };
  assert.deepEqual(await walk('Tab', 4), ['two', 'three', 'one', 'two'], 'hidden and disabled controls are skipped; Tab wraps');
  assert.deepEqual(await walk('Shift+Tab', 3), ['one', 'three', 'two']);
  // The focus comes back to a page alive again, while the dialog is still there to be left (it goes
  // a moment later, out of sight and out of reach).
  await page.evaluate(() => document.querySelector('#opener').addEventListener('focus', () => {
    const wrap = globalThis.m.wrap;
    globalThis.onBack = [document.querySelector('#app').inert, wrap.isConnected];
  }, { once: true }));
  await page.keyboard.press('Escape');
  assert.equal(await activeId(page), 'opener');
  assert.deepEqual(await page.evaluate(() => globalThis.onBack), [false, true], 'when the focus came back: [inert, dialog there]');
  assert.deepEqual(await page.evaluate(() => {
    const { wrap } = globalThis.m;
    const stops = [...wrap.querySelectorAll('input, button, a')];
    return [wrap.className, document.querySelectorAll('#one, #two').length, stops.map((el) => el.tabIndex),
      stops.every((el) => globalThis.ui.focusLost(el))];
  }), ['gone', 0, [-1, -1, -1, -1, -1], true], 'out of sight, its ids its own, no Tab stop, no place for the focus');
  await page.waitForFunction(() => !globalThis.m.wrap.isConnected, null, { timeout: 10_000 });
  assert.deepEqual(await inert(), [false, false, false]);

  // The caller's own focus wins; the dialog's close and a press on the backdrop give the focus back too.
  await page.focus('#opener');
  await page.evaluate(() => globalThis.show(true));
  assert.equal(await activeId(page), 'two');
  await page.evaluate(() => globalThis.m.close());
  assert.equal(await activeId(page), 'opener');
  await page.keyboard.press('Enter');
  await page.mouse.click(995, 695);
  assert.equal(await activeId(page), 'opener');

  // A modal that replaces another gives the focus back to what the first came from.
  await page.focus('#after');
  await page.evaluate(() => { globalThis.show(); globalThis.show(true); });
  assert.equal(await page.locator('.modal-wrap').count(), 1);
  await page.keyboard.press('Escape');
  assert.equal(await activeId(page), 'after');

  // Taken off the page directly (router, teardown): the page comes back to life, whether it went inert
  // already or not yet. One gone before its delay makes nothing inert later: a second dialog, opened
  // after it, goes inert after it, and once that one closes nothing stays inert.
  await page.evaluate(() => globalThis.show());
  await page.waitForFunction(() => document.querySelector('#app').inert);
  await page.evaluate(() => globalThis.m.wrap.remove());
  assert.deepEqual(await inert(), [false, false, false], 'taken away once the page was inert');
  await page.evaluate(async () => {
    globalThis.show();
    await Promise.resolve(); // its delay starts
    globalThis.m.wrap.remove();
    globalThis.show();
  });
  await page.waitForFunction(() => document.querySelector('#app').inert);
  await page.keyboard.press('Escape');
  assert.deepEqual(await inert(), [false, false, false], 'taken away before the page went inert');
  await page.focus('#before');
  assert.equal(await activeId(page), 'before');
  assert.deepEqual(errors, []);
});

test('popover: takes the focus, arrow keys in a menu, Escape and choosing give it back, leaving closes it', async (t) => {
  const { page, errors } = await openPage(t);
  await focusPage(page);
  await page.evaluate(() => {
    const opener = document.querySelector('#opener');
    globalThis.menu = (checked) => {
      const m = document.createElement('div');
      m.className = 'menu';
      m.setAttribute('role', 'menu');
      m.innerHTML = '<div class="menu-title">Title</div>' + ['a', 'b', 'c', 'd'].map((x) =>
        `<button type="button" id="${x}" role="menuitemradio" aria-checked="${x === checked}">${x}</button>`).join('');
      const pop = globalThis.ui.popover(m, opener, '', 'Probe menu');
      m.addEventListener('click', (e) => { if (e.target.closest('button')) pop.close(); });
      return pop;
    };
    opener.addEventListener('click', () => globalThis.menu(''));
  });
  const open = () => page.locator('.popover').count();

  await page.focus('#opener');
  await page.keyboard.press('Enter');
  assert.deepEqual(await page.evaluate(() => {
    const p = document.querySelector('.popover');
    return [p.getAttribute('role'), p.getAttribute('aria-label'), document.querySelector('#opener').getAttribute('aria-expanded')];
  }), ['dialog', 'Probe menu', 'true']);
  const keys = [['', 'a'], ['ArrowDown', 'b'], ['End', 'd'], ['ArrowDown', 'a'], ['ArrowUp', 'd'], ['Home', 'a'], ['ArrowUp', 'd']];
  for (const [key, want] of keys) {
    if (key) await page.keyboard.press(key);
    assert.equal(await activeId(page), want, `after ${key || 'opening'}`);
  }
  // Only the current item is a Tab stop of the menu.
  assert.deepEqual(await page.$$eval('[role=menuitemradio]', (els) => els.map((e) => e.tabIndex)), [-1, -1, -1, 0]);
  // The focus goes back while the menu is still there to be left; it goes once the focus moved.
  await page.evaluate(() => {
    const pop = document.querySelector('.popover');
    document.querySelector('#opener').addEventListener('focus', () => { globalThis.onBack = pop.isConnected; }, { once: true });
  });
  await page.keyboard.press('Escape');
  assert.equal(await open(), 0);
  assert.equal(await activeId(page), 'opener');
  assert.equal(await page.evaluate(() => globalThis.onBack), true, 'the menu was there when the focus came back');
  assert.equal(await page.getAttribute('#opener', 'aria-expanded'), 'false');

  // A menu with a checked item starts there; choosing an item closes it and the focus goes back.
  await page.evaluate(() => globalThis.menu('c'));
  assert.equal(await activeId(page), 'c');
  await page.keyboard.press('Enter');
  assert.deepEqual([await open(), await activeId(page)], [0, 'opener']);

  // Tab past the end closes it and goes on after the opener; Shift+Tab lands on the opener.
  await page.keyboard.press('Enter');
  await page.keyboard.press('Tab');
  assert.deepEqual([await open(), await activeId(page)], [0, 'after']);
  await page.focus('#opener');
  await page.keyboard.press('Enter');
  await page.keyboard.press('Shift+Tab');
  assert.deepEqual([await open(), await activeId(page)], [0, 'opener']);

  // Focus that leaves for another control closes it without pulling the focus back.
  await page.keyboard.press('Enter');
  await page.focus('#before');
  assert.deepEqual([await open(), await activeId(page)], [0, 'before']);

  // Content with no control: the popover itself holds the focus.
  await page.focus('#opener');
  await page.evaluate(() => globalThis.ui.popover(document.createTextNode('text'), document.querySelector('#opener'), 'probe'));
  assert.equal(await activeId(page), 'popover probe');
  await nextTurn(page);
  await page.keyboard.press('Escape');
  assert.equal(await activeId(page), 'opener');
  assert.deepEqual(errors, []);
});

test('arrow keys over a radio group choose as they move, and the group is one Tab stop', async (t) => {
  const { page, errors } = await openPage(t);
  await page.evaluate(() => {
    const g = document.createElement('div');
    g.setAttribute('role', 'radiogroup');
    g.innerHTML = ['x', 'y', 'z'].map((v) => `<button type="button" role="radio" id="${v}" aria-checked="${v === 'y'}">${v}</button>`).join('');
    document.querySelector('#app').append(Object.assign(document.createElement('button'), { id: 'start', textContent: 'Start' }), g,
      Object.assign(document.createElement('button'), { id: 'end', textContent: 'End' }));
    globalThis.picked = [];
    g.addEventListener('click', (e) => {
      for (const b of g.children) b.setAttribute('aria-checked', String(b === e.target));
      globalThis.picked.push(e.target.id);
    });
    globalThis.ui.arrowKeys(g, { items: '[role=radio]', axis: 'both', roving: true, select: true, current: '[aria-checked="true"]' });
  });
  await page.focus('#start');
  await page.keyboard.press('Tab');
  assert.equal(await activeId(page), 'y', 'Tab enters at the checked radio');
  for (const [key, want] of [['ArrowRight', 'z'], ['ArrowDown', 'x'], ['ArrowLeft', 'z'], ['Home', 'x']]) {
    await page.keyboard.press(key);
    assert.equal(await activeId(page), want, key);
  }
  await page.keyboard.press('Tab');
  assert.equal(await activeId(page), 'end');
  await page.keyboard.press('Shift+Tab');
  assert.equal(await activeId(page), 'x', 'the chosen radio is the stop');
  assert.deepEqual(await page.evaluate(() => globalThis.picked), ['z', 'x', 'z', 'x']);
  assert.deepEqual(errors, []);
});

// ---------- Toasts ----------

test('toasts: 3400 or 6000 ms, then out, removed 400 ms later; actions end them at once', async (t) => {
  const { page, errors } = await openPage(t);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.evaluate(() => {
    globalThis.acted = 0;
    globalThis.ui.toast('Saved <b>x</b>');
    globalThis.ui.toast('Saved “a.mp4” to Videos', '', { action: ['Show', () => { globalThis.acted++; }] });
    globalThis.ui.toast('Could not', 'bad', { action: { label: 'Retry', fn: () => { globalThis.acted += 10; } } });
  });
  const snap = () => page.evaluate(() => [...document.querySelectorAll('#toasts > .toast')].map((el) => ({
    cls: el.className, live: el.getAttribute('role') ?? el.getAttribute('aria-live'), text: el.querySelector('.toast-text').textContent,
    action: el.querySelector('.toast-action')?.textContent ?? null, all: el.textContent,
  })));
  const first = await snap();
  // Each a status of its own in the polite container: a screen reader reads the container alone
  // out twice for a notice that comes while another shows, once run together with it.
  assert.equal(await page.$eval('#toasts', (el) => el.getAttribute('aria-live')), 'polite');
  assert.deepEqual(first.map((x) => [x.cls, x.live, x.text, x.action]), [
    ['toast', 'status', 'Saved <b>x</b>', null],
    ['toast', 'status', 'Saved “a.mp4” to Videos', 'Show'],
    ['toast bad', 'status', 'Could not', 'Retry'],
  ]);
  const classes = async () => (await snap()).map((x) => x.cls);
  await page.clock.runFor(3399);
  assert.deepEqual(await classes(), ['toast', 'toast', 'toast bad']);
  await page.clock.runFor(1);
  assert.deepEqual(await classes(), ['toast out', 'toast', 'toast bad']);
  await page.clock.runFor(399);
  assert.equal((await classes()).length, 3);
  await page.clock.runFor(1);
  assert.deepEqual(await classes(), ['toast', 'toast bad']);

  // The action runs and the toast goes at once; the other keeps its own timers.
  await page.click('.toast.bad .toast-action');
  assert.equal(await page.evaluate(() => globalThis.acted), 10);
  assert.deepEqual(await classes(), ['toast']);
  await page.clock.runFor(6000 - 3800 - 1);
  assert.deepEqual(await classes(), ['toast']);
  await page.clock.runFor(1);
  assert.deepEqual(await classes(), ['toast out']);
  await page.clock.runFor(400);
  assert.deepEqual(await classes(), []);
  assert.equal(await page.evaluate(() => globalThis.acted), 10);

  // Many at once are all shown; the leaving one is faded out by the style sheet. A notice that says
  // word for word what the one before it said is made new to a screen reader, which drops a repeat:
  // a no-break space that it does not read out, beside the words shown.
  await page.evaluate(() => { for (const text of ['n0', 'n1', 'n1', 'n1', 'n0']) globalThis.ui.toast(text); });
  assert.equal((await classes()).length, 5);
  assert.deepEqual((await snap()).map((x) => [x.text, x.all]),
    [['n0', 'n0'], ['n1', 'n1'], ['n1', 'n1\u00a0'], ['n1', 'n1'], ['n0', 'n0']]);
  await page.clock.runFor(3400);
  const look = await page.evaluate(() => {
    const box = getComputedStyle(document.getElementById('toasts'));
    const out = getComputedStyle(document.querySelector('.toast.out'));
    return { pos: box.position, z: box.zIndex, events: box.pointerEvents, transition: out.transitionDuration };
  });
  assert.deepEqual(look, { pos: 'fixed', z: '70', events: 'none', transition: '0.3s, 0.3s' });
  assert.deepEqual(errors, []);
});

test('copy writes the clipboard, and falls back to the legacy command when it is refused', async (t) => {
  const { page } = await openPage(t, { permissions: ['clipboard-read', 'clipboard-write'] });
  const direct = await page.evaluate(async () => [await globalThis.ui.copy('first words'), await navigator.clipboard.readText()]);
  assert.deepEqual(direct, [true, 'first words']);
  const fallback = await page.evaluate(async () => {
    const seen = [];
    // The control that was used keeps the focus, which the text area takes for a moment, also where
    // it shows only while the focus is beside it (as a message's tools do).
    const used = document.createElement('button');
    const box = document.createElement('div');
    box.append(used);
    document.body.append(box);
    box.addEventListener('focusout', (e) => { used.hidden = !box.contains(e.relatedTarget); });
    used.focus();
    navigator.clipboard.writeText = () => Promise.reject(new DOMException('no', 'NotAllowedError'));
    document.execCommand = (cmd) => {
      const area = document.querySelector('textarea.offscreen');
      seen.push([cmd, area?.value, area?.selectionEnd]);
      return seen.length === 1;
    };
    const ok = await globalThis.ui.copy('second');
    const failed = await globalThis.ui.copy('third');
    document.execCommand = () => { throw new Error('gone'); };
    const thrown = await globalThis.ui.copy('fourth');
    return { ok, failed, thrown, seen, left: document.querySelectorAll('textarea').length, focus: document.activeElement === used };
  });
  assert.deepEqual(fallback, { ok: true, failed: false, thrown: false,
    seen: [['copy', 'second', 6], ['copy', 'third', 5]], left: 0, focus: true });
});

// ---------- Look switches and tokens ----------

const TOKENS = ['--accent', '--accent-ink', '--bg', '--island', '--island-2', '--raise', '--raise-2', '--line', '--line-2',
  '--text', '--text-2', '--text-3', '--accent-soft', '--accent-line', '--accent-text', '--good', '--bad', '--bad-soft',
  '--warn', '--tile', '--shadow', '--name-l'];
// The accent's text tone and the edge of my own reactions follow the focus ring, darker in the light look.
const LIGHT = ['--bg', '--island', '--island-2', '--raise', '--raise-2', '--line', '--line-2', '--text', '--text-2',
  '--text-3', '--accent-line', '--accent-text', '--good', '--bad', '--bad-soft', '--warn', '--tile', '--shadow', '--name-l'];

test('the light theme changes exactly its 19 tokens; the accent restyles both themes', async (t) => {
  const { page, errors } = await openPage(t, { colorScheme: 'light' });
  const read = () => page.evaluate((names) => {
    const cs = getComputedStyle(document.documentElement);
    const probe = (cls) => {
      const el = document.createElement(cls === 'input' ? 'input' : 'span');
      el.className = cls;
      document.body.append(el);
      const bg = getComputedStyle(el).backgroundColor;
      el.remove();
      return bg;
    };
    return {
      tokens: Object.fromEntries(names.map((n) => [n, cs.getPropertyValue(n).trim()])),
      scheme: cs.colorScheme, theme: document.documentElement.dataset.theme,
      white: ['input', 'profile-card', 'code-word'].map(probe), body: getComputedStyle(document.body).backgroundColor,
      inline: [document.documentElement.style.getPropertyValue('--accent'), document.documentElement.style.getPropertyValue('--accent-ink')],
    };
  }, TOKENS);

  const preset = await read();
  assert.equal(preset.theme, 'dark');
  assert.equal(preset.tokens['--bg'], '#0e0e0f');
  assert.equal(preset.body, 'rgb(14, 14, 15)');
  assert.equal(preset.scheme, 'dark');

  await page.evaluate(() => globalThis.ui.applyTheme('light', 'orange'));
  const light = await read();
  const changed = TOKENS.filter((n) => light.tokens[n] !== preset.tokens[n]);
  assert.deepEqual(changed.filter((n) => !n.startsWith('--accent')), LIGHT.filter((n) => !n.startsWith('--accent')));
  assert.equal(light.scheme, 'light');
  assert.deepEqual(light.white, ['rgb(255, 255, 255)', 'rgb(255, 255, 255)', 'rgb(255, 255, 255)']);
  assert.deepEqual(light.inline, ['#ff6a3d', '#1c0d06']);

  // Same accent in both themes: only the light 19 differ, the other accent tones do not.
  await page.evaluate(() => globalThis.ui.applyTheme('dark', 'orange'));
  const dark = await read();
  assert.deepEqual(TOKENS.filter((n) => light.tokens[n] !== dark.tokens[n]), LIGHT);
  assert.deepEqual(dark.white.map((c) => c === 'rgb(255, 255, 255)'), [false, false, false]);

  // Another accent moves the derived tones in both themes; an unknown name gives orange.
  const tones = async (theme, accent) => {
    await page.evaluate(([th, ac]) => globalThis.ui.applyTheme(th, ac), [theme, accent]);
    const r = await read();
    return [r.inline, r.tokens['--accent-soft'], r.tokens['--accent-text']];
  };
  const blueDark = await tones('dark', 'blue');
  assert.deepEqual(blueDark[0], ['#4d8ef7', '#03102b']);
  assert.notEqual(blueDark[1], dark.tokens['--accent-soft']);
  const blueLight = await tones('light', 'blue');
  assert.notEqual(blueLight[2], blueDark[2]);
  assert.deepEqual((await tones('dark', 'nope'))[0], ['#ff6a3d', '#1c0d06']);
  assert.deepEqual((await tones('dark', '__proto__'))[0], ['#ff6a3d', '#1c0d06']);

  // "system" follows the preference at the moment of the call.
  await page.evaluate(() => globalThis.ui.applyTheme('system', 'teal'));
  assert.equal((await read()).theme, 'light');
  await page.emulateMedia({ colorScheme: 'dark' });
  assert.equal((await read()).theme, 'light', 'the kit watches nothing');
  await page.evaluate(() => globalThis.ui.applyTheme('system', 'teal'));
  assert.equal((await read()).theme, 'dark');
  assert.deepEqual(errors, []);
});

test('reduced motion stops every animation and transition; compact tightens rows', async (t) => {
  const { page } = await openPage(t);
  const probe = () => page.evaluate(() => {
    const app = document.querySelector('#app');
    app.innerHTML = '<span class="spinner"></span><span class="rec-dot"></span><button class="btn">b</button>'
      + '<div class="log"><div class="msg cont"><span class="avatar">A</span></div><div class="sys">x</div></div>'
      + '<div class="member">m</div>';
    const cs = (sel) => getComputedStyle(app.querySelector(sel));
    return {
      spin: cs('.spinner').animationName, blink: cs('.rec-dot').animationName, btn: cs('.btn').transitionDuration,
      msg: [cs('.msg').marginTop, cs('.msg').paddingTop, cs('.msg').paddingBottom], avatar: cs('.msg .avatar').width,
      sys: cs('.sys').paddingLeft, member: cs('.member').minHeight,
    };
  });
  const plain = await probe();
  assert.deepEqual([plain.spin, plain.blink], ['spin', 'blink']);
  assert.deepEqual(plain.msg, ['0px', '2px', '2px']);
  await page.evaluate(() => { globalThis.ui.applyMotion(true); globalThis.ui.applyDensity(1); });
  const both = await probe();
  assert.deepEqual([both.spin, both.blink, both.btn], ['none', 'none', '0s']);
  assert.deepEqual(both.msg, ['4px', '3px', '1px']);
  assert.deepEqual([both.avatar, both.sys, both.member], ['30px', '70px', '32px']);
  // Compact wins over the narrow step for room notices.
  await page.setViewportSize({ width: 700, height: 700 });
  assert.equal((await probe()).sys, '70px');
  await page.evaluate(() => { globalThis.ui.applyMotion(0); globalThis.ui.applyDensity(false); });
  assert.equal((await probe()).sys, '66px');
  assert.equal(await page.evaluate(() => document.documentElement.className), '');
  // The system's own preference counts too.
  await page.emulateMedia({ reducedMotion: 'reduce' });
  assert.equal((await probe()).spin, 'none');
});

// ---------- The class contract of the views ----------

test('state classes: hidden always wins, empty rows vanish, tiles lay out by count and focus', async (t) => {
  const { page } = await openPage(t, { viewport: { width: 1300, height: 900 } });
  const got = await page.evaluate(() => {
    const app = document.querySelector('#app');
    app.innerHTML = `
      <div class="room"><div class="rail"></div><div class="side island"></div>
        <div class="main island"><div class="stage" hidden></div><div class="voice-panel" hidden></div>
          <div class="reply-bar" hidden></div><div class="net" hidden></div><div class="picker-foot" hidden></div>
          <div class="code-chips"></div><div class="code-chips"> </div><div class="msg-rx"></div>
          <div class="tile-icons"></div><span class="ttl-label"></span><span class="ttl-label">5m</span>
          <div class="stage has-video"><div class="tiles has-video" id="tiles"></div></div></div>
        <div class="members island"></div></div>`;
    const shown = (el) => getComputedStyle(el).display !== 'none';
    const hidden = [...app.querySelectorAll('[hidden]')].map(shown);
    const empties = [...app.querySelectorAll('.code-chips, .msg-rx, .tile-icons, .ttl-label')].map(shown);
    const tiles = app.querySelector('#tiles');
    const cols = {};
    for (let n = 1; n <= 9; n++) {
      tiles.dataset.count = String(n);
      tiles.innerHTML = '<div class="tile"></div>'.repeat(n);
      cols[n] = getComputedStyle(tiles).gridTemplateColumns.split(' ').length;
    }
    tiles.dataset.count = '4';
    tiles.classList.add('focus');
    tiles.innerHTML = '<div class="tile"></div><div class="tile is-focus"></div><div class="tile"></div><div class="tile"></div>';
    const tr = tiles.getBoundingClientRect();
    const rects = [...tiles.children].map((el) => {
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left - tr.left), y: Math.round(r.top - tr.top), w: Math.round(r.width), h: Math.round(r.height) };
    });
    return { hidden, empties, cols, rects, tilesH: Math.round(tr.height), tilesW: Math.round(tr.width) };
  });
  assert.deepEqual(got.hidden, [false, false, false, false, false]);
  assert.deepEqual(got.empties, [false, true, false, false, false, true]);
  assert.deepEqual(got.cols, { 1: 1, 2: 2, 3: 2, 4: 2, 5: 3, 6: 3, 7: 3, 8: 3, 9: 3 });
  const [a, focus, b, c] = got.rects;
  assert.deepEqual([focus.x, focus.y, focus.h], [0, 0, got.tilesH], 'the focused tile fills the left column');
  for (const side of [a, b, c]) {
    assert.equal(side.w, 210);
    assert.ok(side.h <= 118 && side.h > 100, `side tile height ${side.h}`);
    assert.equal(side.x, got.tilesW - 210);
  }
  assert.ok(a.y < b.y && b.y < c.y, 'the other tiles stack from the top');
});

test('tiles: connecting mark, tools only with a stream, reset only while zoomed', async (t) => {
  const { page } = await openPage(t);
  const got = await page.evaluate(() => {
    const app = document.querySelector('#app');
    const tile = (cls) => `<div class="tile ${cls}"><div class="zoomer"><video></video></div><div class="tile-face"></div>
      <div class="tile-label"><span class="tile-name">Ada</span><span class="tile-icons"></span></div>
      <div class="tile-tools"><button data-tact="point">p</button><button data-tact="reset">r</button></div></div>`;
    app.innerHTML = `<div class="tiles">${tile('connecting')}${tile('has-stream screen')}${tile('has-stream zoomed')}</div>`;
    const [conn, screen, zoomed] = app.querySelectorAll('.tile');
    const cs = (el, sel, pseudo) => getComputedStyle(sel ? el.querySelector(sel) : el, pseudo);
    return {
      mark: cs(conn, '.tile-name', '::after').content, face: cs(conn, '.tile-face').opacity,
      toolsNoStream: cs(conn, '.tile-tools').display, videoNoStream: cs(conn, 'video').display,
      toolsIdle: cs(screen, '.tile-tools').opacity, fit: cs(screen, 'video').objectFit, faceStream: cs(screen, '.tile-face').display,
      reset: [cs(screen, '[data-tact="reset"]').display, cs(zoomed, '[data-tact="reset"]').display],
      cursors: [cs(screen).cursor, cs(zoomed).cursor],
    };
  });
  assert.deepEqual(got, {
    mark: '" · connecting"', face: '0.6', toolsNoStream: 'none', videoNoStream: 'none',
    toolsIdle: '0', fit: 'contain', faceStream: 'none', reset: ['none', 'flex'], cursors: ['zoom-in', 'grab'],
  });
});

test('responsive steps: floating members at 1180, drawer and full-screen modals at 860, no call-bar record at 600', async (t) => {
  const { page } = await openPage(t, { viewport: { width: 1300, height: 800 } });
  await page.evaluate(() => {
    document.querySelector('#app').innerHTML = `
      <div class="room members-open"><nav class="rail"></nav><aside class="side island"></aside>
        <section class="main island"><div class="topbar"><button class="btn sm only-mobile">s</button>
          <span class="pill e2e-pill">E2E</span></div>
          <div class="callbar"><button class="cb-btn" data-act="mute"></button><button class="cb-btn" data-act="screen"></button>
            <button class="cb-btn" data-act="rec"></button><span class="cb-sep" id="sep"></span><button class="cb-btn leave"></button></div>
        </section><aside class="members island"></aside><div class="scrim"></div></div>`;
    globalThis.ui.modal('invite', 'Invite people').box.textContent = 'words';
    globalThis.ui.applyMotion(true); // measure boxes at rest
  });
  const look = () => page.evaluate(() => {
    const q = (s) => document.querySelector(s);
    const cs = (s) => getComputedStyle(q(s));
    const r = (s) => q(s).getBoundingClientRect();
    return {
      cols: cs('.room').gridTemplateColumns.split(' ').length, last: cs('.room').gridTemplateColumns.split(' ').at(-1),
      members: cs('.members').position, rail: cs('.rail').display, side: cs('.side').position,
      sideOut: Math.round(r('.side').right), scrim: cs('.scrim').display, mobile: cs('.only-mobile').display,
      modal: [Math.round(r('.modal').bottom), Math.round(r('.modal').width), cs('.modal').borderTopLeftRadius],
      rec: cs('[data-act="rec"]').display, sep: cs('#sep').display, leave: cs('.leave').display,
    };
  });
  const wide = await look();
  assert.deepEqual([wide.cols, wide.last, wide.members, wide.rail, wide.mobile, wide.scrim], [4, '244px', 'static', 'flex', 'none', 'none']);
  assert.deepEqual(wide.modal.slice(1), [520, '22px']);

  await page.setViewportSize({ width: 1100, height: 800 });
  const mid = await look();
  assert.deepEqual([mid.cols, mid.last, mid.members], [4, '0px', 'fixed']);

  await page.setViewportSize({ width: 800, height: 800 });
  const narrow = await look();
  assert.deepEqual([narrow.cols, narrow.rail, narrow.side, narrow.sideOut, narrow.mobile, narrow.scrim],
    [1, 'none', 'fixed', 0, 'flex', 'none']);
  assert.deepEqual(narrow.modal, [800, 800, '22px'], 'the invite window is a bottom sheet');
  await page.evaluate(() => document.querySelector('.room').classList.add('side-open'));
  const open = await look();
  assert.ok(open.sideOut > 250, `drawer slid in to ${open.sideOut}`);
  assert.equal(open.scrim, 'block');
  assert.notEqual(narrow.rec, 'none');

  await page.setViewportSize({ width: 560, height: 800 });
  const phone = await look();
  assert.deepEqual([phone.rec, phone.sep], ['none', 'none'], 'the record button goes with its separator');
  assert.notEqual(phone.leave, 'none');
  assert.notEqual(narrow.sep, 'none');
});

// ---------- The shared controls, looked at ----------

test('the shared controls take their sizes and colours from the sheet, under the page policy', async (t) => {
  const html = await readFile(path.join(FIX, 'ui-controls.html'), 'utf8');
  const css = await readFile(path.join(FIX, 'ui-controls.css'), 'utf8');
  const { page, errors } = await env.open(t, {
    context: { viewport: { width: 1280, height: 900 } }, route: { '/ui-controls.css': css }, fixture: { html },
  });
  await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    const { ICONS } = await import('/js/icons.js');
    for (const el of document.querySelectorAll('[data-icon]')) el.outerHTML = ui.icon(el.dataset.icon);
    const icons = document.getElementById('icons');
    for (const name of Object.keys(ICONS)) icons.insertAdjacentHTML('beforeend', ui.icon(name));
    icons.lastElementChild.closest('.icons').title = 'icons';
    const sw = document.getElementById('swatches');
    Object.entries(ui.ACCENTS).forEach(([name, [c]], i) => {
      const b = ui.h(`<button class="swatch" type="button" role="radio" title="${ui.esc(name)}" aria-checked="${i === 0}">${i === 0 ? ui.icon('check') : ''}</button>`);
      b.style.setProperty('--c', c);
      sw.append(b);
    });
    const av = document.getElementById('avatars');
    const dot = 'data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8DwHwAFBQIAX8jx0gAAAABJRU5ErkJggg==';
    av.append(ui.avatar('Ada Lovelace', 'sm'), ui.avatar('Grace Hopper', '', { hue: 200 }), ui.avatar('Linus', 'lg'),
      ui.avatar('Émile Zola', 'xl', { hue: 30 }), ui.avatar('Pic', '', { pic: dot }), ui.avatar(''));
    av.children[1].classList.add('online');
    document.getElementById('speaker').append(ui.avatar('Speaking Person'));
    for (const b of document.querySelectorAll('[data-room-h]')) b.style.setProperty('--room-h', b.dataset.roomH);
    document.getElementById('meter').style.setProperty('--lvl', '0.7');
    ui.toast('Room code copied');
    ui.toast('Couldn’t list screens: the portal refused', 'bad', { action: ['Retry', () => {}] });
    ui.applyMotion(true); // a still picture
  });
  const checks = await page.evaluate(() => {
    const cs = (s) => getComputedStyle(document.querySelector(s));
    return {
      btn: [cs('.btn').height, cs('.btn.sm').height, cs('.btn.lg').height, cs('.btn.primary').backgroundColor],
      icon: [cs('.btn .i').width, cs('.icon-btn .i').width, cs('.icons .i').width],
      input: [cs('.input').height, cs('.input.sm').height, cs('.switch').width, cs('.avatar.xl').width],
      pic: cs('.avatar.has-pic > span').visibility,
      online: getComputedStyle(document.querySelector('.avatar.online'), '::after').backgroundColor,
      ring: cs('.speaking > .avatar').boxShadow.includes('4px'),
    };
  });
  assert.deepEqual(checks.btn, ['38px', '32px', '48px', 'rgb(255, 106, 61)']);
  assert.deepEqual(checks.icon, ['18px', '20px', '20px']);
  assert.deepEqual(checks.input, ['42px', '34px', '42px', '88px']);
  assert.equal(checks.pic, 'hidden');
  assert.equal(checks.online, 'rgb(67, 196, 107)');
  assert.ok(checks.ring);
  if (SHOTS) {
    await mkdir(SHOTS, { recursive: true });
    for (const theme of ['dark', 'light']) {
      await page.evaluate((th) => globalThis.document.documentElement.setAttribute('data-theme', th), theme);
      await page.screenshot({ path: path.join(SHOTS, `ui-controls-${theme}.png`), fullPage: true });
    }
  }
  // The page's policy refuses inline styles: a control that set one in its markup would be reported here.
  assert.deepEqual(scriptErrors(errors), []);
});

// Fills a fixture's placeholders the way the views do: icons as markup, avatars from the kit, hues as
// custom properties (markup styles are refused by the page's policy).
function dress() {
  const ui = globalThis.ui;
  for (const el of document.querySelectorAll('[data-icon]')) el.outerHTML = ui.icon(el.dataset.icon, el.dataset.cls || '');
  for (const el of document.querySelectorAll('[data-avatar]')) {
    const [name, cls] = el.dataset.avatar.split('|');
    el.replaceWith(ui.avatar(name, cls || ''));
  }
  for (const el of document.querySelectorAll('[data-hue]')) {
    const roomish = el.matches('.room, .welcome, .rail-room, .room-badge');
    el.style.setProperty(roomish ? '--room-h' : '--h', el.dataset.hue);
  }
  for (const el of document.querySelectorAll('[data-ptr]')) el.style.transform = 'translate(240px, 160px)';
}

test('the room and landing views fit every width step in both themes', async (t) => {
  const widths = [[1400, 900], [1100, 800], [860, 900], [760, 900], [560, 900], [380, 700]];
  for (const name of ['ui-room', 'ui-landing']) {
    const html = await readFile(path.join(FIX, `${name}.html`), 'utf8');
    for (const theme of ['dark', 'light']) {
      const { page, errors, context } = await env.open(null, { context: { viewport: { width: 1400, height: 900 } }, fixture: { html } });
      await page.evaluate(async (th) => {
        globalThis.ui = await import('/js/ui.js');
        globalThis.ui.applyTheme(th, 'orange');
        globalThis.ui.applyMotion(true);
      }, theme);
      await page.evaluate(dress);
      for (const [width, height] of widths) {
        await page.setViewportSize({ width, height });
        const fit = await page.evaluate(() => ({
          doc: document.documentElement.scrollWidth, view: innerWidth,
          wide: [...document.querySelectorAll('#app *')].filter((el) => {
            const r = el.getBoundingClientRect();
            const fixed = el.closest('.side, .members, .scrim');
            return !fixed && r.width > 0 && r.right > innerWidth + 1;
          }).map((el) => el.className.baseVal ?? el.className).slice(0, 5),
        }));
        assert.ok(fit.doc <= fit.view, `${name} ${theme} ${width}: page ${fit.doc}px wide`);
        assert.deepEqual(fit.wide, [], `${name} ${theme} ${width}: elements past the right edge`);
        if (SHOTS) await page.screenshot({ path: path.join(SHOTS, `${name}-${theme}-${width}.png`) });
      }
      assert.deepEqual(scriptErrors(errors), [], `${name} ${theme}`);
      await context.close();
    }
  }
});
