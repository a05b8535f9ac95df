// The busy room's traffic: what the bench's members send, and when. The same seed gives both runs the
// same messages, reactions, edits and deletions in the same order.
import { randomUUID } from 'node:crypto';

// A second, the whole room together.
export const RATES = { zove: 30, react: 20, edit: 2, del: 1 };
// As the page itself does: one typing notice per member at most every 3 s, just before a message.
const TYPING_GAP = 3000;
const QUICK = ['👍', '❤️', '😂', '😮', '😢', '🔥', '🎉', '👀'];
// Edits, deletions and reactions go to messages this far back among the live ones: recent enough to
// be on the page in either run. Deletions skip the newest few, as a person deletes what was read.
const TARGETS = 40;
const FRESH = 10;
const REPLY_SHARE = 0.1;

const WORDS = ('the a we so it now then just maybe really think build ship merge test page relay call room '
  + 'chat log fix bug works again later today lunch coffee review branch deploy ok sure yes no why how '
  + 'nice great thanks looks good wait one sec brb back done').split(' ');

// Small fast generator (mulberry32): the same stream on every run.
function random(seed) {
  let a = seed >>> 0;
  return () => {
    a = (a + 0x6d2b79f5) >>> 0;
    let t = a;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

// Mostly plain lines of different lengths, some with mark-up, a link, a mention or only emoji.
function texter(rand) {
  const pick = (xs) => xs[Math.floor(rand() * xs.length)];
  const words = (n) => Array.from({ length: n }, () => pick(WORDS)).join(' ');
  return (seq) => {
    const r = rand();
    if (r < 0.05) return pick(QUICK);
    if (r < 0.1) return `${words(3)} **${words(2)}** and \`${words(1)}\``;
    if (r < 0.14) return `see https://example.org/${pick(WORDS)}/${seq} ${words(4)}`;
    if (r < 0.16) return `@Bench ${words(5)}`;
    if (r < 0.2) return `${words(8)}\n${words(6)}`;
    return `${words(2 + Math.floor(rand() * 18))} ${seq}`;
  };
}

/**
 * The traffic of one run. `hold` is how many of the members' messages stay in the room: past it, the
 * author of the oldest deletes it, so every message is deleted in the end.
 * `sent` maps each message id to its record: seq, phase, sentAt (when its frame left), relayedAt
 * (when it reached another member), deletedAt (when its deletion left).
 */
export function createLoad(members, { hold, seed = 29 }) {
  const rand = random(seed);
  const text = texter(rand);
  const sent = new Map();
  const counts = { zove: 0, react: 0, edit: 0, del: 0, hold: 0, typing: 0 };
  const live = []; // the members' messages not yet deleted, oldest first
  let seq = 0;
  const reacted = new Set();
  const typedAt = members.map(() => -Infinity);
  const index = (lo, hi) => lo + Math.floor(rand() * (hi - lo));
  const pick = (lo, hi) => live[index(lo, hi)];

  function remove(i, kind) {
    const [entry] = live.splice(i, 1);
    counts[kind] += 1;
    members[entry.by].send({ k: 'del', id: entry.id }, {
      onSent: (at) => { sent.get(entry.id).deletedAt = at; },
    });
  }

  function zove(phase) {
    const by = seq % members.length;
    const m = members[by];
    seq += 1;
    const now = performance.now();
    if (phase === 'load' && now - typedAt[by] > TYPING_GAP) {
      typedAt[by] = now;
      counts.typing += 1;
      m.send({ k: 'typing' });
    }
    const entry = { id: randomUUID(), by, text: text(seq) };
    const payload = { k: 'zove', id: entry.id, text: entry.text, name: m.name };
    if (live.length && rand() < REPLY_SHARE) {
      const q = pick(Math.max(0, live.length - TARGETS), live.length);
      payload.re = { id: q.id, name: members[q.by].name, text: q.text.replace(/\s+/g, ' ').slice(0, 140) };
    }
    const rec = { seq, phase, sentAt: 0, relayedAt: 0, deletedAt: 0 };
    sent.set(entry.id, rec);
    counts.zove += phase === 'load' ? 1 : 0;
    m.send(payload, {
      onSent: (at, d) => {
        rec.sentAt = at;
        // Another member tells when the relay delivered it there.
        members[(by + 1) % members.length].arrivals.set(d, rec);
      },
    });
    live.push(entry);
    while (live.length > hold) remove(0, 'hold');
  }

  function react() {
    if (!live.length) return;
    const target = pick(Math.max(0, live.length - TARGETS), live.length);
    const by = Math.floor(rand() * members.length);
    const e = QUICK[Math.floor(rand() * QUICK.length)];
    const key = `${by} ${target.id} ${e}`;
    const on = !reacted.has(key);
    if (on) reacted.add(key);
    else reacted.delete(key);
    counts.react += 1;
    members[by].send({ k: 'react', id: target.id, e, on });
  }

  function edit() {
    if (!live.length) return;
    const target = pick(Math.max(0, live.length - TARGETS), live.length);
    target.text = `${target.text} (edited ${counts.edit + 1})`;
    counts.edit += 1;
    members[target.by].send({ k: 'edit', id: target.id, text: target.text });
  }

  function del() {
    if (live.length <= FRESH) return;
    remove(index(Math.max(0, live.length - TARGETS), live.length - FRESH), 'del');
  }

  return { sent, counts, zove, react, edit, del, liveCount: () => live.length };
}

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/**
 * Fires each kind of `rates` evenly over `seconds` (catching up after a late timer, so the rates
 * hold on a busy machine); `every` is called about once a second with the seconds gone.
 */
export async function drive(fire, rates, seconds, every = () => {}) {
  const t0 = performance.now();
  const fired = Object.fromEntries(Object.keys(rates).map((k) => [k, 0]));
  let tick = 0;
  for (;;) {
    const elapsed = (performance.now() - t0) / 1000;
    const gone = Math.min(elapsed, seconds);
    for (const [k, rate] of Object.entries(rates)) {
      while ((fired[k] + 0.5) / rate <= gone) {
        fire[k]();
        fired[k] += 1;
      }
    }
    if (elapsed >= seconds) break;
    while (gone >= tick + 1) every((tick += 1));
    await sleep(4);
  }
}
