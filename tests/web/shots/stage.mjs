// Screenshots of the call stage in both themes, for a person to look at; not a test.
//   scripts/isolated node tests/web/shots/stage.mjs DIR
// Three members: Sue shares her screen, Ann shows her camera muted and points; the pictures are
// Bob's view (pointer with a click ripple), Sue's own (the sharing panel), Bob's focus layout and
// Bob's keyboard on the screen's tile, zoomed with the + key. Then Ann shares her screen too and Bob
// leaves: two screens and two people, Sue's own view at several stage sizes, in focus and in a grid.
import { randomBytes } from 'node:crypto';
import { grant, routeFiles } from '../../helpers/page-env.mjs';
import { FILES } from '../e2e/stage-fixture.mjs';
import { shots } from './run.mjs';

await shots('stage.mjs', async ({ relay, browser, file }) => {
  const ref = randomBytes(16).toString('base64url');
  const member = async (name) => {
    const context = await browser.newContext({ viewport: { width: 1000, height: 700 } });
    await grant(context, relay.url, []);
    const page = await context.newPage();
    await routeFiles(page, relay.url, FILES);
    await page.goto(`${relay.url}/stage.html?ref=${ref}&name=${name}`);
    await page.waitForFunction(() => window.t?.signal.ready, null, { timeout: 20_000 });
    await page.evaluate(() => window.t.voice.join());
    return { page, id: await page.evaluate(() => window.t.signal.id) };
  };
  const streaming = (m, key) => m.page.waitForFunction((k) => {
    const v = document.querySelector(`.tile[data-key="${k}"].has-stream video`);
    return v && v.videoWidth > 0;
  }, key, { timeout: 20_000 });

  const sue = await member('Sue');
  const ann = await member('Ann');
  const bob = await member('Bob');
  await sue.page.evaluate(() => window.t.voice.setScreen(true));
  await ann.page.evaluate(() => window.t.voice.setCamera(true));
  await ann.page.evaluate(() => window.t.voice.setMuted(true));
  const screen = `s:${sue.id}`;
  await streaming(bob, screen);
  await streaming(bob, `u:${ann.id}`);
  await streaming(ann, screen);
  const tile = `.tile[data-key="${screen}"]`;
  await ann.page.click(`${tile} [data-tact="point"]`);
  const mid = await ann.page.$eval(`${tile} video`, (v) => {
    const r = v.getBoundingClientRect();
    return { x: r.left + r.width * 0.4, y: r.top + r.height * 0.45 };
  });
  for (const theme of ['dark', 'light']) {
    for (const m of [sue, ann, bob]) await m.page.evaluate((th) => { document.documentElement.dataset.theme = th; }, theme);
    await ann.page.mouse.move(mid.x, mid.y);
    await ann.page.mouse.move(mid.x + 1, mid.y);
    await ann.page.mouse.down();
    await ann.page.mouse.up();
    await bob.page.waitForSelector(`${tile} .ptr-ring`, { state: 'attached', timeout: 3000 });
    await bob.page.screenshot({ path: file(`stage-viewer-${theme}`) });
    await sue.page.screenshot({ path: file(`stage-sharer-${theme}`) });
    await bob.page.click(tile);
    await bob.page.screenshot({ path: file(`stage-focus-${theme}`) });
    await bob.page.click(tile);
    // The keyboard on the screen's tile, zoomed in with +: its ring and its tools.
    await bob.page.evaluate(() => document.activeElement?.blur());
    for (let i = 0; i < 10 && !(await bob.page.$eval(tile, (el) => el === document.activeElement)); i++) {
      await bob.page.keyboard.press('Tab');
    }
    await bob.page.keyboard.press('+');
    await bob.page.keyboard.press('+');
    await bob.page.waitForTimeout(300); // the tools fade in
    await bob.page.screenshot({ path: file(`stage-keys-${theme}`) });
    await bob.page.keyboard.press('0');
  }

  await ann.page.evaluate(() => window.t.voice.setScreen(true));
  await bob.page.context().close();
  await streaming(sue, `s:${ann.id}`);
  await sue.page.waitForFunction(() => document.querySelectorAll('.tiles > .tile').length === 4);
  for (const [w, h] of [[960, 540], [960, 360], [640, 280], [480, 210], [380, 150], [360, 120]]) {
    await sue.page.$eval('.stage', (el, [sw, sh]) => { Object.assign(el.style, { width: `${sw}px`, height: `${sh}px`, minHeight: '0' }); }, [w, h]);
    await sue.page.screenshot({ path: file(`stage-two-screens-${w}x${h}`), clip: { x: 0, y: 0, width: Math.max(w, 400), height: h } });
  }
  await sue.page.$eval('.stage', (el) => { el.style.width = '960px'; el.style.height = '360px'; });
  await sue.page.click(`.tile[data-key="s:${ann.id}"]`);
  await sue.page.screenshot({ path: file('stage-two-screens-focus'), clip: { x: 0, y: 0, width: 960, height: 360 } });
});
