// A scripted room member for tests: a Node client of the relay that seals and opens like the page does.
//
//   import { joinPeer } from '../../helpers/peer.mjs';
//   const bob = await joinPeer(relay.wsUrl, 'legal winter thank year');   // resolves after the welcome
//   bob.id, bob.peers, bob.room               // peer id, the welcome's peers, the Room (crypto.js)
//   await bob.send({ k: 'presence', name: 'Bob' });                      // to the whole room
//   await bob.send(payload, { to, ts, f, n, room });
//       to: one receiver; ts/f/n: override the channel members (default now, bob.id, a fresh UUID);
//       room: seal with another Room (a frame "from another room"). Resolves with the sealed text.
//   bob.sendRaw(text)                         // any frame as it stands (a Buffer goes as a binary frame)
//   const { from, body } = await bob.next('zove', 5000);   // next opened msg of that kind (any kind: null)
//   const { from, body } = await bob.next((m) => m.body.k === 'sdp' && m.from === id);  // or a predicate
//   await bob.nextFrame('join', 5000)         // next relay frame with that t: {t:'join', id}, leave, error
//   for await (const m of bob) { … }          // opened messages in arrival order (same queue as next);
//                                             // ends when the connection closes
//   bob.received                              // every opened message so far, {from, body}
//   await bob.expectNone('zove', 300)         // fails if such a message arrives within 300 ms
//   await bob.close()
// Messages are not checked the way the page checks them (sender, replay, clock): tests see what arrived.
// Waiting takes the first matching item that no earlier wait took; other items stay queued.
// A room code is stretched once per process (about half a second); a 22-character secret is instant.
import { randomUUID } from 'node:crypto';
import WebSocket from 'ws';
import { openRoom } from '../../web/js/crypto.js';

/**
 * @param {string} wsUrl the relay's WebSocket address (startRelay().wsUrl)
 * @param {string} ref a room code or secret in any accepted spelling
 * @param {{timeoutMs?: number}} [opts]
 */
export async function joinPeer(wsUrl, ref, opts = {}) {
  const room = await openRoom(ref);
  const peer = new Peer(room, wsUrl);
  await peer.ready(opts.timeoutMs ?? 10_000);
  return peer;
}

class Queue {
  constructor() {
    this.items = [];
    this.waiters = [];
    this.ended = false;
  }
  push(item) {
    const i = this.waiters.findIndex((w) => w.match(item));
    if (i >= 0) {
      const [w] = this.waiters.splice(i, 1);
      clearTimeout(w.timer);
      w.resolve(item);
    } else {
      this.items.push(item);
    }
  }
  take(match, timeoutMs, what) {
    const i = this.items.findIndex(match);
    if (i >= 0) return Promise.resolve(this.items.splice(i, 1)[0]);
    if (this.ended) return Promise.reject(new Error(`peer: closed, no ${what}`));
    return new Promise((resolve, reject) => {
      const w = { match, resolve, reject, what };
      if (timeoutMs !== Infinity) {
        w.timer = setTimeout(() => {
          this.waiters.splice(this.waiters.indexOf(w), 1);
          reject(new Error(`peer: no ${what} within ${timeoutMs} ms`));
        }, timeoutMs);
      }
      this.waiters.push(w);
    });
  }
  // The connection closed: nothing more will come.
  end() {
    this.ended = true;
    for (const w of this.waiters.splice(0)) {
      clearTimeout(w.timer);
      w.reject(new Error(`peer: closed, no ${w.what}`));
    }
  }
}

class Peer {
  constructor(room, wsUrl) {
    this.room = room;
    this.id = null;
    this.peers = null;
    this.received = [];
    this.messages = new Queue();
    this.frames = new Queue();
    this.inQ = Promise.resolve();
    this.ws = new WebSocket(wsUrl);
    this.ws.on('open', () => this.ws.send(JSON.stringify({ t: 'join', room: room.roomId })));
    this.ws.on('message', (data, isBinary) => {
      this.inQ = this.inQ.then(() => this.#onFrame(isBinary ? null : data.toString('utf8'))).catch(() => {});
    });
    this.closed = new Promise((resolve) => this.ws.on('close', resolve));
    // Frames still being opened when the socket closes are delivered first.
    this.closed.then(() => this.inQ).then(() => { this.messages.end(); this.frames.end(); });
    this.ws.on('error', () => {});
  }

  async ready(timeoutMs) {
    const gone = this.closed.then(() => { throw new Error('peer: connection closed before the welcome'); });
    const f = await Promise.race([this.frames.take((x) => x.t === 'welcome', timeoutMs, 'welcome'), gone]);
    this.id = f.id;
    this.peers = f.peers;
    return this;
  }

  async #onFrame(text) {
    if (text === null) return;
    let frame;
    try {
      frame = JSON.parse(text);
    } catch {
      return;
    }
    if (!frame || typeof frame !== 'object') return;
    if (frame.t !== 'msg') {
      this.frames.push(frame);
      return;
    }
    let body;
    try {
      body = await this.room.open(frame.d);
    } catch {
      return;
    }
    const m = { from: frame.from, body };
    this.received.push(m);
    this.messages.push(m);
  }

  /** Seals `{...payload, f, n, ts}` and sends it; resolves with the sealed text. */
  async send(payload, opts = {}) {
    const body = {
      ...payload,
      f: 'f' in opts ? opts.f : this.id,
      n: 'n' in opts ? opts.n : randomUUID(),
      ts: 'ts' in opts ? opts.ts : Date.now(),
    };
    const d = await (opts.room || this.room).seal(body);
    this.ws.send(JSON.stringify(opts.to ? { t: 'msg', to: opts.to, d } : { t: 'msg', d }));
    return d;
  }

  sendRaw(frame) {
    this.ws.send(frame, { binary: typeof frame !== 'string' });
  }

  /** The next opened message of kind `kind` (a `k` text, null for any, or a predicate on {from, body}). */
  next(kind = null, timeoutMs = 5_000) {
    const match = typeof kind === 'function' ? kind : (m) => kind == null || m.body?.k === kind;
    return this.messages.take(match, timeoutMs, `message ${kind ?? ''}`.trim());
  }

  /** The next relay frame other than msg whose `t` is `t` (or that a predicate accepts). */
  nextFrame(t, timeoutMs = 5_000) {
    const match = typeof t === 'function' ? t : (f) => f.t === t;
    return this.frames.take(match, timeoutMs, `frame ${t}`);
  }

  /** Resolves when no matching message arrives within `ms`; rejects with the message otherwise. */
  async expectNone(kind = null, ms = 300) {
    try {
      const m = await this.next(kind, ms);
      throw Object.assign(new Error(`peer: unexpected message ${JSON.stringify(m.body)}`), { m });
    } catch (e) {
      if (e.m) throw e;
    }
  }

  async *[Symbol.asyncIterator]() {
    for (;;) {
      try {
        yield await this.next(null, Infinity);
      } catch {
        return;
      }
    }
  }

  close() {
    if (this.ws.readyState === WebSocket.CLOSED) return Promise.resolve();
    this.ws.close();
    return this.closed;
  }
}
