// One load worker: its share of the rooms. Every member keeps a few frames of ~1 KB in flight and sends
// the next one as soon as the relay has delivered an earlier one to the whole room (a closed loop, so the
// relay, not a pile of queued frames, sets the pace).
import { parentPort, workerData } from 'node:worker_threads';
import WebSocket from 'ws';

const { url, rooms, perRoom, seconds, frameBytes, firstRoom, window } = workerData;
const now = () => performance.timeOrigin + performance.now();
const pad = 'x'.repeat(frameBytes);
let delivered = 0;
let sending = false;
let end = 0;
const samples = [];
const members = [];

function send(m) {
  m.sent++;
  m.ws.send(`{"t":"msg","d":"${m.index}:${now().toFixed(3)}|${pad}"}`);
}

function connect(room, index) {
  return new Promise((resolve, reject) => {
    const ws = new WebSocket(url, { perMessageDeflate: false });
    const m = { ws, index, sent: 0, reached: 0 };
    ws.on('open', () => ws.send(JSON.stringify({ t: 'join', room })));
    ws.on('error', reject);
    ws.on('message', (data) => {
      const text = data.toString();
      if (text.includes('"welcome"')) return resolve(m);
      if (!sending) return;
      const at = text.indexOf('"d":"');
      if (at < 0) return;
      const colon = text.indexOf(':', at + 5);
      const sender = members[Number(text.slice(at + 5, colon))];
      delivered++;
      if ((delivered & 31) === 0) samples.push(now() - Number(text.slice(colon + 1, text.indexOf('|', colon))));
      sender.reached++;
      if (now() < end && sender.sent - sender.reached / (perRoom - 1) < window) send(sender);
    });
  });
}

for (let r = 0; r < rooms; r++) {
  for (let i = 0; i < perRoom; i++) members.push(await connect(`bench-room-${firstRoom + r}`, members.length));
}
parentPort.postMessage({ ready: true });
await new Promise((resolve) => parentPort.once('message', resolve));

sending = true;
end = now() + seconds * 1000;
for (const m of members) for (let i = 0; i < window; i++) send(m);
await new Promise((resolve) => setTimeout(resolve, seconds * 1000 + 300));
sending = false;
for (const m of members) m.ws.terminate();
parentPort.postMessage({ delivered, samples });
