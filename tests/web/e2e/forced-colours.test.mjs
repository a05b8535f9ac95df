// Forced colours (a high-contrast theme), as chromium emulates it over its dark and its light system
// colours. Such a theme paints every background in its canvas colour and drops shadows and gradients;
// each state that the look shows by a fill, a ring or a gradient has to stay visible, and to differ
// visibly from the control's other state. Both are read from the pixels of a screenshot: a state is
// seen where enough of its pixels stand at 3:1 from the canvas, two states differ where enough pixels
// of the same box stand at 3:1 from each other.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';
import { contrast } from '../../helpers/contrast.mjs';
import { decoded } from '../../helpers/pixels.mjs';
import { showLayout } from '../../helpers/fake-bridge.mjs';

const env = pageEnv();
const SCHEMES = ['dark', 'light'];
// Pixels that make a mark: the current room's bar is 136 of them, a chosen swatch's ring about 250.
const ENOUGH = 80;

/** How many pixels of `a` stand at 3:1 from the same pixel of `b`, or from `b` itself when it is one colour. */
const apart = (a, b) => {
  let n = 0;
  for (let i = 0; i < a.length; i += 4) {
    if (contrast(a.slice(i, i + 3), b.length === 3 ? b : b.slice(i, i + 3)) >= 3) n++;
  }
  return n;
};

async function openPage(t, opts = {}) {
  const { page } = await env.open(t, {
    context: { viewport: { width: 1100, height: 760 }, reducedMotion: 'reduce' }, fixture: true, ...opts,
  });
  return page;
}

/** The box of the first element `sel` picks, `pad` pixels wider on every side. */
async function boxOf(page, sel, pad) {
  const b = await page.locator(sel).first().boundingBox();
  assert.ok(b, `no ${sel}`);
  return { x: b.x - pad, y: b.y - pad, width: b.width + 2 * pad, height: b.height + 2 * pad };
}

/**
 * The RGBA bytes of `clip` (or of the element `clip` names, once it stands still) as the page shows it
 * now, with nothing focused or hovered, decoded by the page. `crop` [dx, dy, width] keeps a strip of
 * that width starting dx from the right edge (dx < 0), less dy at the top and the bottom.
 */
async function pixels(page, clip, crop = null) {
  await page.mouse.move(0, 0);
  await page.evaluate(() => document.activeElement?.blur());
  const png = typeof clip === 'string' ? await page.locator(clip).first().screenshot() : await page.screenshot({ clip });
  const { width, height, data } = await decoded(page, png);
  if (!crop) return data;
  const [x, y, w] = [width + crop[0], crop[1], crop[2]];
  const rows = [];
  for (let r = y; r < height - y; r++) rows.push(...data.slice((r * width + x) * 4, (r * width + x + w) * 4));
  return rows;
}

const canvasColour = (page) => page.evaluate(() => {
  const probe = Object.assign(document.createElement('i'), { style: 'color: Canvas' });
  document.body.append(probe);
  const c = getComputedStyle(probe).color.match(/\d+/g).slice(0, 3).map(Number);
  probe.remove();
  return c;
});

/**
 * For each case [what, the box (a selector and the pixels round it), the step from the first state to the
 * second], the failures: a state not seen on the canvas, or two states alike.
 */
async function unseen(page, scheme, cases) {
  const canvas = await canvasColour(page);
  const bad = [];
  for (const [what, [sel, pad], step] of cases) {
    const clip = await boxOf(page, sel, pad);
    const first = await pixels(page, clip);
    await step(page);
    const second = await pixels(page, clip);
    const seen = [apart(first, canvas), apart(second, canvas)];
    const differ = apart(first, second);
    if (Math.min(...seen) < ENOUGH || differ < ENOUGH) {
      bad.push(`${scheme}: ${what}: ${seen.join(' and ')} pixels seen, ${differ} differ`);
    }
  }
  return bad;
}

const click = (sel) => (page) => page.click(sel);
const show = (page, tab) => page.evaluate(async (tb) => (await import('/js/settings-ui.js')).openSettings({}, tb), tab);

// [what, [box, pad], step] by settings tab; each box is in its first state when the tab is drawn.
const SETTINGS = {
  look: [
    ['a switch, off then on', ['.switch', 4], click('.switch')],
    ['a disabled switch, off then on', ['.switch >> nth=1', 4], (p) => p.$$eval('.switch', (els) => { els[1].checked = true; })],
    ['the accent, chosen then not', ['.swatch[data-a="orange"]', 6], click('.swatch[data-a="yellow"]')],
    ['the theme, chosen then not', ['.segmented [data-v="dark"]', 0], click('.segmented [data-v="light"]')],
    ['the tab, chosen then not', ['.tab[data-tab="look"]', 0], click('.tab[data-tab="profile"]')],
  ],
  profile: [['the profile colour, chosen then not', ['.swatch.auto', 6], click('.swatch[data-h="262"]')]],
  perf: [['the performance profile, chosen then not', ['.profile-card[aria-pressed="true"]', 0],
    click('.profile-card[aria-pressed="false"]')]],
};

