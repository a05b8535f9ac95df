// A room member run in node: one WebSocket to the relay, sealing with the page's own crypto module.
// Payloads leave in call order through one chain, as the page's channel sends them. Of the frames that
// arrive, only those from members that are not ours (the page) are opened: the others' chatter is
// only drained, so that the relay never holds frames back for a slow reader, and its arrival noted
// for the frames in `arrivals` (the same path as to the page, without the page).
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';

/** Milliseconds since 1970 on the clock the page's probe reads too (performance.timeOrigin + now). */
export const wallNow = () => performance.timeOrigin + performance.now();

export class Member {
  /** @param {{roomId: string, seal: Function, open: Function}} room @param {string} wsUrl */
  constructor(room, wsUrl, name, hue) {
    this.room = room;
    this.name = name;
    this.hue = hue;
    this.id = null;
    this.ours = new Set(); // the peer ids of the bench's own members
    this.arrivals = new Map(); // sealed text → record whose `relayedAt` its first arrival sets
    this.outQ = Promise.resolve();
    this.inQ = Promise.resolve();
    this.leaves = []; // peer ids that the relay said left
    this.joins = []; // peer ids that the relay said joined
    this.waiters = [];
    this.ws = new WebSocket(wsUrl);
    this.ws.on('error', () => {});
    this.closed = new Promise((resolve) => this.ws.on('close', resolve));
    this.welcomed = new Promise((resolve, reject) => {
      this.onWelcome = resolve;
      this.closed.then(() => reject(new Error(`${name}: connection closed`)));
    });
    this.ws.on('open', () => this.ws.send(JSON.stringify({ t: 'join', room: room.roomId })));
    this.ws.on('message', (data, binary) => {
      if (!binary) this.#onFrame(data.toString('utf8'));
    });
  }

  #onFrame(text) {
    let frame;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (frame.t === 'welcome') {
      this.id = frame.id;
      this.onWelcome(frame);
    } else if (frame.t === 'leave') this.leaves.push(frame.id);
    else if (frame.t === 'join') this.joins.push(frame.id);
    else if (frame.t === 'msg' && !this.ours.has(frame.from)) this.#open(frame);
    else if (frame.t === 'msg') this.#arrived(frame.d);
  }

  #arrived(d) {
    const rec = this.arrivals.get(d);
    if (!rec) return;
    this.arrivals.delete(d);
    rec.relayedAt = wallNow();
  }

  #open(frame) {
    const at = wallNow();
    this.inQ = this.inQ.then(async () => {
      const body = await this.room.open(frame.d);
      for (const w of [...this.waiters]) {
        if (!w.match(body)) continue;
        this.waiters.splice(this.waiters.indexOf(w), 1);
        clearTimeout(w.timer);
        w.resolve({ from: frame.from, body, at });
      }
    }).catch(() => {});
  }

  /** The next payload from the page that `match` accepts, or null after `ms`. */
  fromPage(match, ms) {
    return new Promise((resolve) => {
      const w = { match, resolve };
      w.timer = setTimeout(() => {
        this.waiters.splice(this.waiters.indexOf(w), 1);
        resolve(null);
      }, ms);
      this.waiters.push(w);
    });
  }

  /**
   * Sends `payload` to the room (or to `to`) with the channel's `f`, `n` and `ts`; `onSent` gets the
   * moment the sealed frame was handed to the socket, and the sealed text.
   */
  send(payload, { to, onSent } = {}) {
    const body = { ...payload, f: this.id, n: randomUUID(), ts: Date.now() };
    this.outQ = this.outQ.then(async () => {
      const d = await this.room.seal(body);
      if (this.ws.readyState !== WebSocket.OPEN) return;
      this.ws.send(JSON.stringify(to ? { t: 'msg', to, d } : { t: 'msg', d }));
      onSent?.(wallNow(), d);
    }).catch(() => {});
    return this.outQ;
  }

  /** My presence, asking every member to answer (so the page takes me into its member table). */
  presence() {
    const voice = { in: false, muted: false, deaf: false, cam: false, screen: false, rec: false, ago: 0 };
    return this.send({ k: 'presence', name: this.name, voice, st: '', pv: '', hue: this.hue, r: true });
  }

  close() {
    if (this.ws.readyState === WebSocket.CLOSED) return Promise.resolve();
    this.ws.close();
    return this.closed;
  }
}
