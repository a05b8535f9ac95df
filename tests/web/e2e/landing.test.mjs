// The landing page in a browser tab: name and avatar, joining by code or link, creating, the code
// chips and the remembered rooms.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv, seedSettings, storedSettings as stored } from '../../helpers/page-env.mjs';
import { hueOf } from '../../../web/js/ui.js';
import { axOf, axTree } from '../../helpers/ax-tree.mjs';

const env = pageEnv({ relay: { ice: '[]' } });

async function tab(t, settings = null) {
  const { page, errors } = await env.open(t, {
    context: { viewport: { width: 1280, height: 800 } }, init: settings ? [seedSettings(settings)] : [],
  });
  await page.goto(`${env.relay.url}/`);
  await page.waitForSelector('.landing form');
  return { page, errors };
}

const toastText = async (page) => (await page.waitForSelector('.toast')).evaluate((el) => ({
  text: el.querySelector('.toast-text').textContent, bad: el.classList.contains('bad'),
}));

test('the plain landing page: hero, facts and a form with the name field focused', async (t) => {
  const { page, errors } = await tab(t);
  const view = await page.evaluate(() => ({
    title: document.title,
    desktop: document.documentElement.classList.contains('desktop'),
    hero: document.querySelector('.hero').textContent,
    facts: [...document.querySelectorAll('.facts li')].map((li) => [li.querySelector('svg') !== null, li.textContent.trim()]),
    server: document.querySelector('input[name=server]'),
    focused: document.activeElement?.name,
    recent: document.querySelector('.recent'),
    form: [document.querySelector('form').getAttribute('autocomplete'), document.querySelector('form').noValidate],
  }));
  assert.equal(view.title, 'vesk chat');
  assert.equal(view.desktop, false);
  assert.equal(view.hero, 'Zove and call with your friends.');
  assert.equal(view.facts.length, 3);
  assert.ok(view.facts.every(([svg]) => svg));
  assert.match(view.facts[0][1], /^The room code is the key\./);
  for (const [, text] of view.facts) assert.doesNotMatch(text, /graphics card|can’t capture/);
  assert.equal(view.server, null);
  assert.equal(view.focused, 'name');
  assert.equal(view.recent, null, 'no remembered rooms, no section');
  assert.deepEqual(view.form, ['off', true]);
  assert.deepEqual(errors, []);
});

test('my avatar follows the typed name, in the stored colour when there is one', async (t) => {
  const { page } = await tab(t);
  const look = () => page.$eval('.me-pic .avatar', (el) => [el.textContent, el.style.getPropertyValue('--h')]);
  assert.deepEqual(await look(), ['?', String(hueOf(''))]);
  await page.fill('input[name=name]', ' ada lovelace ');
  assert.deepEqual(await look(), ['AL', String(hueOf('ada lovelace'))]);
  // Decoration beside the name field: nothing reads the initials out.
  assert.deepEqual((await axTree(page)).filter((n) => n.name === 'AL'), []);

  const coloured = await tab(t, { name: 'Kim', hue: 42 });
  assert.deepEqual(await coloured.page.$eval('.me-pic .avatar', (el) => [el.textContent, el.style.getPropertyValue('--h')]), ['KI', '42']);
  assert.equal(await coloured.page.evaluate(() => document.activeElement?.name), 'code', 'a known name moves the focus on');
});

test('the chips under the code field are redrawn on every input', async (t) => {
  const { page } = await tab(t);
  const chips = () => page.$$eval('.code-chips > *', (els) => els.map((e) => `${e.className}:${e.textContent}${e.querySelector('svg') ? ':icon' : ''}`));
  await page.type('.code-input', 'orbit maple zz vel');
  // Each state is said in words and marked, besides its colour.
  assert.deepEqual(await chips(), [
    'chip ok:orbit, a code word:icon', 'chip ok:maple, a code word:icon', 'chip bad:zz, not a code word:icon',
    'chip:vel, still being typed',
  ]);
  await page.fill('.code-input', `${env.relay.url}/#orbit-maple-sugar-velvet`);
  assert.deepEqual((await chips())[0], `chip ok:${env.relay.url.replace('http://', '')}:icon`);
  await page.fill('.code-input', '');
  assert.deepEqual(await chips(), []);
  assert.equal(await page.$eval('.code-chips', (el) => getComputedStyle(el).display), 'none');
});

