// Relay cost, throughput, latency and memory: ours beside the reference relay, in one run.
// Run: scripts/isolated node bench/relay/run.mjs [rooms] [seconds] [--rounds N] [--steady-only]
// (rooms and seconds are the saturation run's; the steady load is fixed).
import { spawn } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import os from 'node:os';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const BUILD = process.env.VESK_BUILD_DIR || path.join(root, 'build');
const cli = parseArgs({ allowPositionals: true, options: { rounds: { type: 'string', default: '3' }, 'steady-only': { type: 'boolean', default: false } } });
const ROOMS = Number(cli.positionals[0] || 8);
const SECONDS = Number(cli.positionals[1] || 8);
const ROUNDS = Number(cli.values.rounds);
// The steady load: members as people use rooms, far below what either relay can carry.
const STEADY = { clients: 4, rooms: 10, perRoom: 16, rate: 10, seconds: 4 };
const PER_ROOM = 16;
const IDLE = 10_000;
const WORKERS = Math.max(1, Math.min(3, os.cpus().length - 4)); // load client threads
const WINDOW = 4;

if (process.env.VESK_ISOLATED !== '1') throw new Error('run through scripts/isolated');

function start(cmd, args) {
  const proc = spawn(cmd, args, { stdio: ['ignore', 'pipe', 'inherit'] });
  return new Promise((resolve, reject) => {
    let out = '';
    proc.stdout.on('data', (d) => {
      out += d;
      const m = /listening on http:\/\/127\.0\.0\.1:(\d+)/.exec(out);
      if (m) resolve({ proc, url: `ws://127.0.0.1:${m[1]}/ws` });
    });
    proc.on('exit', (c) => reject(new Error(`${cmd} exited ${c}`)));
  });
}

function stop(proc) {
  if (proc.exitCode !== null || proc.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => { proc.once('exit', resolve); proc.kill(); });
}

const threadCount = (pid) => readdirSync(`/proc/${pid}/task`).length;
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// CPU seconds a process has used so far (user and system; clock ticks are 1/100 s on Linux).
const cpuSeconds = (pid) => {
  const fields = readFileSync(`/proc/${pid}/stat`, 'utf8').split(') ')[1].split(' ');
  return (Number(fields[11]) + Number(fields[12])) / 100;
};

const memory = (pid, key) => Number(/(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(key)))[1]) / 1024;

// The C++ load client, so that the client is never what limits the figure.
async function throughput(url) {
  const port = new URL(url).port;
  const load = path.join(BUILD, 'bench/relay/relay-bench-load');
  const out = await new Promise((resolve, reject) => {
    const p = spawn(load, ['127.0.0.1', port, String(ROOMS), String(PER_ROOM), String(SECONDS), String(WINDOW), String(WORKERS)],
      { stdio: ['ignore', 'pipe', 'inherit'] });
    let text = '';
    p.stdout.on('data', (d) => { text += d; });
    p.on('exit', (c) => (c === 0 ? resolve(text) : reject(new Error(`load client exited ${c}`))));
  });
  const [delivered, p50, p99, clientCpu] = out.trim().split(/\s+/).map(Number);
  return { rate: delivered / SECONDS, p50, p99, clientCores: clientCpu / SECONDS };
}

async function idle(url) {
  const sockets = [];
  for (let i = 0; i < IDLE; i += 500) {
    const batch = [];
    for (let j = i; j < Math.min(IDLE, i + 500); j++) {
      batch.push(new Promise((resolve, reject) => {
        const ws = new WebSocket(url, { perMessageDeflate: false });
        ws.on('open', () => ws.send(JSON.stringify({ t: 'join', room: `idle-${Math.floor(j / 16)}` })));
        ws.on('message', () => resolve(ws));
        ws.on('error', reject);
      }));
    }
    sockets.push(...(await Promise.all(batch)));
  }
  await new Promise((r) => setTimeout(r, 1000));
  return sockets;
}

function steadyClient(port, tag) {
  const bin = path.join(BUILD, 'bench/relay/relay-bench-steady');
  const p = spawn(bin, ['127.0.0.1', String(port), String(STEADY.rooms), String(STEADY.perRoom), String(STEADY.seconds),
    String(STEADY.rate), tag], { stdio: ['pipe', 'pipe', 'inherit'] });
  let text = '';
  const ready = new Promise((resolve, reject) => {
    p.stdout.on('data', (d) => { text += d; if (text.startsWith('ready\n')) resolve(); });
    p.on('exit', (c) => reject(new Error(`steady client exited ${c}`)));
  });
  const done = new Promise((resolve, reject) => p.on('exit', (c) => (c === 0 ? resolve(text.slice(6)) : reject(new Error(`steady client exited ${c}`)))));
  return { ready, done, go: () => p.stdin.end('go\n') };
}

// CPU the relay spends per delivered frame at the steady load, and the latency members see.
async function steady(name, cmd, args) {
  const relay = await start(cmd, args);
  const port = new URL(relay.url).port;
  const clients = Array.from({ length: STEADY.clients }, (_, i) => steadyClient(port, `steady-${i}`));
  await Promise.all(clients.map((c) => c.ready));
  const threads = threadCount(relay.proc.pid);
  const before = cpuSeconds(relay.proc.pid);
  for (const c of clients) c.go();
  const outs = await Promise.all(clients.map((c) => c.done));
  const cpu = cpuSeconds(relay.proc.pid) - before;
  await stop(relay.proc);
  let delivered = 0, expected = 0;
  const samples = [];
  for (const out of outs) {
    const [counts, lat] = out.split('\n');
    const [d, e] = counts.split(' ').map(Number);
    delivered += d;
    expected += e;
    for (const v of lat.trim().split(' ')) if (v) samples.push(Number(v));
  }
  samples.sort((a, b) => a - b);
  const p99 = samples.length ? samples[Math.min(samples.length - 1, Math.floor(0.99 * samples.length))] : NaN;
  return { name, threads, usPerFrame: (cpu * 1e6) / delivered, p99, rate: delivered / STEADY.seconds, lost: expected - delivered };
}

