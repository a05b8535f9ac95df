// The room's one WebSocket to the relay. Every payload is sealed with the room key before it leaves and
// opened and checked on arrival; the relay sees only the room id and sealed texts. Two promise chains keep
// order, since sealing and opening are asynchronous: outgoing payloads in call order, incoming frames in
// arrival order.

const OPEN = 1; // WebSocket.OPEN
/** The clock difference accepted on a payload, either way. */
export const SKEW_MS = 900_000;
const SEEN_SOFT_CAP = 4_000;
const SEEN_KEEP_MS = 1_800_000;
// The relay closes a connection that sends a longer frame (close code 1009).
export const MAX_FRAME = 64 * 1024;
const NONCE_CHARS = 36;
const SEAL_BYTES = 12 + 16; // nonce and tag around the ciphertext

const utf8 = new TextEncoder();

/** The UTF-8 size of a value's JSON text. */
export const jsonBytes = (v) => utf8.encode(JSON.stringify(v)).length;

// The `msg` frame that carries the sealed text `d`, to `to` or (without it) the whole room.
const msgFrame = (d, to) => (to ? { t: 'msg', to, d } : { t: 'msg', d });

// Bytes of that frame for a sealed text of `chars` characters (base64url: one byte each).
const frameAround = (chars, to) => jsonBytes(msgFrame('', to)) + chars;

/** Bytes of the `msg` frame that carries `body` sealed, to `to` or (without it) the whole room. */
export function frameBytes(body, to) {
  return frameAround(Math.ceil(((jsonBytes(body) + SEAL_BYTES) * 4) / 3), to); // unpadded base64url
}

/** Whether `payload`, sent by `from` to `to`, travels in a frame the relay accepts. */
export function fitsFrame(payload, from, to) {
  return frameBytes({ ...payload, f: from, n: 'x'.repeat(NONCE_CHARS), ts: Date.now() }, to) <= MAX_FRAME;
}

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
    let ws;
    try {
      ws = new WebSocket(this.url);
    } catch {
      // An address the platform refuses at once fails like a connection that never opened.
      this.ws = null;
      this.id = null;
      this.inQ = this.inQ.then(() => this.#lost(null));
      return;
    }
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
      // After the frames that came before the close: what is still opening is not lost.
      this.inQ = this.inQ.then(() => this.#lost(ws));
    });
  }

  // The current socket is gone: `down`, then (unless closed) the next attempt after the wait.
  #lost(ws) {
    if (this.ws !== ws) return;
    this.#emit('down', null);
    if (this.closed) return;
    const wait = retryDelay(this.retry);
    this.retry += 1;
    setTimeout(() => {
      if (!this.closed) this.connect();
    }, wait);
  }

  close() {
    this.closed = true;
    if (this.ws) this.ws.close();
  }

  /** Whether `payload` to `to` fits in one frame on this connection. */
  fits(payload, to) {
    return fitsFrame(payload, this.id, to);
  }

  /** `ts` is the clock reading the body carries; a caller that keeps its own copy passes the same one. */
  send(payload, to, ts = Date.now()) {
    if (!this.ready) return Promise.resolve();
    const ws = this.ws;
    // Channel members overwrite payload members of the same name in place.
    const body = { ...payload, f: this.id, n: globalThis.crypto.randomUUID(), ts };
    this.outQ = this.outQ
      .then(async () => {
        const d = await this.room.seal(body);
        if (this.ws !== ws || ws.readyState !== OPEN) return;
        // Measured on the sealed text (plain ASCII), so the body is turned into JSON once, by the seal.
        // A frame over the relay's limit would cost the connection, not just this payload.
        if (frameAround(d.length, to) > MAX_FRAME) {
          console.warn('[signal] payload too big for one frame, dropped:', body.k);
          return;
        }
        ws.send(JSON.stringify(msgFrame(d, to)));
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
    // Whatever a replaced socket still had queued is of a connection that is gone.
    if (ws !== this.ws) return;
    switch (frame.t) {
      case 'welcome':
        // Its socket closed before it was handled: it names no connection, and no reconnection happened.
        if (ws.readyState !== OPEN) return;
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
        await this.#onMsg(frame, ws);
        return;
      default:
    }
  }

  async #onMsg(frame, ws) {
    let body;
    try {
      body = await this.room.open(frame.d);
    } catch {
      return;
    }
    // Replaced while it was opening. A close alone keeps it: its `down` comes after this frame.
    if (ws !== this.ws) return;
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