test('the code field is named by its label; its status is said once the typing pauses, in words', async (t) => {
  const { page } = await tab(t);
  assert.deepEqual(await axOf(page, '.code-input'), { name: 'Join a room', description: '' });
  // The status line is the form's one live region.
  assert.deepEqual(await page.$$eval('.landing [aria-live], .landing [role="status"]', (els) => els.map((e) => e.className)), ['code-status sr-only']);
  await page.clock.install({ time: 0 });
  await page.clock.pauseAt(1000);
  await page.evaluate(() => {
    const el = document.querySelector('.code-status');
    globalThis.said = [];
    new MutationObserver(() => globalThis.said.push(el.textContent)).observe(el, { childList: true, characterData: true, subtree: true });
  });
  const said = () => page.evaluate(() => globalThis.said);
  await page.type('.code-input', 'orbit maple zz vel', { delay: 20 });
  assert.deepEqual(await said(), [], 'nothing is said while keys keep coming');
  await page.clock.runFor(799);
  assert.deepEqual(await said(), []);
  await page.clock.runFor(1);
  assert.deepEqual(await said(), ['“zz” is not a code word.'], '18 keys, one short status');
  await page.clock.runFor(5000);
  assert.equal((await said()).length, 1, 'and not again');

  const cases = [
    ['orbit ma', '1 of 4 words.'],
    ['orbit maple sugar velvet', '4 words, a valid code.'],
    ['orbit maple sugar velvet year', 'More than 4 words: a code has 4.'],
    [`${env.relay.url}/#orbit-maple-sugar-velvet`, `Invite for ${env.relay.url.replace('http://', '')}. 4 words, a valid code.`],
  ];
  for (const [text, want] of cases) {
    await page.fill('.code-input', text);
    await page.clock.runFor(800);
    assert.equal(await page.textContent('.code-status'), want, text);
  }
  await page.fill('.code-input', '');
  assert.equal(await page.textContent('.code-status'), '', 'an emptied field says nothing');
});

test('Enter with an empty code field creates a room, once a name is given', async (t) => {
  const { page } = await tab(t);
  await page.press('input[name=name]', 'Enter');
  assert.deepEqual(await toastText(page), { text: 'Type your name first.', bad: false });
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'name');
  assert.equal(await page.evaluate(() => location.hash), '');

  await page.fill('input[name=name]', 'Ann');
  await page.press('.code-input', 'Enter');
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.match(await page.evaluate(() => location.hash), /^#[a-z]+-[a-z]+-[a-z]+-[a-z]+$/);
  assert.equal((await stored(page)).name, 'Ann');
});

test('joining: a wrong code is refused with the hint, a code or an invite link opens its room', async (t) => {
  const { page } = await tab(t, { name: 'Ann' });
  await page.fill('.code-input', 'orbit maple sugar');
  await page.click('[data-join]');
  assert.deepEqual(await toastText(page), {
    text: 'That code isn’t right. It should be 4 words, like “orbit maple sugar velvet”.', bad: true,
  });
  assert.equal(await page.evaluate(() => document.activeElement?.name), 'code');
  assert.equal(await page.evaluate(() => location.hash), '');

  for (const [typed, ref] of [
    ['Orbi Mapl Suga Velv', 'orbit-maple-sugar-velvet'],
    [`${env.relay.url}/#legal-winter-thank-year`, 'legal-winter-thank-year'],
  ]) {
    await page.evaluate(() => { location.hash = ''; });
    await page.waitForSelector('.landing form');
    await page.fill('.code-input', typed);
    await page.press('.code-input', 'Enter');
    await page.waitForSelector('.room', { timeout: 20000 });
    assert.equal(await page.evaluate(() => location.hash), `#${ref}`, typed);
  }
});