test('in forced colours the settings window keeps switches on and off, the chosen swatches, theme, tab and profile seen and apart', async (t) => {
  const page = await openPage(t);
  const bad = [];
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ forcedColors: 'active', colorScheme: scheme });
    await page.evaluate(async () => {
      const { save } = await import('/js/settings.js');
      save({ theme: 'dark', accent: 'orange', hue: -1, compact: false, reduceMotion: false, profile: 'balanced' });
    });
    for (const [tab, cases] of Object.entries(SETTINGS)) {
      await show(page, tab);
      if (tab === 'look') await page.$$eval('.switch', (els) => { els[1].disabled = true; });
      bad.push(...(await unseen(page, scheme, cases)));
    }
    // A slider, as the camera's adjustments and a member's volume draw it: its track and knob are seen,
    // and the knob at one end differs from the knob at the other.
    await show(page, 'look');
    await page.$eval('.pane', (el) => el.prepend(Object.assign(document.createElement('input'), { type: 'range', min: 0, max: 100, value: 0 })));
    bad.push(...(await unseen(page, scheme, [
      ['a slider, at its low end then its high', ['.pane input[type="range"]', 0], (p) => p.$eval('.pane input[type="range"]', (el) => { el.value = '100'; })],
    ])));
    // A select shows its arrow, which the look draws as a gradient: the 20 pixels before its right
    // edge's last 8, without the 8 at the top and the bottom.
    await show(page, 'av');
    const seen = apart(await pixels(page, '.pane select.input', [-28, 8, 20]), await canvasColour(page));
    if (seen < 10) bad.push(`${scheme}: a select's arrow: ${seen} pixels seen`);
  }
  assert.deepEqual(bad, []);
});

test("in forced colours the record picker's chosen tab and source and the rail's current room stay seen and apart", async (t) => {
  const sources = [1, 2].map((n) => ({ id: `screen:${n}`, kind: 'screen', title: `Screen ${n}`, app: '', width: 1920, height: 1080, thumb: null }));
  const page = await openPage(t, { bridge: { rec_supported: true, rec_sources: sources, media_list: [] } });
  await showLayout(page);
  await page.evaluate(async () => {
    const { h } = await import('/js/ui.js');
    document.querySelector('.rail-rooms').append(
      h('<button type="button" class="rail-room on" aria-label="Night Owls"><span class="room-badge">NO</span></button>'));
  });
  const bad = [];
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ forcedColors: 'active', colorScheme: scheme });
    bad.push(...(await unseen(page, scheme, [
      ['the current room', ['.rail-room', 0], (p) => p.$eval('.rail-room', (el) => el.classList.remove('on'))],
    ])));
    await page.$eval('.rail-room', (el) => el.classList.add('on'));
    await page.evaluate(async () => (await import('/js/picker.js')).openRecordPicker({ onStart: () => Promise.resolve() }));
    await page.waitForSelector('.src[aria-pressed="true"]');
    bad.push(...(await unseen(page, scheme, [
      ['the source, chosen then not', ['.src[aria-pressed="true"]', 0], click('.src[aria-pressed="false"]')],
      ['the picker tab, chosen then not', ['.seg-tabs [aria-selected="true"]', 0], click('.seg-tabs [aria-selected="false"]')],
    ])));
    await page.keyboard.press('Escape');
    await page.waitForSelector('.modal.picker', { state: 'detached' });
  }
  assert.deepEqual(bad, []);
});

test('in forced colours a closed spoiler keeps its words hidden, and shows them once opened', async (t) => {
  const page = await openPage(t);
  await page.evaluate(async () => {
    const { h } = await import('/js/ui.js');
    const { format } = await import('/js/markup.js');
    document.querySelector('#app').append(h(`<div class="msg-body">${format('the end: ||the butler did it||')}</div>`));
  });
  const bad = [];
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ forcedColors: 'active', colorScheme: scheme });
    await page.$eval('.spoiler', (el) => el.classList.remove('shown'));
    bad.push(...(await unseen(page, scheme, [
      ['a spoiler, closed then open', ['.spoiler', 0], (p) => p.$eval('.spoiler', (el) => el.classList.add('shown'))],
    ])));
  }
  assert.deepEqual(bad, []);
});

