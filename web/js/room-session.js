// The live state of one open room, without its elements: the channel, the call and the recorder, the
// members from presence, profiles, the shared name, history for newcomers, typing, the title, and the
// handlers of every payload. The view draws it; `life` ends with the room, and nothing here acts after.
import { Signal } from './signal.js';
import { Voice } from './voice.js';
import { Recorder } from './recorder.js';
import { HISTORY } from './zove.js';
import { play } from './sounds.js';
import { wsUrl } from './endpoint.js';
import { settings, rememberRoom, renameRoom, refOf, storedVolume } from './settings.js';
import { myLook, myProfileVersion, readProfile, profilePayload, cleanText } from './profile.js';
import { roomName, roomHue } from './crypto.js';
import { hueOf, prettyCode } from './ui.js';
import {
  MAX_ROOM_NAME, TYPING_GAP, TYPING_MARK, readPresence, mergeMeta, historyPieces, handsOver, roll, titleOf, callChange,
} from './room-rules.js';

// The name this device remembers for the room, which yields to any shared name and is never sent.
function rememberedMeta(ref, derivedName) {
  const saved = (Array.isArray(settings.recentRooms) ? settings.recentRooms : []).find((e) => refOf(e) === ref);
  return saved && typeof saved.name === 'string' && saved.name && saved.name !== derivedName
    ? { name: saved.name, ts: 0 }
    : null;
}

/**
 * The session of the room `ref`. Nothing connects until `signal.connect()`; `attach(ui)` gives it the
 * view's hooks (redraws, the chat and the stage) and starts listening.
 */
