// The reference relay: the same protocol in a few lines of Node with the ws package.
import { WebSocketServer } from 'ws';

const port = Number(process.argv[2] || 0);
const rooms = new Map();
let next = 0;
const wss = new WebSocketServer({ port, host: '127.0.0.1', maxPayload: 64 * 1024 });
wss.on('listening', () => console.log(`reference listening on http://127.0.0.1:${wss.address().port}`));
wss.on('connection', (ws) => {
  let room = null;
  const id = String(++next);
  ws.on('message', (data) => {
    let f;
    try { f = JSON.parse(data); } catch { return; }
    if (f.t === 'join' && !room && typeof f.room === 'string') {
      const members = rooms.get(f.room) || new Map();
      if (members.size >= 16) return ws.send(JSON.stringify({ t: 'error', code: 'full' }));
      room = f.room;
      ws.send(JSON.stringify({ t: 'welcome', id, peers: [...members.keys()] }));
      for (const m of members.values()) m.send(JSON.stringify({ t: 'join', id }));
      members.set(id, ws);
      rooms.set(room, members);
    } else if (f.t === 'msg' && room && typeof f.d === 'string') {
      const out = JSON.stringify({ t: 'msg', from: id, d: f.d });
      for (const [pid, m] of rooms.get(room)) if (pid !== id && (!f.to || f.to === pid)) m.send(out);
    }
  });
  ws.on('close', () => {
    if (!room) return;
    const members = rooms.get(room);
    members.delete(id);
    for (const m of members.values()) m.send(JSON.stringify({ t: 'leave', id }));
    if (!members.size) rooms.delete(room);
  });
});
