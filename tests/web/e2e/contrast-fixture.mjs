// States of controls whose contrast is read on the pixels that the browser draws, alike in chromium
// (playwright) and Firefox (puppeteer): the chosen settings tab, a switch off and on, a slider's
// unfilled track and my own reaction. A line of pixels crosses from what each sits on into its fill;
// a state reads where that crossing stands at 3:1 (`crossing`, tests/helpers/pixels.mjs).
import { crossing, lineOf } from '../../helpers/pixels.mjs';
import { showLayout } from '../../helpers/fake-bridge.mjs';

/**
 * The scene on a page that shows the style sheet and holds `#app`: the room's layout with a message
 * that carries another member's reaction and mine; `statesIn` opens the settings window over it.
 */
export async function showStates(page) {
  await showLayout(page);
  await page.evaluate(async () => {
    const { applyMotion } = await import('/js/ui.js');
    const { rxHtml } = await import('/js/zove-render.js');
    const { openSettings } = await import('/js/settings-ui.js');
    // colours read mid-transition would be neither look's
    applyMotion(true);
    const m = { rx: new Map([['🎉', new Map([['x', 'Bo']])], ['👍', new Map([['me', 'Ann']])]]) };
    document.querySelector('.log').insertAdjacentHTML('beforeend', `<div class="msg"><span class="avatar">AL</span>
      <div class="msg-main"><div class="msg-body">ok</div><div class="msg-rx">${rxHtml(m, 'me')}</div></div></div>`);
    // the look tab with one switch on, and a slider at its start as the camera's adjustments and a
    // member's volume are drawn
    globalThis.showLookTab = () => {
      openSettings({}, 'look');
      document.querySelector('.switch').checked = true;
      document.querySelector('.pane').prepend(Object.assign(document.createElement('input'), { type: 'range', value: '0' }));
    };
  });
}

const rect = (page, sel) => page.evaluate((s) => {
  const r = document.querySelector(s).getBoundingClientRect();
  return { x: r.x, y: r.y, w: r.width, h: r.height };
}, sel);

/** The smallest crossing of `lines` ([from, to] each), with nothing focused. */
async function least(page, lines) {
  await page.evaluate(() => document.activeElement?.blur());
  let low = Infinity;
  for (const [from, to] of lines) low = Math.min(low, crossing(await lineOf(page, from, to)));
  return low;
}

// [what, element, the lines that cross into it] with the settings window shown; each line keeps off
// the rounded corners unless it is meant to cross one.
const IN_SETTINGS = [
  // its left side and its top, past its 11px corner
  ['the chosen settings tab', '.tab[aria-selected="true"]', (b) => [
    [[b.x - 4, b.y + b.h / 2], [b.x + 5, b.y + b.h / 2]], [[b.x + 14, b.y - 1], [b.x + 14, b.y + 5]]]],
  // the ring at its round end and along its top, beside the knob
  ['a switch that is off', '.switch:not(:checked)', (b) => [
    [[b.x + b.w + 3, b.y + b.h / 2], [b.x + b.w - 5, b.y + b.h / 2]], [[b.x + 26, b.y - 3], [b.x + 26, b.y + 5]]]],
  // from the lit track into the knob's middle
  ['the knob of a switch that is on', '.switch:checked', (b) => [[[b.x + 5, b.y + b.h / 2], [b.x + b.w - 12, b.y + b.h / 2]]]],
  // from the pane above into the middle of the track, well right of the knob
  ["a slider's unfilled track", '.pane input[type="range"]', (b) => [[[b.x + b.w * 0.75, b.y - 2], [b.x + b.w * 0.75, b.y + b.h / 2]]]],
];

// my reaction, the last of its row: from the row at its right end and, past its 9px corner, at its top
const MINE = (b) => [[[b.x + b.w + 3, b.y + b.h / 2], [b.x + b.w - 3, b.y + b.h / 2]], [[b.x + b.w - 10, b.y - 3], [b.x + b.w - 10, b.y + 3]]];

/** [what, contrast] of each state in the look and accent that the page shows now, in the scene of `showStates`. */
export async function statesIn(page) {
  const out = [];
  const chip = await rect(page, '.rx.mine');
  await page.mouse.move(1, 1);
  out.push(['my own reaction', await least(page, MINE(chip))]);
  const body = await rect(page, '.msg .msg-body');
  await page.mouse.move(body.x + 4, body.y + body.h / 2);
  out.push(['my own reaction on a hovered row', await least(page, MINE(chip))]);
  await page.mouse.move(1, 1);
  await page.evaluate(() => globalThis.showLookTab());
  for (const [what, sel, lines] of IN_SETTINGS) out.push([what, await least(page, lines(await rect(page, sel)))]);
  await page.keyboard.press('Escape');
  return out;
}
