// Members of the app itself for the call bench: the page as the relay serves it, each member in a
// context of its own with a stored name, entering the room from the address and joining the call
// (and switching the camera on) through the page's own buttons.
import { randomBytes } from 'node:crypto';

/** A room reference of the older form: quick to derive, and new for every run. */
export const freshRoom = () => randomBytes(16).toString('base64url');

/**
 * Opens `n` members in one room of `browser`; with `call` they join the call and wait until every
 * link is connected (and, with `cam`, until every camera shows on every stage).
 * @returns {Promise<import('playwright-core').Page[]>}
 */
export async function openApp(browser, relay, n, { call = true, cam = false, viewport, settings = {}, init = [] }) {
  const ref = freshRoom();
  const pages = [];
  for (let i = 0; i < n; i++) {
    const context = await browser.newContext({ viewport });
    const seed = JSON.stringify(JSON.stringify({ name: `member ${i + 1}`, ...settings }));
    await context.addInitScript({ content: `localStorage.setItem('vesk.settings.v1', ${seed});` });
    for (const content of init) await context.addInitScript({ content });
    const page = await context.newPage();
    await page.goto(`${relay.url}/#${ref}`);
    await page.waitForFunction(() => !!document.querySelector('.member-list .member')?.dataset.who, null, { timeout: 60_000 });
    pages.push(page);
  }
  await Promise.all(pages.map((p) => p.waitForFunction((k) => document.querySelectorAll('.member-list .member').length === k, n, { timeout: 60_000 })));
  if (!call) return pages;
  for (const page of pages) {
    await page.click('.voice-ch');
    if (cam) await page.click('.callbar [data-act="cam"]');
  }
  await Promise.all(pages.map((p) => p.waitForFunction(([k, withCam]) => {
    const tiles = [...document.querySelectorAll('.tiles .tile')];
    return document.querySelectorAll('.voice-list .voice-member').length === k
      && tiles.length === k && tiles.every((t) => !t.classList.contains('connecting'))
      && (!withCam || tiles.every((t) => t.classList.contains('has-stream')));
  }, [n, cam], { timeout: 90_000 })));
  return pages;
}