const median = (xs) => { const s = [...xs].sort((a, b) => a - b); return s[Math.floor(s.length / 2)]; };

async function measure(name, cmd, args) {
  const relay = await start(cmd, args);
  const before = cpuSeconds(relay.proc.pid);
  const t = await throughput(relay.url);
  t.relayCores = (cpuSeconds(relay.proc.pid) - before) / SECONDS;  // includes the client's connecting
  const peak = memory(relay.proc.pid, 'VmHWM:');
  relay.proc.kill();
  const fresh = await start(cmd, args);
  const base = memory(fresh.proc.pid, 'VmRSS:');
  const sockets = await idle(fresh.url);
  const idleRss = memory(fresh.proc.pid, 'VmRSS:');
  for (const s of sockets) s.terminate();
  fresh.proc.kill();
  return { name, ...t, peak, idleRss, base };
}

const OURS = path.join(BUILD, 'relay/vesk-relay');
const OURS_ARGS = ['--listen', '127.0.0.1:0', '--web', path.join(root, 'web')];
const REF_ARGS = [path.join(here, 'reference.mjs'), '0'];

console.log(`load average before: ${loadAverage()}`);
// The three relays take turns, round after round, so that a change in the machine's load falls on all.
const relays = [
  ['vesk-relay --threads 1', OURS, [...OURS_ARGS, '--threads', '1']],
  ['vesk-relay default', OURS, OURS_ARGS],
  ['reference (node ws)', process.execPath, REF_ARGS],
];
const rounds = relays.map(() => []);
for (let r = 0; r < ROUNDS; r++) {
  for (const [i, [name, cmd, args]] of relays.entries()) rounds[i].push(await steady(name, cmd, args));
}
const summary = rounds.map((rs) => ({
  name: rs[0].name, threads: rs[0].threads, usPerFrame: median(rs.map((x) => x.usPerFrame)),
  p99: median(rs.map((x) => x.p99)), rate: median(rs.map((x) => x.rate)), lost: Math.max(...rs.map((x) => x.lost)),
  each: rs.map((x) => x.usPerFrame.toFixed(1)).join(' '),
}));
const S = STEADY;
console.log(`steady load: ${S.clients} client processes x ${S.rooms} rooms x ${S.perRoom} members, ~1 KB frames, ${S.rate} a second per member, open loop, ${S.seconds} s; median of ${ROUNDS} rounds`);
console.log(`${'relay'.padEnd(24)} ${'threads'.padStart(7)}  ${'CPU us/delivered frame'.padStart(22)}  ${'p99'.padStart(9)}  ${'delivered/s'.padStart(11)}  rounds (us/frame)`);
for (const s of summary) {
  console.log(`${s.name.padEnd(24)} ${String(s.threads).padStart(7)}  ${s.usPerFrame.toFixed(1).padStart(22)}  ${(s.p99.toFixed(1) + ' ms').padStart(9)}  ${Math.round(s.rate).toString().padStart(11)}  ${s.each}${s.lost ? `  (lost ${s.lost})` : ''}`);
}
const [one, def, refSteady] = summary;
console.log(`ratio: default / --threads 1 = ${(def.usPerFrame / one.usPerFrame).toFixed(2)}x, default / reference = ${(def.usPerFrame / refSteady.usPerFrame).toFixed(2)}x the CPU per frame`);
if (cli.values['steady-only']) {
  console.log(`load average after: ${loadAverage()}`);
  process.exit(0);
}

const ours = await measure('vesk-relay', OURS, OURS_ARGS);
const ref = await measure('reference (node ws)', process.execPath, REF_ARGS);

const fmt = (r) => `${r.name.padEnd(20)} ${Math.round(r.rate).toString().padStart(9)} msg/s   p50 ${r.p50.toFixed(1).padStart(7)} ms   p99 ${r.p99.toFixed(1).padStart(7)} ms   peak ${r.peak.toFixed(0).padStart(5)} MB   ${IDLE} idle: ${r.idleRss.toFixed(0)} MB   cpu: relay ${r.relayCores.toFixed(2)}, client ${r.clientCores.toFixed(2)} cores`;
console.log(`saturation: ${ROOMS} rooms x ${PER_ROOM} members, ~1 KB frames, ${WINDOW} in flight per member, ${SECONDS} s, ${WORKERS} load client threads`);
console.log(fmt(ours));
console.log(fmt(ref));
console.log(`ratio: ${(ours.rate / ref.rate).toFixed(2)}x the messages per second, p99 ${(ours.p99 / ref.p99).toFixed(2)}x, idle memory ${(ours.idleRss / ref.idleRss).toFixed(2)}x`);
// A load client near all of its threads' time sets the pace itself: that relay's figure is then a floor.
for (const r of [ours, ref]) {
  if (r.clientCores > 0.9 * WORKERS) console.log(`note: the load client was busy on every thread against ${r.name}; its figure is a lower bound`);
}
console.log(`load average after: ${loadAverage()}`);