test('remembered rooms: listed in order with their reference\'s colour, forgotten one by one or all, opened by click or key', async (t) => {
  const secret = 'AbCdEfGhIjKlMnOpQrStUv';
  const rooms = [
    { ref: 'orbit-maple-sugar-velvet', name: 'Night Owls', server: 'https://relay.test', at: 3 },
    { ref: 'no such room', name: 'Broken', at: 2 },
    { secret, name: 'Old Days', at: 1 },
    { ref: 'legal-winter-thank-year', name: 'Lab', at: 0 },
  ];
  const { page, errors } = await tab(t, { name: 'Ann', recentRooms: rooms });
  const items = () => page.$$eval('.recent-item', (els) => els.map((e) => ({
    badge: e.querySelector('.room-badge').textContent,
    hue: e.querySelector('.room-badge').style.getPropertyValue('--room-h'),
    name: e.querySelector('.recent-name').textContent,
    meta: e.querySelector('.recent-meta')?.textContent ?? null,
    // The row opens through a button of its own, beside the forget button rather than around it.
    role: e.getAttribute('role'),
    open: e.querySelector(':scope > button.recent-open:not(:has(button))') !== null,
  })));
  assert.deepEqual(await items(), [
    { badge: 'NO', hue: String(hueOf('orbit-maple-sugar-velvet')), name: 'Night Owls', meta: 'orbit · maple · sugar · velvet', role: null, open: true },
    { badge: 'OD', hue: String(hueOf(secret)), name: 'Old Days', meta: null, role: null, open: true },
    { badge: 'LA', hue: String(hueOf('legal-winter-thank-year')), name: 'Lab', meta: 'legal · winter · thank · year', role: null, open: true },
  ]);
  // Heard one by one, each cross names its room, and Clear says that it forgets them all.
  const forgetting = (await axTree(page)).filter((n) => n.role === 'button' && /forget|clear/i.test(n.name));
  assert.deepEqual(forgetting.map((n) => n.name), [
    'Clear: forget all rooms', 'Forget Night Owls', 'Forget Old Days', 'Forget Lab',
  ]);
  assert.equal(await page.textContent('[data-forget]'), 'Clear');

  // forget one
  await page.hover('.recent-item:nth-child(2)');
  await page.click('.recent-item:nth-child(2) .recent-x');
  assert.deepEqual((await items()).map((i) => i.name), ['Night Owls', 'Lab']);
  assert.deepEqual((await stored(page)).recentRooms.map((e) => e.name), ['Night Owls', 'Broken', 'Lab']);
  assert.equal(await page.evaluate(() => location.hash), '', 'forgetting opens nothing');

  // Space (or Enter) on an item's button opens it
  await page.focus('.recent-item:nth-child(2) .recent-open');
  await page.keyboard.press(' ');
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal(await page.evaluate(() => location.hash), '#legal-winter-thank-year');

  // a click anywhere on the row opens one too, its chevron included; the browser keeps its own
  // origin, whatever server the entry names
  await page.evaluate(() => { location.hash = ''; });
  const chevron = await page.locator('.recent-item:has-text("Night Owls") .recent-go').boundingBox();
  await page.mouse.click(chevron.x + chevron.width / 2, chevron.y + chevron.height / 2);
  await page.waitForSelector('.room', { timeout: 20000 });
  assert.equal(await page.evaluate(() => location.hash), '#orbit-maple-sugar-velvet');

  // Clear takes them all
  await page.evaluate(() => { location.hash = ''; });
  await page.click('[data-forget]');
  assert.equal(await page.$('.recent'), null);
  assert.deepEqual((await stored(page)).recentRooms, []);
  assert.deepEqual(errors, []);
});
