// Relay throughput, latency and memory: ours beside the reference relay, in one run.
// Run: scripts/isolated node bench/relay/run.mjs [rooms] [seconds]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import os from 'node:os';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const BUILD = process.env.VESK_BUILD_DIR || path.join(root, 'build');
const ROOMS = Number(process.argv[2] || 8);
const SECONDS = Number(process.argv[3] || 8);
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

const ours = await measure('vesk-relay', path.join(BUILD, 'relay/vesk-relay'),
  ['--listen', '127.0.0.1:0', '--web', path.join(root, 'web')]);
const ref = await measure('reference (node ws)', process.execPath, [path.join(here, 'reference.mjs'), '0']);

const fmt = (r) => `${r.name.padEnd(20)} ${Math.round(r.rate).toString().padStart(9)} msg/s   p50 ${r.p50.toFixed(1).padStart(7)} ms   p99 ${r.p99.toFixed(1).padStart(7)} ms   peak ${r.peak.toFixed(0).padStart(5)} MB   ${IDLE} idle: ${r.idleRss.toFixed(0)} MB   cpu: relay ${r.relayCores.toFixed(2)}, client ${r.clientCores.toFixed(2)} cores`;
console.log(`${ROOMS} rooms x ${PER_ROOM} members, ~1 KB frames, ${WINDOW} in flight per member, ${SECONDS} s, ${WORKERS} load client threads`);
console.log(fmt(ours));
console.log(fmt(ref));
console.log(`ratio: ${(ours.rate / ref.rate).toFixed(2)}x the messages per second, p99 ${(ours.p99 / ref.p99).toFixed(2)}x, idle memory ${(ours.idleRss / ref.idleRss).toFixed(2)}x`);
// A load client near all of its threads' time sets the pace itself: that relay's figure is then a floor.
for (const r of [ours, ref]) {
  if (r.clientCores > 0.9 * WORKERS) console.log(`note: the load client was busy on every thread against ${r.name}; its figure is a lower bound`);
}
