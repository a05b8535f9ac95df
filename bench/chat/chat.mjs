// Whether the chat keeps up with a busy room: one real page in headless chromium and three members
// run in node (the page's own crypto module, the page's wire format) in one room on the real relay.
// The members together send 30 messages and 20 reactions a second, plus edits, deletions and typing;
// once with the page's log full (400 entries, filled first, so that every new message trims it) and
// once with its log held at about 50 entries (the members delete their oldest message as they send a
// new one; the full run gets the same deletions, for messages that its cap took already). Printed
// side by side: every message shown, send to row latency, the main thread's busy share, whether the
// page's connection held and whether its composer still sends.
//
//   scripts/isolated node bench/chat/chat.mjs [--seconds 120] [--quick] [--cases full,small] [--web DIR]
//                                             [--profile DIR]
//
// --web (or VESK_BENCH_WEB) serves another tree's page, for example /work/wt/zove/web; its own
// js/crypto.js seals the members' payloads. --profile writes the page's CPU profile of each load
// (DIR/chat-full.cpuprofile, DIR/chat-small.cpuprofile), for chromium's DevTools.
import os from 'node:os';
import { mkdirSync, writeFileSync } from 'node:fs';
import path from 'node:path';
import { execFileSync } from 'node:child_process';
import { pathToFileURL } from 'node:url';
import { startRelay } from '../../tests/helpers/relay.mjs';
import { launchBrowser } from '../../tests/helpers/browser.mjs';
import { WEB } from '../../tests/helpers/paths.mjs';
import { Member, wallNow } from './members.mjs';
import { RATES, createLoad, drive } from './load.mjs';
import { openPage, clockOffset, entries, mainThread, shares, within, composerSends } from './probe.mjs';
import { figures, table } from './figures.mjs';

const arg = (name, dflt) => {
  const i = process.argv.indexOf(name);
  return i > 0 ? process.argv[i + 1] : dflt;
};
const QUICK_MODE = process.argv.includes('--quick');
const SECONDS = Number(arg('--seconds', QUICK_MODE ? 20 : 120));
const PROFILE = arg('--profile', '');
const web = path.resolve(arg('--web', process.env.VESK_BENCH_WEB || WEB));
const { newCode, openRoom } = await import(pathToFileURL(path.join(web, 'js', 'crypto.js')).href);

const NAMES = [['Ana', 20], ['Bo', 140], ['Cy', 260]];
const FILL_RATE = 100; // messages a second while the log fills, before the load
const DRAIN_MS = 30_000; // how long the page may take after the load to show what is still due
const COMPOSER_MS = 30_000;

// Both runs carry the same frames: each message is deleted by its author once it is `hold` messages
// old. In the full log the page's own cap has long taken it by then (those deletions find nothing);
// in the small log the deletion is what removes it. So each new message removes the oldest entry in
// both, by the cap in one and by a deletion in the other.
const CASES = [
  { key: 'full', label: 'log of 400', entries: 400, hold: 420 },
  // The joins' three notices stay in this log: 47 messages and 3 notices.
  { key: 'small', label: 'log of 50', entries: 50, hold: 50 - NAMES.length },
];
const only = arg('--cases', '');
const cases = only ? CASES.filter((c) => only.split(',').includes(c.key)) : CASES;

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function until(what, ms, test) {
  const end = Date.now() + ms;
  for (;;) {
    if (await test()) return;
    if (Date.now() > end) throw new Error(`gave up waiting: ${what}`);
    await sleep(50);
  }
}

// Members join once the page is in the room, so that the page answers their presences.
async function joinMembers(relay, room, probe) {
  const members = NAMES.map(([name, hue]) => new Member(room, relay.wsUrl, name, hue));
  const welcomes = await Promise.all(members.map((m) => m.welcomed));
  const ours = new Set(members.map((m) => m.id));
  for (const m of members) m.ours = ours;
  const others = () => [...welcomes[0].peers, ...members[0].joins].filter((id) => !ours.has(id));
  await until('the page in the room', 30_000, () => others().length > 0);
  const answers = members.map((m) => m.fromPage((b) => b && b.k === 'presence', 15_000));
  for (const m of members) m.presence();
  const got = await Promise.all(answers);
  if (got.some((a) => !a)) throw new Error('the page did not answer every presence');
  await until('the join notices', 15_000, async () => (await entries(probe.page)) >= members.length);
  return { members, pageId: got[0].from };
}