test('in forced colours who speaks, on a tile and in a row, who records, a message that names me and my own reaction stay seen and apart', async (t) => {
  const page = await openPage(t);
  await page.evaluate(async () => {
    const { h } = await import('/js/ui.js');
    const { rxHtml } = await import('/js/zove-render.js');
    const rx = { rx: new Map([['🎉', new Map([['x', 'Bo']])], ['👍', new Map([['me', 'Ann']])]]) };
    const scene = h(`<div class="fc-scene">
      <div class="tile speaking"><div class="tile-face"><div class="face-wrap"><span class="avatar">RI</span></div></div></div>
      <ul class="voice-list"><li><button type="button" class="voice-member speaking"><span class="avatar">RI</span>
        <span>Rin</span><span class="rec-dot"></span></button></li></ul>
      <div class="msg mention"><div class="msg-main">hey @Ann<div class="msg-rx">${rxHtml(rx, 'me')}</div></div></div></div>`);
    document.querySelector('#app').append(scene);
    // Sizes through the style objects: the page's policy refuses style attributes.
    Object.assign(scene.style, { display: 'flex', gap: '24px', padding: '24px' });
    Object.assign(scene.querySelector('.tile').style, { width: '240px', height: '160px' });
    Object.assign(scene.querySelector('.tile .avatar').style, { width: '56px', height: '56px' });
    scene.querySelector('.msg').style.width = '240px';
  });
  const drop = (sel, cls) => (p) => p.$eval(sel, (el, c) => el.classList.remove(c), cls);
  const bad = [];
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ forcedColors: 'active', colorScheme: scheme });
    for (const [sel, cls] of [['.tile', 'speaking'], ['.voice-member', 'speaking'], ['.msg', 'mention'], ['.rx[aria-pressed="true"]', 'mine']]) {
      await page.$eval(sel, (el, c) => el.classList.add(c), cls);
    }
    bad.push(...(await unseen(page, scheme, [
      ['a tile, speaking then not', ['.tile', 0], drop('.tile', 'speaking')],
      ['a call row, speaking then not', ['.voice-member .avatar', 6], drop('.voice-member', 'speaking')],
      ['a message, naming me then not', ['.msg', 0], drop('.msg', 'mention')],
      ['a reaction, mine then not', ['.rx[aria-pressed="true"]', 0], drop('.rx[aria-pressed="true"]', 'mine')],
    ])));
    // The recording mark is a dot of 8 by 8: most of it is to be seen.
    const dot = apart(await pixels(page, await boxOf(page, '.rec-dot', 0)), await canvasColour(page));
    if (dot < 40) bad.push(`${scheme}: a call row's recording mark: ${dot} pixels seen`);
  }
  assert.deepEqual(bad, []);
});

test('in forced colours every icon of the room takes the theme\'s colours, those with a colour of their own too', async (t) => {
  const page = await openPage(t);
  await showLayout(page);
  await page.evaluate(async () => {
    const { h, icon } = await import('/js/ui.js');
    const { rowMarks } = await import('/js/call-states.js');
    // in the call: the voice channel joined, a muted member in its list, "In voice" in the member
    // list, and the stage hidden behind "Show call"
    document.querySelector('.voice-ch').classList.add('joined');
    document.querySelector('.voice-list').append(h(`<li><button type="button" class="member voice-member">
      <span class="member-name">Rin</span><span class="member-icons">${rowMarks({ muted: true })}</span></button></li>`));
    document.querySelector('.member-list').append(h(`<li><button type="button" class="member"><span class="member-text">
      <span class="member-name">Rin</span><span class="member-sub">${icon('volume')}In voice</span></span></button></li>`));
    document.querySelector('.stage-peek').hidden = false;
    document.querySelector('.room').classList.add('members-open');
  });
  const bad = [];
  for (const scheme of SCHEMES) {
    await page.emulateMedia({ forcedColors: 'active', colorScheme: scheme });
    bad.push(...await page.evaluate((sch) => {
      const probe = document.createElement('i');
      document.body.append(probe);
      const system = new Set(['CanvasText', 'ButtonText', 'LinkText', 'GrayText', 'HighlightText', 'Highlight'].map((c) => {
        probe.style.color = c;
        return getComputedStyle(probe).color;
      }));
      probe.remove();
      return [...document.querySelectorAll('svg.i')].filter((el) => el.getClientRects().length)
        .map((el) => [el, getComputedStyle(el).color]).filter(([, c]) => !system.has(c))
        .map(([el, c]) => `${sch}: ${el.parentElement.className || el.parentElement.tagName} > .${[...el.classList].join('.')}: ${c}`);
    }, scheme));
  }
  assert.deepEqual(bad, []);
});
