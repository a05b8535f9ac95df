// Relay throughput, latency and memory: ours beside the reference relay, in one run.
// Run: scripts/isolated node bench/relay/run.mjs [rooms] [seconds]
import { spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { Worker } from 'node:worker_threads';
import { fileURLToPath } from 'node:url';
import path from 'node:path';
import os from 'node:os';
import WebSocket from 'ws';

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, '../..');
const ROOMS = Number(process.argv[2] || 8);
const SECONDS = Number(process.argv[3] || 8);
const PER_ROOM = 16;
const IDLE = 10_000;
const WORKERS = Math.max(1, Math.min(4, os.cpus().length - 4));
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

const memory = (pid, key) => Number(/(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8').split('\n').find((l) => l.startsWith(key)))[1]) / 1024;

async function throughput(url) {
  const per = Math.ceil(ROOMS / WORKERS);
  const workers = [];
  for (let w = 0, first = 0; first < ROOMS; w++, first += per) {
    const worker = new Worker(path.join(here, 'load.mjs'), {
      workerData: { url, rooms: Math.min(per, ROOMS - first), perRoom: PER_ROOM, seconds: SECONDS, frameBytes: 1000, firstRoom: first, window: WINDOW },
    });
    workers.push(worker);
  }
  await Promise.all(workers.map((w) => new Promise((r) => w.once('message', r))));
  const results = workers.map((w) => new Promise((r) => w.on('message', (m) => { if (!m.ready) r(m); })));
  for (const w of workers) w.postMessage('go');
  const all = await Promise.all(results);
  await Promise.all(workers.map((w) => w.terminate()));
  const samples = all.flatMap((r) => r.samples).sort((a, b) => a - b);
  const q = (p) => samples[Math.min(samples.length - 1, Math.floor(p * samples.length))] ?? NaN;
  return { rate: all.reduce((s, r) => s + r.delivered, 0) / SECONDS, p50: q(0.5), p99: q(0.99) };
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
  const t = await throughput(relay.url);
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

const ours = await measure('vesk-relay', path.join(process.env.VESK_BUILD_DIR || path.join(root, 'build'), 'relay/vesk-relay'),
  ['--listen', '127.0.0.1:0', '--web', path.join(root, 'web')]);
const ref = await measure('reference (node ws)', process.execPath, [path.join(here, 'reference.mjs'), '0']);

const fmt = (r) => `${r.name.padEnd(20)} ${Math.round(r.rate).toString().padStart(9)} msg/s   p50 ${r.p50.toFixed(1).padStart(7)} ms   p99 ${r.p99.toFixed(1).padStart(7)} ms   peak ${r.peak.toFixed(0).padStart(5)} MB   ${IDLE} idle: ${r.idleRss.toFixed(0)} MB`;
console.log(`${ROOMS} rooms x ${PER_ROOM} members, ~1 KB frames, ${WINDOW} in flight per member, ${SECONDS} s, ${WORKERS} load workers`);
console.log(fmt(ours));
console.log(fmt(ref));
console.log(`ratio: ${(ours.rate / ref.rate).toFixed(2)}x the messages per second, p99 ${(ours.p99 / ref.p99).toFixed(2)}x, idle memory ${(ours.idleRss / ref.idleRss).toFixed(2)}x`);
