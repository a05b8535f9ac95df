// How long the page takes to absorb a flood of history: one member in node hands the real page 300
// `history` payloads of 100 entries each (30,000 entries) through the real relay; the flood counts as
// absorbed once the log shows what is left of it (the newest 1,900 entries, all that merges alone
// keep), and then a live message from the same member is timed to its row. Run with the page shown
// and with it hidden (no frames, as in a tab in the background).
//
//   scripts/isolated node bench/chat/handover.mjs [--pieces 300] [--order newer|older|mixed] [--web DIR]
//                                                 [--profile DIR]
//
// --order: each piece newer than the one before (every piece cuts the log's head: the hardest case),
// each older (past 1,900 entries a piece changes nothing), or pieces in a shuffled order. --profile
// writes the page's CPU profile of each flood (DIR/handover-shown.cpuprofile, handover-hidden…).
import os from 'node:os';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { pathToFileURL } from 'node:url';
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { WEB } from '../../tests/helpers/paths.mjs';
import { Member, wallNow } from './members.mjs';
import { openPage, entries, mainThread, shares, composerSends } from './probe.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const PIECES = Number(arg('--pieces', 300));
const PER_PIECE = 100;
const KEPT = Math.min(1900, PIECES * PER_PIECE + 1); // entries that merges alone leave in the log (400 + 15 x 100)
const ORDER = arg('--order', 'newer');
const PROFILE = arg('--profile', '');
const web = path.resolve(arg('--web', process.env.VESK_BENCH_WEB || WEB));
const { newCode, openRoom } = await import(pathToFileURL(path.join(web, 'js', 'crypto.js')).href);

const WORDS = 'we so it now then just maybe think build ship merge test page relay call room chat log fix works'.split(' ');
const text = (n) => `${Array.from({ length: 4 + (n % 12) }, (_, i) => WORDS[(n * 7 + i) % WORDS.length]).join(' ')} ${n}`
  + (n % 9 === 0 ? ' **bold** and `code`' : '');

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
async function until(what, ms, test) {
  const end = Date.now() + ms;
  while (!(await test())) {
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await sleep(20);
  }
}

// The pieces in the order they are sent; entries span the last two hours, oldest first within a piece.
function pieces(from) {
  const total = PIECES * PER_PIECE;
  const t0 = Date.now() - 2 * 3600_000;
  const step = Math.floor((2 * 3600_000 - 60_000) / total);
  const all = Array.from({ length: PIECES }, (_, p) => Array.from({ length: PER_PIECE }, (_, i) => {
    const n = p * PER_PIECE + i;
    return { id: `h${n}`, from, name: 'Hana', text: text(n), ts: t0 + n * step, re: null, ttl: 0, rx: {} };
  }));
  if (ORDER === 'older') all.reverse();
  if (ORDER === 'mixed') {
    for (let i = all.length - 1; i > 0; i--) {
      const j = (i * 7919) % (i + 1);
      [all[i], all[j]] = [all[j], all[i]];
    }
  }
  return all;
}

// Stops the page's frames and makes it hidden, as a tab in the background is.
const HIDE = () => {
  Object.defineProperty(document, 'hidden', { configurable: true, get: () => true });
  Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => 'hidden' });
  window.requestAnimationFrame = () => 1;
  window.cancelAnimationFrame = () => {};
  document.dispatchEvent(new Event('visibilitychange'));
};

async function runCase(hidden) {
  const relay = await startRelay({ web, ice: '[]' });
  const browser = await launchBrowser();
  try {
    const code = newCode();
    const [room, probe] = await Promise.all([openRoom(code), openPage(browser, relay.url, code)]);
    const hana = new Member(room, relay.wsUrl, 'Hana', 40);
    await hana.welcomed;
    hana.ours = new Set([hana.id]);
    const answer = hana.fromPage((b) => b && b.k === 'presence', 15_000);
    await hana.presence();
    const got = await answer;
    if (!got) throw new Error('the page did not answer');
    await until('the join notice', 15_000, async () => (await entries(probe.page)) >= 1);
    if (hidden) await probe.page.evaluate(HIDE);

    const list = pieces(hana.id);
    const busy0 = await mainThread(probe);
    if (PROFILE) await probe.cdp.send('Profiler.enable').then(() => probe.cdp.send('Profiler.start'));
    const start = wallNow();
    let lastLeft = 0;
    for (const msgs of list) hana.send({ k: 'history', msgs }, { to: got.from, onSent: (at) => { lastLeft = at; } });
    // Drawn: as many entries as merges alone keep (the join notice among them), the newest last.
    const newest = `h${PIECES * PER_PIECE - 1}`;
    const left = () => probe.page.evaluate(([n, id]) => {
      const rows = document.querySelectorAll('.log .msg');
      return document.querySelectorAll('.log [data-id]').length === n && rows[rows.length - 1]?.dataset.id === id;
    }, [KEPT, newest]);
    await until('what is left of the flood in the log', 120_000, left);
    const absorbed = wallNow() - start;
    const busy = shares(busy0, await mainThread(probe), absorbed);
    const marker = `after-${Math.random().toString(36).slice(2)}`;
    let markerLeft = 0;
    hana.send({ k: 'zove', id: marker, text: 'and now live', name: 'Hana' }, { onSent: (at) => { markerLeft = at; } });
    await until('the live message after the flood', 30_000, () => probe.rows.has(marker));
    const live = probe.rows.get(marker) - markerLeft;
    if (PROFILE) {
      const { profile } = await probe.cdp.send('Profiler.stop');
      mkdirSync(PROFILE, { recursive: true });
      writeFileSync(path.join(PROFILE, `handover-${hidden ? 'hidden' : 'shown'}.cpuprofile`), JSON.stringify(profile));
    }
    const kept = await entries(probe.page);
    const composerMs = await composerSends(probe.page, hana, 30_000);
    await hana.close();
    await probe.context.close();
    return { hidden, absorbed, live, sending: lastLeft - start, busy, kept, composerMs, errors: probe.errors };
  } finally {
    await browser.close();
    await relay.stop();
  }
}

const load = [os.loadavg()[0]];
const runs = [];
for (const hidden of [false, true]) runs.push(await runCase(hidden));
load.push(os.loadavg()[0]);
console.log(`history flood: ${PIECES} payloads x ${PER_PIECE} entries, each piece ${ORDER}; page from ${web}`);
for (const r of runs) {
  console.log(`  page ${r.hidden ? 'hidden' : 'shown '}: absorbed in ${Math.round(r.absorbed)} ms `
    + `(the last payload left after ${Math.round(r.sending)} ms); main thread busy ${Math.round(r.busy.task * 100)} % `
    + `(${Math.round(r.busy.cpu * 100)} % in processor time); a live message after it in ${Math.round(r.live)} ms, `
    + `then ${r.kept} entries; `
    + `composer sends ${r.composerMs === null ? 'no' : `in ${Math.round(r.composerMs)} ms`}`
    + (r.errors.length ? `; page errors: ${r.errors.slice(0, 3).join(' | ')}` : ''));
}
console.log(`  load average ${load.map((x) => x.toFixed(1)).join(' to ')}`);
