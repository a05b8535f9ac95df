// The room's one WebSocket to the relay. Every payload is sealed with the room key before it leaves and
// opened and checked on arrival; the relay sees only the room id and sealed texts. Two promise chains keep
// order, since sealing and opening are asynchronous: outgoing payloads in call order, incoming frames in
// arrival order.

const OPEN = 1; // WebSocket.OPEN
const SKEW_MS = 900_000; // accepted clock difference, either way
const SEEN_SOFT_CAP = 4_000;
const SEEN_KEEP_MS = 1_800_000;

// Wait before the next attempt: 500 ms doubling per failed attempt, at most 10 s.
function retryDelay(retry) {
  return Math.min(10_000, 500 * 2 ** retry);
}

export class Signal extends EventTarget {
  constructor(room, url) {
    super();
    this.room = room;
    this.url = url;
    this.id = null;
    this.ws = null;
    this.closed = false;
    this.retry = 0;
    this.seen = new Map();
    this.inQ = Promise.resolve();
    this.outQ = Promise.resolve();
  }

  get ready() {
    return this.ws !== null && this.ws.readyState === OPEN && this.id != null;
  }

  connect() {
    const ws = new WebSocket(this.url);
    this.ws = ws;
    this.id = null; // no welcome on this socket yet
    ws.addEventListener('open', () => {
      ws.send(JSON.stringify({ t: 'join', room: this.room.roomId }));
    });
    ws.addEventListener('message', (ev) => {
      const data = ev.data;
      this.inQ = this.inQ.then(() => this.#onFrame(data, ws)).catch(() => {});
    });
    ws.addEventListener('close', () => {
      if (this.ws !== ws) return;
      this.id = null;
      this.#emit('down', null);
      if (this.closed) return;
      const wait = retryDelay(this.retry);
      this.retry += 1;
      setTimeout(() => {
        if (!this.closed) this.connect();
      }, wait);
    });
  }

  close() {
    this.closed = true;
    if (this.ws) this.ws.close();
  }

  send(payload, to) {
    if (!this.ready) return Promise.resolve();
    const ws = this.ws;
    // Channel members overwrite payload members of the same name in place.
    const body = { ...payload, f: this.id, n: globalThis.crypto.randomUUID(), ts: Date.now() };
    this.outQ = this.outQ
      .then(async () => {
        const d = await this.room.seal(body);
        if (this.ws !== ws || ws.readyState !== OPEN) return;
        ws.send(JSON.stringify(to ? { t: 'msg', to, d } : { t: 'msg', d }));
      })
      .catch(() => {});
    return this.outQ;
  }

  async #onFrame(raw, ws) {
    if (typeof raw !== 'string') return;
    let frame;
    try {
      frame = JSON.parse(raw);
    } catch {
      return;
    }
    if (frame === null || typeof frame !== 'object') return;
    switch (frame.t) {
      case 'welcome':
        // A welcome still queued from a replaced socket must not name this connection.
        if (ws !== this.ws) return;
        this.id = frame.id;
        this.retry = 0;
        this.#emit('welcome', { id: frame.id, peers: frame.peers });
        return;
      case 'join':
        this.#emit('peer-join', { id: frame.id });
        return;
      case 'leave':
        this.#emit('peer-leave', { id: frame.id });
        return;
      case 'error':
        this.#emit('error', { code: frame.code });
        return;
      case 'msg':
        await this.#onMsg(frame);
        return;
      default:
    }
  }

  async #onMsg(frame) {
    let body;
    try {
      body = await this.room.open(frame.d);
    } catch {
      return;
    }
    // The sealed sender must be the one the relay reports: nobody speaks in another's name.
    if (!body || typeof body.f !== 'string' || body.f !== frame.from || typeof body.n !== 'string') return;
    if (this.seen.has(body.n)) return;
    const ts = Number(body.ts);
    const now = Date.now();
    if (!(Math.abs(now - ts) <= SKEW_MS)) return;
    this.seen.set(body.n, ts);
    if (this.seen.size > SEEN_SOFT_CAP) {
      // Anything older than this fails the clock check anyway, so its nonce need not be kept.
      const cut = now - SEEN_KEEP_MS;
      for (const [n, t] of this.seen) if (t < cut) this.seen.delete(n);
    }
    this.#emit('message', { from: frame.from, body });
  }

  #emit(type, detail) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }
}
