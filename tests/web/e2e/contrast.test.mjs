// Contrast worked out from the colours the page paints, by the WCAG formula: white initials on
// every hue of avatars, room badges and profile swatches, chat names on their rows at every hue, the
// pointer's name on its tag, the accent tones in every accent and look, the faint and state colours on
// each surface they are read on, and the edges of controls. Colours go through a canvas, so a value that the browser
// cannot resolve (a colour syntax it lacks) paints nothing and fails here too. Last, the states that
// only the drawn pixels show (a ring softened at a round end, a slider's parts): read on a screenshot.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';
import { ACCENTS } from '../../../web/js/ui.js';
import { contrast } from '../../helpers/contrast.mjs';
import { showLayout } from '../../helpers/fake-bridge.mjs';
import { showStates, statesIn } from './contrast-fixture.mjs';

const env = pageEnv();
const LOOKS = ['dark', 'light'];
const HUES = Array.from({ length: 360 }, (_, h) => h);
const TEXT = 4.5;
// Focus rings, icons and the edges of controls.
const MARK = 3;

/**
 * The page shell with the style sheet, and in it `paint(layers)`: the [r, g, b, a] bytes that a stack
 * of colours paints, the first at the bottom. A layer is a CSS colour or a token, or [either, alpha].
 */
async function openPage(t) {
  const { page } = await env.open(t, { context: { viewport: { width: 800, height: 600 } }, fixture: true });
  await page.evaluate(async () => {
    const ui = await import('/js/ui.js');
    const ctx = Object.assign(document.createElement('canvas'), { width: 1, height: 1 })
      .getContext('2d', { willReadFrequently: true });
    const probe = document.createElement('i');
    document.body.append(probe);
    // A token as a background: one the browser cannot resolve is transparent, not some inherited colour.
    const resolve = (c) => {
      if (!c.startsWith('--')) return c;
      probe.style.backgroundColor = `var(${c})`;
      return getComputedStyle(probe).backgroundColor;
    };
    // Colours read mid-transition would be neither the old look's nor the new one's.
    ui.applyMotion(true);
    globalThis.look = (theme, accent) => ui.applyTheme(theme, accent);
    globalThis.paint = (layers) => {
      ctx.globalAlpha = 1;
      ctx.clearRect(0, 0, 1, 1);
      for (const layer of layers) {
        const [c, alpha = 1] = Array.isArray(layer) ? layer : [layer];
        ctx.globalAlpha = alpha;
        ctx.fillStyle = 'transparent';
        ctx.fillStyle = resolve(c);
        ctx.fillRect(0, 0, 1, 1);
      }
      return [...ctx.getImageData(0, 0, 1, 1).data];
    };
  });
  return page;
}

/**
 * Elements built from `html` once per hue (with `vars` set to the hue), each read as [colour, background]
 * of the element that `sel` picks in it; the holder's own colour is transparent, so an ink that does
 * not resolve and falls back to it shows.
 */
const perHue = (page, html, sel, vars) => page.evaluate(([markup, pick, names, hues]) => {
  const box = document.createElement('div');
  box.style.color = 'transparent';
  document.querySelector('#app').append(box);
  const got = hues.map((h) => {
    const el = document.createElement('div');
    el.innerHTML = markup;
    for (const n of names) el.firstElementChild.style.setProperty(n, String(h));
    box.append(el);
    const cs = getComputedStyle(el.querySelector(pick));
    return [globalThis.paint([cs.color]), globalThis.paint([cs.backgroundColor])];
  });
  box.remove();
  return got;
}, [html, sel, vars, HUES]);

/** The lines of `cases` ([what, fg, bg, least]) whose contrast is below their least, or that paint no opaque colour. */
function below(cases) {
  const bad = [];
  for (const [what, fg, bg, least] of cases) {
    const ratio = contrast(fg, bg);
    if (fg[3] !== 255 || bg[3] !== 255) bad.push(`${what}: not opaque, ink ${fg} on ${bg}`);
    else if (ratio < least) bad.push(`${what}: ${ratio.toFixed(2)} < ${least} (${fg.slice(0, 3)} on ${bg.slice(0, 3)})`);
  }
  return bad;
}
const none = (bad) => assert.deepEqual(bad, [], `\n${bad.join('\n')}`);

