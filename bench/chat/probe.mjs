// The page under test, seen from outside: when each message's row first appears in its log, how busy
// its main thread is, whether its socket held, and whether its composer still sends.
import { wallNow } from './members.mjs';

// In the page: every row (an element with a message's data-id) that is added to the log, the first
// time it appears, with the page's clock in ms since 1970; handed out in batches through a one-way
// binding, so that the figures leave the page as they happen even when it falls behind later.
const OBSERVE = `(() => {
  const log = document.querySelector('.log');
  const seen = new Set();
  const note = (el, t, out) => {
    const id = el.dataset.id;
    if (el.classList.contains('msg') && !seen.has(id)) { seen.add(id); out.push(id, t); }
  };
  new MutationObserver((records) => {
    const t = performance.timeOrigin + performance.now();
    const out = [];
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (n.matches('[data-id]')) note(n, t, out);
        else for (const el of n.querySelectorAll('[data-id]')) note(el, t, out);
      }
    }
    if (out.length) globalThis.__benchRows(JSON.stringify(out));
  }).observe(log, { childList: true, subtree: true });
})();`;

/**
 * Opens the room `code` in a fresh context with the stored name "Bench"; resolves once the room view
 * is on the page and the row watch runs.
 */
export async function openPage(browser, url, code) {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  await context.addInitScript({
    content: `localStorage.setItem('vesk.settings.v1', ${JSON.stringify(JSON.stringify({ name: 'Bench' }))});`,
  });
  const page = await context.newPage();
  const sockets = [];
  page.on('websocket', (ws) => {
    const s = { url: ws.url(), closedAt: 0 };
    ws.on('close', () => { s.closedAt = wallNow(); });
    sockets.push(s);
  });
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  const cdp = await context.newCDPSession(page);
  await cdp.send('Performance.enable');
  const rows = new Map(); // message id → page time of its row's first appearance
  cdp.on('Runtime.bindingCalled', ({ name, payload }) => {
    if (name !== '__benchRows') return;
    const flat = JSON.parse(payload);
    for (let i = 0; i < flat.length; i += 2) if (!rows.has(flat[i])) rows.set(flat[i], flat[i + 1]);
  });
  await cdp.send('Runtime.enable');
  await cdp.send('Runtime.addBinding', { name: '__benchRows' });
  await page.goto(`${url}/#${code}`);
  await page.waitForSelector('.log', { timeout: 30_000 });
  await page.evaluate(OBSERVE);
  return { context, page, cdp, rows, sockets, errors };
}

/** Page clock minus node clock, from the round trip with the shortest time (both ms since 1970). */
export async function clockOffset(page, tries = 7) {
  let best = { rtt: Infinity, offset: 0 };
  for (let i = 0; i < tries; i++) {
    const t0 = wallNow();
    const there = await page.evaluate(() => performance.timeOrigin + performance.now());
    const t1 = wallNow();
    if (t1 - t0 < best.rtt) best = { rtt: t1 - t0, offset: there - (t0 + t1) / 2 };
  }
  return best;
}

/** Entries (messages and notices) in the page's log. */
export function entries(page) {
  return page.evaluate(() => document.querySelectorAll('.log [data-id]').length);
}

/** Seconds of main-thread tasks so far (the renderer's own count). */
export async function taskSeconds(cdp) {
  const { metrics } = await cdp.send('Performance.getMetrics');
  return metrics.find((m) => m.name === 'TaskDuration').value;
}

/** Resolves with the value of `fn`, or `fallback` when it has not settled within `ms`. */
export function within(ms, fn, fallback = null) {
  let timer;
  return Promise.race([
    Promise.resolve().then(fn).catch(() => fallback),
    new Promise((r) => { timer = setTimeout(() => r(fallback), ms); }),
  ]).finally(() => clearTimeout(timer));
}

/**
 * Types a message into the composer with real key presses and sends it with Enter; resolves with the
 * ms from the first key press to its arrival at `member`, or null when it did not arrive in `ms`.
 */
export async function composerSends(page, member, ms) {
  const text = `still here ${Math.random().toString(36).slice(2, 8)}`;
  const arrival = member.fromPage((b) => b && b.k === 'zove' && b.text === text, ms);
  const t0 = wallNow();
  const typed = await within(ms, async () => {
    await page.click('form.composer textarea', { timeout: ms });
    await page.keyboard.type(text);
    await page.keyboard.press('Enter');
    return true;
  }, false);
  const got = await arrival;
  return typed && got ? got.at - t0 : null;
}
