// The page under test, seen from outside: when each message's row first appears in its log, how busy
// its main thread is, whether its socket held, and whether its composer still sends.
import { wallNow } from './members.mjs';

// In the page: every row (an element with a message's data-id) that is added to the log, the first
// time it appears, with the page's clock in ms since 1970; handed out in batches through a one-way
// binding, so that the figures leave the page as they happen even when it falls behind later.
const OBSERVE = `(() => {
  const log = document.querySelector('.log');
  const seen = new Set();
  new MutationObserver((records) => {
    const t = performance.timeOrigin + performance.now();
    const out = [];
    const note = (el) => {
      const id = el.dataset.id;
      if (!seen.has(id)) { seen.add(id); out.push(id, t); }
    };
    for (const r of records) {
      for (const n of r.addedNodes) {
        if (n.nodeType !== 1) continue;
        if (n.dataset.id !== undefined) {
          if (n.classList.contains('msg')) note(n);
        } else if (n.childElementCount) {
          for (const el of n.getElementsByClassName('msg')) if (el.dataset.id !== undefined) note(el);
        }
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
  await cdp.send('Performance.enable', { timeDomain: 'timeTicks' });
  // A second session counts the same tasks in the thread's processor time.
  const cpu = await context.newCDPSession(page);
  await cpu.send('Performance.enable', { timeDomain: 'threadTicks' });
  const rows = new Map(); // message id → page time of its row's first appearance
  cdp.on('Runtime.bindingCalled', ({ name, payload }) => {
    if (name !== '__benchRows') return;
    const flat = JSON.parse(payload);
    for (let i = 0; i < flat.length; i += 2) if (!rows.has(flat[i])) rows.set(flat[i], flat[i + 1]);
  });
  // Without the runtime domain the binding does not reach the document that the navigation makes.
  await cdp.send('Runtime.enable');
  await cdp.send('Runtime.addBinding', { name: '__benchRows' });
  await page.goto(`${url}/#${code}`);
  await page.waitForSelector('.log', { timeout: 30_000 });
  await page.evaluate(OBSERVE);
  return { context, page, cdp, cpu, rows, sockets, errors };
}

// How far `performance.timeOrigin + performance.now()` reads from the system's wall clock, the mean
// over 20 ms (so that Date.now()'s whole milliseconds average out). Run alike in node and in the page.
function skew() {
  const end = Date.now() + 20;
  let sum = 0;
  let n = 0;
  while (Date.now() < end) {
    sum += performance.timeOrigin + performance.now() - Date.now();
    n += 1;
  }
  return sum / n;
}

/** Page clock minus node clock, in ms, each against the wall clock: no round trip in the figure. */
export async function clockOffset(page) {
  return (await page.evaluate(skew)) - skew();
}

/** Entries (messages and notices) in the page's log. */
export function entries(page) {
  return page.evaluate(() => document.querySelectorAll('.log [data-id]').length);
}

const THREAD = { task: 'TaskDuration', script: 'ScriptDuration', layout: 'LayoutDuration', style: 'RecalcStyleDuration' };

async function read(session) {
  const { metrics } = await session.send('Performance.getMetrics');
  return (name) => metrics.find((m) => m.name === name)?.value ?? NaN;
}

/**
 * Seconds of the renderer's main thread so far: in tasks, of that in script, layout and style, and
 * `cpu`, the tasks' processor time (less than `task` when the machine's other work takes the core).
 */
export async function mainThread({ cdp, cpu }) {
  const [wall, own] = await Promise.all([read(cdp), read(cpu)]);
  return { ...Object.fromEntries(Object.entries(THREAD).map(([k, name]) => [k, wall(name)])), cpu: own(THREAD.task) };
}

/** Each figure of `mainThread` as a share of the wall time between two readings. */
export function shares(a, b, ms) {
  return Object.fromEntries(Object.keys(a).map((k) => [k, (b[k] - a[k]) / (ms / 1000)]));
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