test('white initials read on every hue of avatars, room badges and profile swatches; a swatch shows the avatar colour', async (t) => {
  const page = await openPage(t);
  const kinds = [
    ['avatar', '<span class="avatar">AL</span>', '.avatar', ['--h']],
    ['room badge', '<span class="room-badge">NO</span>', '.room-badge', ['--room-h']],
    ['profile swatch', '<button type="button" class="swatch"></button>', '.swatch', ['--h']],
  ];
  const cases = [];
  const seen = {};
  for (const theme of LOOKS) {
    await page.evaluate((th) => globalThis.look(th, 'orange'), theme);
    for (const [kind, html, sel, vars] of kinds) {
      seen[kind] = await perHue(page, html, sel, vars);
      seen[kind].forEach(([ink, fill], h) => cases.push([`${kind} ${theme} hue ${h}`, ink, fill, TEXT]));
    }
    assert.deepEqual(seen['profile swatch'].map((s) => s[1]), seen.avatar.map((a) => a[1]), 'the swatch shows the avatar colour');
  }
  none(below(cases));
});

test("chat names at every hue on their rows, and a pointer's name on its tag at every hue, in both looks", async (t) => {
  const page = await openPage(t);
  const rows = {
    'a row': ['--island'],
    'a hovered row': ['--island', ['--raise', 0.55]],
    'a row that mentions me': ['--island', ['--warn', 0.08]],
  };
  const cases = [];
  for (const theme of LOOKS) {
    await page.evaluate((th) => globalThis.look(th, 'orange'), theme);
    const names = await perHue(page, '<span class="msg-name">Ann Lee</span>', '.msg-name', ['--h']);
    for (const [row, layers] of Object.entries(rows)) {
      const under = await page.evaluate((l) => globalThis.paint(l), layers);
      names.forEach(([ink], h) => cases.push([`name ${theme} hue ${h} on ${row}`, ink, under, TEXT]));
    }
    const tags = await perHue(page, '<div class="ptr"><span class="ptr-name">Bob</span></div>', '.ptr-name', ['--h']);
    tags.forEach(([ink, tag], h) => cases.push([`pointer name ${theme} hue ${h}`, ink, tag, TEXT]));
  }
  none(below(cases));
});

// Where each colour is read, as stacks of layers from the bottom; `soft` is the accent's soft tone.
const ON = {
  canvas: ['--bg'],
  island: ['--island'],
  'second surface': ['--island-2'],
  raise: ['--raise'],
  'raise-2': ['--raise-2'],
  'hovered row': ['--island', ['--raise', 0.55]],
  'mention row': ['--island', ['--warn', 0.08]],
  'soft on island': ['--island', '--accent-soft'],
  'soft on second surface': ['--island-2', '--accent-soft'],
  'soft on hovered row': ['--island', ['--raise', 0.55], '--accent-soft'],
  'soft on mention row': ['--island', ['--warn', 0.08], '--accent-soft'],
  'bad-soft on island': ['--island', '--bad-soft'],
  'bad-soft on second surface': ['--island-2', '--bad-soft'],
  'good 10% on island': ['--island', ['--good', 0.1]],
  'good 12% on island': ['--island', ['--good', 0.12]],
  'good 12% on second surface': ['--island-2', ['--good', 0.12]],
  'warn 12% on second surface': ['--island-2', ['--warn', 0.12]],
  accent: ['--accent'],
};

// [colour, least contrast, where it is read]
const ACCENT_USES = [
  // links, the invitation's code (on the canvas), code words (raise), the toast action (raise-2), the
  // invite button, my reactions and the voice panel's buttons that are on (the soft tone)
  ['--accent-text', TEXT, ['canvas', 'island', 'hovered row', 'mention row', 'raise', 'raise-2', 'soft on island',
    'soft on second surface', 'soft on hovered row', 'soft on mention row']],
  // the ring lies outside the control, on what is around it; a row's lies inside the row
  ['--focus-ring', MARK, ['canvas', 'island', 'second surface', 'raise', 'raise-2', 'hovered row', 'mention row']],
  ['--accent-ink', TEXT, ['accent']],
];
const STATE_USES = [
  // section labels, hints, times, placeholders, the member and channel lines (raise on hover and when
  // current), keys in a hint (raise-2)
  ['--text-3', TEXT, ['canvas', 'island', 'second surface', 'raise', 'raise-2', 'hovered row', 'mention row']],
  ['--good', TEXT, ['island', 'second surface', 'raise', 'good 10% on island', 'good 12% on island', 'good 12% on second surface']],
  ['--bad', TEXT, ['island', 'second surface', 'raise', 'bad-soft on island', 'bad-soft on second surface']],
  ['--warn', TEXT, ['island', 'second surface', 'hovered row', 'mention row', 'warn 12% on second surface']],
];

/** The cases of `uses` in the look and accent as they stand, named by `tag`. */
async function casesOf(page, uses, tag) {
  const cases = [];
  for (const [token, least, where] of uses) {
    const [ink, ...under] = await page.evaluate(([tk, ls]) => [globalThis.paint([tk]), ...ls.map(globalThis.paint)],
      [token, where.map((w) => ON[w])]);
    where.forEach((w, i) => cases.push([`${token} ${tag} on ${w}`, ink, under[i], least]));
  }
  return cases;
}