// The load itself, with the main thread's figures over it (the whole window and every 10 s).
async function measureLoad(probe, load, members) {
  const machine = [os.loadavg()[0]];
  const loadStart = wallNow();
  const busy0 = await mainThread(probe);
  const series = [];
  let last = { t: loadStart, busy: busy0 };
  const sample = () => within(5_000, () => mainThread(probe)).then((busy) => {
    if (busy === null) return;
    const t = wallNow();
    series.push(shares(last.busy, busy, t - last.t).task);
    last = { t, busy };
  });
  if (PROFILE) await probe.cdp.send('Profiler.enable').then(() => probe.cdp.send('Profiler.start'));
  const fire = { zove: () => load.zove('load'), react: load.react, edit: load.edit, del: load.del };
  await drive(fire, RATES, SECONDS, (s) => { if (s % 10 === 0) sample(); });
  await Promise.all(members.map((m) => m.outQ));
  const loadEnd = wallNow();
  machine.push(os.loadavg()[0]);
  const busy1 = await within(10_000, () => mainThread(probe));
  await sample();
  const profile = PROFILE ? (await probe.cdp.send('Profiler.stop')).profile : null;
  return {
    loadStart, loadEnd, machine, profile,
    busy: busy1 && shares(busy0, busy1, loadEnd - loadStart),
    busySeries: series,
  };
}

// Held: the relay never said the page left, and the page never opened a second socket.
function connectionHeld(members, pageId, probe) {
  const dropped = members.some((m) => m.leaves.includes(pageId));
  const sockets = probe.sockets.length;
  if (!dropped && sockets === 1) return { text: 'yes', detail: '' };
  return { text: 'no', detail: `the relay dropped the page: ${dropped ? 'yes' : 'no'}; sockets the page opened: ${sockets}` };
}

async function runCase(c) {
  const relay = await startRelay({ web, ice: '[]' });
  const browser = await launchBrowser();
  try {
    const code = newCode();
    const [room, probe] = await Promise.all([openRoom(code), openPage(browser, relay.url, code)]);
    const { members, pageId } = await joinMembers(relay, room, probe);
    const load = createLoad(members, { hold: c.hold });

    const missingEntries = c.entries - (await entries(probe.page));
    await drive({ zove: () => load.zove('fill') }, { zove: FILL_RATE }, missingEntries / FILL_RATE);
    await until(`${c.entries} entries in the log`, 60_000, async () => (await entries(probe.page)) >= c.entries);
    const offset = await clockOffset(probe.page);
    const run = await measureLoad(probe, load, members);
    if (run.profile) {
      mkdirSync(PROFILE, { recursive: true });
      writeFileSync(path.join(PROFILE, `chat-${c.key}.cpuprofile`), JSON.stringify(run.profile));
    }

    // What is still due may show a little later; a page that fell far behind gets no more than this.
    const due = () => [...load.sent].filter(([id, r]) => r.phase === 'load' && !r.deletedAt && !probe.rows.has(id)).length;
    await until('the rest', DRAIN_MS, () => due() === 0).catch(() => {});
    const composerMs = await composerSends(probe.page, members[0], COMPOSER_MS);
    const endEntries = await within(10_000, () => entries(probe.page));
    const held = connectionHeld(members, pageId, probe);
    if (probe.errors.length) console.error(`${c.label}: page errors:\n  ${probe.errors.slice(0, 5).join('\n  ')}`);
    await Promise.all(members.map((m) => m.close()));
    await probe.context.close();
    return {
      label: c.label,
      counts: load.counts,
      machine: run.machine,
      f: figures({ ...run, sent: load.sent, rows: probe.rows, offset, held, composerMs, entries: endEntries }),
    };
  } finally {
    await browser.close();
    await relay.stop();
  }
}

// The web tree's commit, marked when its files differ from it.
function commitOf(dir) {
  const git = (...a) => execFileSync('git', ['-C', dir, ...a], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'ignore'] }).trim();
  try {
    return `${git('log', '-1', '--format=%h')}${git('status', '--porcelain', '.') ? ' with changes' : ''}`;
  } catch {
    return '';
  }
}

const cols = [];
for (const c of cases) cols.push(await runCase(c));
const commit = commitOf(web);
console.log(table(
  `chat under load for ${SECONDS} s: ${RATES.zove} messages, ${RATES.react} reactions, ${RATES.edit} edits and ${RATES.del} deletion `
    + `a second, typing before messages; page from ${web}${commit ? ` at ${commit}` : ''}`,
  cols,
));
for (const c of cols) {
  const n = c.counts;
  console.log(`  ${c.label}: sent ${n.zove} messages, ${n.react} reactions, ${n.edit} edits, ${n.del} deletions, `
    + `${n.hold} deletions holding the log, ${n.typing} typing notices; clocks page-node ${c.f.offset.toFixed(1)} ms; `
    + `load average ${c.machine.map((x) => x.toFixed(1)).join(' to ')}`);
}