export function createSession({ ref, room, iceServers, base, life }) {
  const derivedName = roomName(room.fingerprint);
  const s = {
    ref,
    base,
    derivedName,
    hue: roomHue(room.fingerprint),
    code: prettyCode(ref),
    peers: new Map(),
    profiles: new Map(),
    asked: new Map(),
    meta: rememberedMeta(ref, derivedName),
    unread: 0,
    wasDown: false,
    lastTypingSent: 0,
  };
  let ui = null; // the view's hooks, from attach()

  s.nameNow = () => (s.meta && s.meta.name ? s.meta.name : derivedName);

  rememberRoom(ref, s.nameNow(), base);

  const signal = new Signal(room, wsUrl(base));
  const voice = new Voice(signal, iceServers);
  const recorder = new Recorder();
  Object.assign(s, { signal, voice, recorder });

  s.myId = () => signal.id || '';
  // Only no id at all, or mine: a handed-over entry with an empty sender is somebody else.
  s.isMe = (id) => id == null || id === signal.id;

  s.myVoice = () => ({
    in: !!voice.active,
    muted: !!voice.muted,
    deaf: !!voice.deafened,
    cam: !!voice.camOn,
    screen: !!voice.screenOn,
    rec: !!recorder.active,
    ago: voice.active && voice.joinedAt ? Math.max(0, Date.now() - voice.joinedAt) : 0,
  });

  s.presence = (r = false, to = undefined) => {
    signal.send({
      k: 'presence',
      name: settings.name,
      voice: s.myVoice(),
      st: settings.status,
      pv: myProfileVersion(),
      hue: Math.round(myLook().hue) % 360,
      r: !!r,
    }, to);
  };

  s.hueFor = (id, name) => {
    if (s.isMe(id)) return myLook().hue;
    const prof = s.profiles.get(id);
    if (prof && prof.hue >= 0) return prof.hue;
    const p = s.peers.get(id);
    if (p && p.hue >= 0) return p.hue;
    return hueOf(name || (p && p.name) || '');
  };

  s.lookOf = (id, name) => {
    if (s.isMe(id)) return myLook();
    const prof = s.profiles.get(id);
    return { pic: prof ? prof.pic : '', hue: s.hueFor(id, name) };
  };

  s.updateTitle = () => {
    if (life.aborted) return;
    document.title = titleOf(s.nameNow(), s.unread);
  };

  // Mine is first, then the others by name: the order of both lists, the clock and the stage.
  s.everyone = () => roll({
    id: s.myId(), name: settings.name, voice: s.myVoice(), st: settings.status, self: true,
    since: voice.active ? voice.joinedAt : 0,
  }, s.peers.values());

  // The call's volume for a member follows its display name.
  voice.volumeOf = (id) => {
    const p = s.peers.get(id);
    return p ? storedVolume(p.name) : 1;
  };

  // ---- the chat's hooks

  s.onIncoming = () => {
    if (!document.hidden || life.aborted) return;
    s.unread += 1;
    s.updateTitle();
    play('message');
  };

  s.onTyping = () => {
    const now = Date.now();
    if (now - s.lastTypingSent <= TYPING_GAP) return;
    s.lastTypingSent = now;
    signal.send({ k: 'typing' });
  };

  // ---- the shared name

  function applyMeta(body, p, quiet) {
    const next = mergeMeta(s.meta, body);
    if (!next) return;
    s.meta = next;
    if (!quiet) {
      const who = (p && p.name) || next.by;
      ui.notice(next.name ? `${who} renamed the room to “${next.name}”` : `${who} reset the room name`);
    }
    renameRoom(ref, s.nameNow());
    ui.renderRoomName();
  }

  s.renameTo = (name) => {
    const clean = cleanText(name, MAX_ROOM_NAME);
    // One clock reading for my copy and the one sent, so that every page holds the same time.
    s.meta = { name: clean === derivedName ? '' : clean, ts: Date.now(), by: settings.name };
    signal.send({ k: 'meta', name: s.meta.name, ts: s.meta.ts, by: s.meta.by }, undefined, s.meta.ts);
    ui.notice(clean ? `You renamed the room to “${clean}”` : 'You reset the room name');
    renameRoom(ref, s.nameNow());
    ui.renderRoomName();
  };

  // ---- payloads

  function onPresence(from, body) {
    const prev = s.peers.get(from);
    const p = readPresence(from, body, prev);
    s.peers.set(from, p);
    if (body.r === true) {
      s.presence(false, from);
      ui.notice(`${p.name} joined`);
    } else if (prev && prev.name !== p.name) {
      ui.notice(`${prev.name} is now ${p.name}`);
    }
    const stored = s.profiles.get(from);
    if (p.pv && (!stored || stored.pv !== p.pv) && s.asked.get(from) !== p.pv) {
      s.asked.set(from, p.pv);
      signal.send({ k: 'profq' }, from);
    }
    if (voice.active && prev) {
      if (prev.voice.in !== p.voice.in) play(p.voice.in ? 'join' : 'leave');
      // Said as well as seen in the call list: a member new to the table changed nothing.
      ui.sayInCall(callChange(p.name, prev.voice, p.voice));
    }
    voice.syncPeer(from, p.voice.in);
    ui.renderAll();
  }

  const HANDLERS = {
    presence: (from, body) => onPresence(from, body),
    zove: (from, body, p) => {
      if (p) {
        p.typing = 0;
        ui.renderTyping();
      }
      ui.zove.onZove(from, body, p ? p.name : undefined);
    },
    edit: (from, body) => ui.zove.onEdit(from, body),
    del: (from, body) => ui.zove.onDelete(from, body),
    react: (from, body, p) => ui.zove.onReact(from, body, p ? p.name : undefined),
    typing: (from, body, p) => {
      if (!p) return;
      p.typing = Date.now() + TYPING_MARK;
      ui.renderTyping();
    },
    history: (from, body) => {
      if (body.meta && typeof body.meta === 'object') applyMeta(body.meta, null, true);
      ui.zove.onHistory(body.msgs);
    },
    meta: (from, body, p) => applyMeta(body, p, false),
    profq: (from) => signal.send(profilePayload((p) => signal.fits(p, from)), from),
    prof: (from, body, p) => {
      if (!p) return;
      s.profiles.set(from, readProfile(body));
      ui.renderAll();
      ui.zove.refresh();
    },
    ptr: (from, body, p) => {
      if (!p) return;
      ui.stage.onPointer(from, body, p.name, s.hueFor(from, p.name));
    },
    sdp: (from, body) => voice.handle(from, body),
    ice: (from, body) => voice.handle(from, body),
    vis: (from, body) => voice.handle(from, body),
  };

  function onMessage({ from, body }) {
    if (!body || typeof body !== 'object' || !Object.hasOwn(HANDLERS, body.k)) return;
    HANDLERS[body.k](from, body, s.peers.get(from));
  }

  // ---- the channel

  const CHANNEL = {
    welcome: () => {
      s.peers.clear();
      s.presence(true);
      if (s.wasDown) ui.say('Reconnected');
      s.wasDown = false;
      ui.setReconnecting(false);
      ui.renderAll();
    },
    down: () => {
      if (!s.wasDown && !signal.closed) {
        ui.setReconnecting(true);
        ui.say('Connection lost, reconnecting…');
      }
      s.wasDown = true;
      for (const id of [...voice.links.keys()]) voice.syncPeer(id, false);
      s.peers.clear();
      ui.renderAll();
    },
    error: ({ detail }) => {
      if (detail && detail.code === 'full') ui.say('This room is full (16 people max).', 'bad');
      else ui.say('The server is busy. Try again soon.', 'bad');
    },
    'peer-join': ({ detail }) => {
      const id = detail && detail.id;
      if (typeof id !== 'string' || !handsOver(signal.id, [...s.peers.keys()])) return;
      const pieces = historyPieces(ui.zove.history(), s.meta, HISTORY, (piece) => signal.fits(piece, id));
      for (const piece of pieces) signal.send(piece, id);
    },
    'peer-leave': ({ detail }) => {
      const id = detail && detail.id;
      const p = s.peers.get(id);
      if (!p) return;
      s.peers.delete(id);
      voice.syncPeer(id, false);
      if (p.voice.in && voice.active) play('leave');
      ui.notice(`${p.name} left`);
      ui.renderAll();
    },
    message: ({ detail }) => onMessage(detail),
  };

  s.attach = (hooks) => {
    ui = hooks;
    // Bound to the room's life: nothing the channel reports after the teardown reaches the room.
    for (const [type, fn] of Object.entries(CHANNEL)) signal.addEventListener(type, fn, { signal: life });
    document.addEventListener('visibilitychange', () => {
      if (!document.hidden && s.unread > 0) {
        s.unread = 0;
        s.updateTitle();
      }
      ui.updateWantVideo();
    }, { signal: life });
    // The page goes for good: the room stays drawn, disconnected.
    window.addEventListener('pagehide', () => {
      recorder.stop();
      voice.leave();
      signal.close();
    }, { signal: life });
  };

  return s;
}