test('the accent tones read on their surfaces in every accent, in both looks', async (t) => {
  const page = await openPage(t);
  const cases = [];
  for (const theme of LOOKS) {
    for (const accent of Object.keys(ACCENTS)) {
      await page.evaluate(([th, a]) => globalThis.look(th, a), [theme, accent]);
      cases.push(...(await casesOf(page, ACCENT_USES, `${theme} ${accent}`)));
    }
  }
  none(below(cases));
});

test('the faint text and the state colours read on each surface they are used on, and so does the live mark, in both looks', async (t) => {
  const page = await openPage(t);
  const cases = [];
  for (const theme of LOOKS) {
    await page.evaluate((th) => globalThis.look(th, 'orange'), theme);
    cases.push(...(await casesOf(page, STATE_USES, theme)));
    const [[ink, fill]] = await page.evaluate(() => {
      const el = document.createElement('span');
      el.className = 'live';
      el.textContent = 'LIVE';
      document.querySelector('#app').append(el);
      const cs = getComputedStyle(el);
      const got = [globalThis.paint([cs.color]), globalThis.paint([cs.backgroundColor])];
      el.remove();
      return [got];
    });
    cases.push([`live mark ${theme}`, ink, fill, TEXT]);
  }
  none(below(cases));
});

/**
 * The controls that `sel` picks, each as [what sits under it, its fill, its edge]: the backgrounds of
 * its ancestors painted from the root down, its own background over them, and its border or inset ring
 * over that (null without one). A slider is drawn by its parts, whose contrast the drawn pixels give
 * (below).
 */
const controls = (page, sel) => page.evaluate((s) => [...document.querySelectorAll(s)].map((el) => {
  const under = [];
  for (let e = el.parentElement; e; e = e.parentElement) under.unshift(getComputedStyle(e).backgroundColor);
  const cs = getComputedStyle(el);
  const fill = [...under, cs.backgroundColor];
  const ring = parseFloat(cs.borderTopWidth) > 0 ? cs.borderTopColor
    : / inset$/.test(cs.boxShadow) ? cs.boxShadow.match(/^\w+\([^)]*\)/)[0] : null;
  return [globalThis.paint(under), globalThis.paint(fill), ring && globalThis.paint([...fill, ring])];
}), sel);

// The settings tab that holds each control, and the message box of the room behind the window.
const EDGES = {
  profile: ['.pane input.input', '.pane textarea.input', '.composer:not(.editing)', '.composer.editing'],
  av: ['.pane select.input'],
  look: ['.segmented [aria-checked="true"]', '.switch:not(:checked)', '.switch:checked'],
};

test('the edges of fields, the message box, switches off and on and the chosen look reach 3:1 against what they sit on and their own fill, in every accent and both looks', async (t) => {
  const page = await openPage(t);
  await showLayout(page);
  await page.evaluate(async () => {
    const box = document.querySelector('.composer');
    box.after(Object.assign(box.cloneNode(true), { className: 'composer editing' }));
    globalThis.openSettings = (await import('/js/settings-ui.js')).openSettings;
  });
  const cases = [];
  for (const [tab, sels] of Object.entries(EDGES)) {
    await page.evaluate((tb) => {
      globalThis.openSettings({}, tb);
      if (tb === 'look') document.querySelector('.switch').checked = true;
    }, tab);
    for (const theme of LOOKS) {
      for (const accent of Object.keys(ACCENTS)) {
        await page.evaluate(([th, a]) => globalThis.look(th, a), [theme, accent]);
        for (const sel of sels) {
          const found = await controls(page, sel);
          assert.ok(found.length, `no ${sel} in the ${tab} tab`);
          for (const [under, fill, edge] of found) {
            const tag = `${sel} ${theme} ${accent}`;
            if (edge) cases.push([`${tag}: edge on what it sits on`, edge, under, MARK], [`${tag}: edge on its fill`, edge, fill, MARK]);
            else cases.push([`${tag}: fill on what it sits on`, fill, under, MARK]);
          }
        }
      }
    }
  }
  none(below(cases));
});

test('on the drawn pixels, the chosen tab, a switch off and the knob of one on, a slider\'s unfilled track and my own reaction stand at 3:1 against what they sit on, in every accent and both looks', async (t) => {
  const page = await openPage(t);
  await showStates(page);
  const cases = [];
  for (const theme of LOOKS) {
    for (const accent of Object.keys(ACCENTS)) {
      await page.evaluate(([th, a]) => globalThis.look(th, a), [theme, accent]);
      for (const [what, ratio] of await statesIn(page)) cases.push([`${what} ${theme} ${accent}`, ratio]);
    }
  }
  const bad = cases.filter(([, ratio]) => ratio < MARK).map(([what, ratio]) => `${what}: ${ratio.toFixed(2)}`);
  none(bad);
});
