// The call: one peer connection per pair of members in the call, media peer to peer, session
// descriptions and candidates sealed through the room's channel. Each pair negotiates once; tracks
// switch by replacement on four fixed transceivers, and the member with the smaller id always offers.
import { settings } from './settings.js';
import {
  SCREEN_AUDIO_KBPS, camKbps, screenKbps, clampVolume, cleanIceServers, micConstraints, cameraConstraints,
  screenConstraints, applyCamAdjust, videoCodecOrder, mungeSdp,
} from './media-rules.js';
import { ownLevel } from './own-level.js';

export const ROLES = ['mic', 'cam', 'screen', 'screenAudio'];
export const KINDS = ['audio', 'video', 'video', 'audio'];

const TICK_MS = 250;
const PING_TICKS = 12;
const LOUD = 0.03;
const FRESH_MS = 1000;
const SPEAK_HOLD_MS = 450;
const RESTART_AFTER_DISCONNECT_MS = 4000;
// An offer nobody answers would leave the pair silent for good; after this long the offerer starts over.
export const ANSWER_TIMEOUT_MS = 15000;
// An offer that could not be made was never sent, so nothing answers it; the offerer starts over after
// this. An offer that could not be answered is taken again after as long.
const OFFER_RETRY_MS = 2000;
// Most times a pair starts over before a link of it connects: an engine that always refuses, or a peer
// that takes first offers but never a restart, would otherwise rebuild the link for as long as both stay
// in the call.
const START_OVERS = 3;
// Most candidates that wait on one list: for a connection's remote description, or with an offer not
// answered yet.
const WAITING_ICE = 64;
// What a link's pending operation gives once the link is dropped.
const DROPPED = Symbol('dropped');

export class Voice extends EventTarget {
  // Peers that the room last reported as in the call; only they may open a link to me.
  #inCall = new Set();
  // Per peer, the last offer that came before its presence said it is in the call (it offered from its
  // own microphone prompt), with that session's candidates. It is answered once the presence says so,
  // and forgotten when it says the peer is out.
  #held = new Map();
  // Bumped by join and leave, so that a capture finishing after the call changed is thrown away.
  #epoch = 0;
  #camAsk = 0;
  #screenAsk = 0;
  // Counts the channel's losses: a payload that came before the last one is of links that are gone.
  #channel = 0;
  // Per peer, how often the pair started over since a link of it last connected.
  #startOvers = new Map();

  constructor(signal, iceServers) {
    super();
    this.signal = signal;
    this.iceServers = cleanIceServers(iceServers);
    this.active = false;
    this.muted = false;
    this.deafened = false;
    this.wantVideo = true;
    this.joinedAt = 0;
    this.local = { mic: null, cam: null, screen: null, screenAudio: null };
    this.links = new Map();
    this.volumeOf = () => 1;
    this.levels = new Map();
    this.speaking = new Set();
    this.ping = null;
    this.meter = null;
    this.ticks = 0;
    this.q = Promise.resolve();
    // A new connection means new peer ids all round; what we knew of the old ones is void.
    signal?.addEventListener?.('down', () => {
      this.#inCall.clear();
      this.#held.clear();
      this.#startOvers.clear();
      this.#channel += 1;
    });
  }

  get camOn() {
    return !!this.local.cam;
  }

  get screenOn() {
    return !!this.local.screen;
  }

  #emit(type, detail) {
    this.dispatchEvent(new CustomEvent(type, { detail }));
  }

  #enqueue(step) {
    const run = this.q.then(step).catch((e) => {
      if (e !== DROPPED) console.warn('[voice]', e);
    });
    this.q = run;
    return run;
  }

  #track(i) {
    return this.local[ROLES[i]];
  }

  // ---- my side of the call ----

  async join() {
    if (this.active) return;
    this.active = true;
    this.joinedAt = Date.now();
    const epoch = ++this.#epoch;
    let track = null;
    try {
      track = await this.#getMic();
    } catch {
      this.#emit('warn', { message: 'No microphone access, so you joined listen-only.' });
    }
    if (!this.active || epoch !== this.#epoch) {
      track?.stop();
      return;
    }
    this.#storeMic(track);
    if (!track) this.muted = true;
    this.#replace([0]);
    this.#applyMic();
    this.#startMeter();
    this.#emit('state');
  }

  leave() {
    if (!this.active) return;
    this.active = false;
    this.joinedAt = 0;
    this.#epoch += 1;
    this.#camAsk += 1;
    this.#screenAsk += 1;
    for (const id of [...this.links.keys()]) this.#drop(id);
    this.#held.clear();
    this.#startOvers.clear();
    for (const role of ROLES) {
      this.local[role]?.stop();
      this.local[role] = null;
    }
    this.#stopMeter();
    this.ping = null;
    this.speaking.clear();
    this.#emit('local');
    this.#emit('speaking');
    this.#emit('state');
  }

  #storeMic(track) {
    const old = this.local.mic;
    if (old && old !== track) old.stop();
    this.local.mic = track;
  }

  #applyMic() {
    if (this.local.mic) this.local.mic.enabled = !this.muted && !this.deafened;
  }

  setMuted(muted) {
    const m = !!muted;
    if (!m && this.active && !this.local.mic) {
      this.#emit('warn', { message: 'No microphone available.' });
      return;
    }
    this.muted = m;
    if (!m && this.deafened) this.setDeafened(false);
    this.#applyMic();
    this.#emit('state');
  }

  setDeafened(deafened) {
    this.deafened = !!deafened;
    for (const link of this.links.values()) {
      for (const el of link.audio.values()) el.muted = this.deafened;
    }
    this.#applyMic();
    this.#emit('state');
  }

  async setCamera(on) {
    const want = !!on;
    if (!want) this.#camAsk += 1; // a request still open is void once the camera is switched off
    if (!this.active || want === this.camOn) return;
    if (want) {
      const epoch = this.#epoch;
      const ask = ++this.#camAsk;
      const stream = await navigator.mediaDevices.getUserMedia({ video: cameraConstraints() });
      const track = stream.getVideoTracks()[0] || null;
      for (const t of stream.getTracks()) if (t !== track) t.stop();
      if (!track) throw new DOMException('The camera gave no picture.', 'NotReadableError');
      const stale = () => !this.active || epoch !== this.#epoch || ask !== this.#camAsk || this.local.cam;
      if (stale()) {
        track.stop();
        return;
      }
      track.contentHint = 'motion';
      track.addEventListener('ended', () => {
        if (this.local.cam === track) this.setCamera(false).catch(() => {});
      });
      await applyCamAdjust(track);
      if (stale()) {
        track.stop();
        return;
      }
      this.local.cam = track;
    } else {
      this.local.cam.stop();
      this.local.cam = null;
    }
    const done = this.#replace([1]);
    this.#emit('local');
    this.#emit('state');
    await done;
  }

  async restartCamera() {
    if (!this.camOn) return;
    await this.setCamera(false);
    await this.setCamera(true);
  }

  async setScreen(on) {
    const want = !!on;
    if (!want) this.#screenAsk += 1;
    if (!this.active || want === this.screenOn) return;
    if (want) {
      const epoch = this.#epoch;
      const ask = ++this.#screenAsk;
      const stream = await navigator.mediaDevices.getDisplayMedia(screenConstraints());
      const video = stream.getVideoTracks()[0] || null;
      const audio = stream.getAudioTracks()[0] || null;
      for (const t of stream.getTracks()) if (t !== video && t !== audio) t.stop();
      const stopAll = () => {
        video?.stop();
        audio?.stop();
      };
      if (!video) {
        stopAll();
        throw new DOMException('The capture gave no picture.', 'NotReadableError');
      }
      if (!this.active || epoch !== this.#epoch || ask !== this.#screenAsk || this.local.screen) {
        stopAll();
        return;
      }
      video.contentHint = settings.screenFps >= 24 ? 'motion' : 'detail';
      if (audio) audio.contentHint = 'music';
      video.addEventListener('ended', () => {
        if (this.local.screen === video) this.setScreen(false).catch(() => {});
      });
      this.local.screen = video;
      this.local.screenAudio = audio;
    } else {
      this.local.screen?.stop();
      this.local.screenAudio?.stop();
      this.local.screen = null;
      this.local.screenAudio = null;
    }
    const done = this.#replace([2, 3]);
    this.#emit('local');
    this.#emit('state');
    await done;
  }

  async restartMic() {
    if (!this.active) return;
    const epoch = this.#epoch;
    let track;
    try {
      track = await this.#getMic();
    } catch {
      return;
    }
    if (!this.active || epoch !== this.#epoch) {
      track.stop();
      return;
    }
    this.#storeMic(track);
    this.#applyMic();
    await this.#replace([0]);
  }

  async #getMic() {
    const stream = await navigator.mediaDevices.getUserMedia(micConstraints());
    const track = stream.getAudioTracks()[0] || null;
    for (const t of stream.getTracks()) if (t !== track) t.stop();
    if (!track) throw new DOMException('The microphone gave no sound.', 'NotReadableError');
    track.contentHint = 'speech';
    return track;
  }

  /** Puts the current local tracks of the given roles on every link, then retunes. */
  #replace(indices) {
    const jobs = [];
    for (const link of this.links.values()) {
      for (const i of indices) {
        const t = link.tx[i];
        if (!t) continue;
        jobs.push(
          Promise.resolve()
            .then(() => t.sender.replaceTrack(this.#track(i)))
            .catch((e) => console.warn('[voice] replaceTrack', e)),
        );
      }
    }
    return Promise.all(jobs).then(() => this.#retune());
  }

  setSpeaker(deviceId) {
    const id = typeof deviceId === 'string' ? deviceId : '';
    for (const link of this.links.values()) {
      for (const el of link.audio.values()) routeTo(el, id);
    }
  }

  setVolume(id, volume) {
    const el = this.links.get(id)?.audio.get('mic');
    if (el) el.volume = clampVolume(volume);
  }

  setWantVideo(want) {
    const w = !!want;
    if (w === this.wantVideo) return;
    this.wantVideo = w;
    for (const link of this.links.values()) {
      if (link.ready) this.signal.send({ k: 'vis', v: w }, link.id);
    }
  }

  retune() {
    this.#retune();
  }

  #retune() {
    let last = this.q;
    for (const link of this.links.values()) last = this.#enqueue(() => this.#tune(link));
    return last;
  }

  remoteStream(id, role) {
    return this.links.get(id)?.streams.get(role) ?? null;
  }

  connectionState(id) {
    return this.links.get(id)?.pc.connectionState ?? null;
  }

  // ---- links ----

  syncPeer(id, inVoice) {
    if (typeof id !== 'string' || !id) return;
    if (inVoice) this.#inCall.add(id);
    else this.#inCall.delete(id);
    if (!this.active || !inVoice) {
      this.#held.delete(id);
      this.#startOvers.delete(id);
      if (this.links.has(id)) this.#drop(id);
      return;
    }
    if (this.#held.has(id)) this.#enqueue(() => this.#answerHeld(id));
    else if (!this.links.has(id) && this.#offersTo(id)) this.#enqueue(() => this.#call(id));
  }

  // Answers the held offer with its candidates, now that its sender is in the call. Taken from the
  // map only when its turn on the chain comes, so an offer handled before it has replaced it by then.
  async #answerHeld(id) {
    const held = this.#held.get(id);
    if (!held || !this.#canReply()) return;
    this.#held.delete(id);
    await this.#takeOffer(id, held.sid, held.sdp, held.ice);
  }

  #offersTo(id) {
    const me = this.signal?.id;
    return typeof me === 'string' && me < id;
  }

  handle(from, body) {
    const channel = this.#channel;
    this.#enqueue(() => (this.#canReply(channel) ? this.#handle(from, body) : undefined));
  }

  // Negotiating is for a channel that can carry the reply: one closing or already lost since the payload
  // came would take the reply nowhere, and every link is made anew after it reconnects.
  #canReply(channel = this.#channel) {
    return channel === this.#channel && this.signal?.ready === true;
  }

  /**
   * Waits for an operation of the link's connection, or ends the step once the link is dropped: a
   * connection closed in the middle of a description step never settles it, and the chain would stall.
   */
  #await(link, op) {
    return Promise.race([op, link.gone]).then((out) => {
      if (out === DROPPED) throw DROPPED;
      return out;
    });
  }

  #newLink(id, sid, offerer) {
    const config = { iceServers: this.iceServers, bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' };
    let pc;
    try {
      pc = new RTCPeerConnection(config);
    } catch (e) {
      console.warn('[voice] ICE servers refused, calling without them', e);
      pc = new RTCPeerConnection({ ...config, iceServers: [] });
    }
    // Settles every operation still waiting on the connection when the link is dropped.
    let end;
    const gone = new Promise((resolve) => {
      end = () => resolve(DROPPED);
    });
    const link = {
      id,
      sid,
      pc,
      offerer,
      tx: [],
      streams: new Map(),
      audio: new Map(),
      pendingIce: [],
      // On the answering side, the offer while it is not answered yet, kept with its candidates.
      offer: null,
      wantsOurVideo: true,
      ready: false,
      restart: null,
      // The start-over planned for the link, while what it waits for has not come.
      startOver: null,
      gone,
      end,
    };
    pc.onicecandidate = (e) => {
      if (!e.candidate || !e.candidate.candidate || this.links.get(id) !== link) return;
      this.signal.send({ k: 'ice', sid, c: e.candidate.toJSON() }, id);
    };
    pc.ontrack = (e) => this.#onTrack(link, e);
    pc.onconnectionstatechange = () => this.#onConnState(link);
    this.links.set(id, link);
    return link;
  }

  #current(link) {
    return this.links.get(link.id) === link;
  }

  async #call(id) {
    if (!this.active || !this.#canReply() || this.links.has(id) || !this.#inCall.has(id) || !this.#offersTo(id)) return;
    const link = this.#newLink(id, crypto.randomUUID(), true);
    link.tx = KINDS.map((kind) => link.pc.addTransceiver(kind, { direction: 'sendrecv' }));
    this.#preferCodecs(link);
    await this.#attachLocal(link);
    await this.#offer(link, false);
  }

  async #attachLocal(link) {
    for (let i = 0; i < link.tx.length; i++) {
      try {
        await link.tx[i].sender.replaceTrack(this.#track(i));
      } catch (e) {
        console.warn('[voice] replaceTrack', e);
      }
    }
  }

  async #offer(link, iceRestart) {
    if (!this.#current(link) || link.pc.signalingState !== 'stable') return;
    try {
      const offer = await this.#await(link, link.pc.createOffer(iceRestart ? { iceRestart: true } : {}));
      if (!this.#current(link) || link.pc.signalingState !== 'stable') return;
      await this.#await(link, link.pc.setLocalDescription({ type: 'offer', sdp: mungeSdp(offer.sdp) }));
    } catch (e) {
      if (e === DROPPED) throw e;
      // Nothing went out, so nothing will answer: unless the pair is connected, it starts over.
      console.warn('[voice] no offer made', link.id, e);
      this.#startOverAfter(link, OFFER_RETRY_MS, () => link.pc.connectionState !== 'connected');
      return;
    }
    this.signal.send({ k: 'sdp', sid: link.sid, d: { type: 'offer', sdp: link.pc.localDescription.sdp } }, link.id);
    // A peer that refuses a restart keeps its link and says nothing: while the connection works the
    // link stays, and the wait goes on, as the offer left open keeps any later restart from going out.
    this.#startOverAfter(link, ANSWER_TIMEOUT_MS, () => link.pc.signalingState === 'have-local-offer',
      () => link.pc.connectionState === 'connected');
  }

  /**
   * After `ms`, if the plan still stands and `due()` holds then, drops the link and starts the pair
   * over: the offering side calls with a new session, the answering side takes the link's offer again.
   * While `hold()` holds then, it waits as long again instead. Past the pair's last try the link stays
   * as it is.
   */
  #startOverAfter(link, ms, due, hold = () => false) {
    this.#cancelStartOver(link);
    if ((this.#startOvers.get(link.id) ?? 0) >= START_OVERS) {
      console.warn('[voice] no more tries', link.id);
      return;
    }
    const plan = { ms, due, hold, timer: null };
    plan.timer = setTimeout(() => this.#enqueue(() => this.#startOver(link, plan)), ms);
    link.startOver = plan;
  }

  // What the link's start-over waited for has come: it is called off.
  #cancelStartOver(link) {
    clearTimeout(link.startOver?.timer);
    link.startOver = null;
  }

  // Runs on the chain, so an answer taken or made before it has called the plan off by then.
  #startOver(link, plan) {
    if (!this.#current(link) || link.startOver !== plan || !plan.due()) return undefined;
    if (plan.hold()) {
      this.#startOverAfter(link, plan.ms, plan.due, plan.hold);
      return undefined;
    }
    link.startOver = null;
    this.#startOvers.set(link.id, (this.#startOvers.get(link.id) ?? 0) + 1);
    console.warn(link.offerer ? '[voice] calling again' : '[voice] answering again', link.id);
    this.#drop(link.id);
    if (!this.active || !this.#inCall.has(link.id)) return undefined;
    if (link.offerer) return this.#call(link.id);
    this.#held.set(link.id, link.offer);
    return this.#answerHeld(link.id);
  }

  #preferCodecs(link) {
    const order = videoCodecOrder();
    if (!order) return;
    for (const i of [1, 2]) {
      try {
        link.tx[i]?.setCodecPreferences?.(order);
      } catch {
        // the engine keeps its own order for this transceiver
      }
    }
  }

  async #flushIce(link) {
    const waiting = link.pendingIce;
    link.pendingIce = [];
    for (const c of waiting) {
      try {
        await this.#await(link, link.pc.addIceCandidate(c));
      } catch (e) {
        if (e === DROPPED) throw e;
        // a candidate the connection cannot use is of no further interest
      }
    }
  }

  #ready(link) {
    if (!link.ready) {
      link.ready = true;
      if (!this.wantVideo) this.signal.send({ k: 'vis', v: false }, link.id);
    }
    this.#enqueue(() => this.#tune(link));
  }

  #drop(id) {
    const link = this.links.get(id);
    if (!link) return;
    this.links.delete(id);
    clearTimeout(link.restart);
    link.restart = null;
    this.#cancelStartOver(link);
    link.end();
    for (const el of link.audio.values()) {
      el.pause();
      el.srcObject = null;
    }
    try {
      link.pc.close();
    } catch {
      // already closed
    }
    this.levels.delete(id);
    if (this.speaking.delete(id)) this.#emit('speaking');
    this.#emit('remote', { id });
  }

  // ---- received payloads ----

  async #handle(from, body) {
    if (!body || typeof body !== 'object' || typeof from !== 'string') return;
    if (body.k === 'vis') {
      const link = this.links.get(from);
      if (!link) return;
      link.wantsOurVideo = body.v === true;
      await this.#tune(link);
      return;
    }
    if (!this.active) return;
    if (body.k === 'ice') {
      if (body.c && typeof body.c === 'object') await this.#takeIce(from, body.sid, body.c);
      return;
    }
    if (body.k !== 'sdp') return;
    const d = body.d;
    if (!d || typeof d !== 'object' || typeof d.sdp !== 'string' || typeof body.sid !== 'string' || !body.sid) return;
    if (d.type === 'offer') await this.#takeOffer(from, body.sid, d.sdp);
    else if (d.type === 'answer') await this.#takeAnswer(from, body.sid, d.sdp);
  }

  // Every candidate comes in here. One of an offer not answered yet is kept with it; one of the link's
  // session is added to its connection, or waits until the connection has a remote description.
  async #takeIce(from, sid, c) {
    const link = this.links.get(from);
    for (const offer of [link?.offer, this.#held.get(from)]) if (offer?.sid === sid) keep(offer.ice, c);
    if (!link || sid !== link.sid) return;
    if (!link.pc.remoteDescription) {
      keep(link.pendingIce, c);
      return;
    }
    try {
      await this.#await(link, link.pc.addIceCandidate(c));
    } catch {
      // ignored: the connection rejected the candidate, or the link is gone
    }
  }

  /** An offer of session `sid`, with the candidates already known for it. */
  async #takeOffer(from, sid, sdp, ice = []) {
    const me = this.signal?.id;
    if (typeof me !== 'string' || me < from) return; // I offer for this pair
    const offer = { sid, sdp, ice: ice.slice(0, WAITING_ICE) };
    if (!this.#inCall.has(from)) {
      // Not known to be in the call, so it may not hear me: the offer waits for its presence.
      this.#held.set(from, offer);
      return;
    }
    this.#held.delete(from); // superseded by this one
    let link = this.links.get(from);
    if (link && link.sid !== sid) {
      this.#drop(from);
      link = null;
    }
    if (!link) link = this.#newLink(from, sid, false);
    link.offer = offer;
    for (const c of offer.ice) keep(link.pendingIce, c);
    try {
      await this.#answer(link, sdp);
    } catch (e) {
      if (e === DROPPED) throw e;
      console.warn('[voice] no answer made', from, e);
      // A session's first offer left unanswered leaves the pair silent, as a peer may never offer
      // again: it is taken again on a new connection. A link whose restart offer failed stays: it may
      // still recover, and its offerer starts over when no answer comes.
      if (!link.ready) this.#startOverAfter(link, OFFER_RETRY_MS, () => link.offer === offer);
    }
  }

  async #answer(link, sdp) {
    const from = link.id;
    await this.#await(link, link.pc.setRemoteDescription({ type: 'offer', sdp }));
    if (!this.#current(link)) return;
    if (!link.tx.length) {
      const four = link.pc.getTransceivers().slice(0, 4);
      if (four.length < 4 || four.some((t, i) => t.receiver.track.kind !== KINDS[i])) {
        this.#drop(from);
        return;
      }
      for (const t of four) t.direction = 'sendrecv';
      link.tx = four;
      this.#preferCodecs(link);
      await this.#attachLocal(link);
    }
    await this.#flushIce(link);
    const answer = await this.#await(link, link.pc.createAnswer());
    if (!this.#current(link)) return;
    await this.#await(link, link.pc.setLocalDescription({ type: 'answer', sdp: mungeSdp(answer.sdp) }));
    this.signal.send({ k: 'sdp', sid: link.sid, d: { type: 'answer', sdp: link.pc.localDescription.sdp } }, from);
    this.#cancelStartOver(link);
    link.offer = null;
    this.#ready(link);
  }

  async #takeAnswer(from, sid, sdp) {
    const link = this.links.get(from);
    if (!link || !link.offerer || link.sid !== sid || link.pc.signalingState !== 'have-local-offer') return;
    await this.#await(link, link.pc.setRemoteDescription({ type: 'answer', sdp }));
    // Only a taken answer ends the wait: one the engine refuses leaves the offer to time out and start over.
    this.#cancelStartOver(link);
    await this.#flushIce(link);
    this.#ready(link);
  }

  #onTrack(link, e) {
    if (!this.#current(link)) return;
    const role = ROLES[link.pc.getTransceivers().indexOf(e.transceiver)];
    if (!role) return;
    const stream = new MediaStream([e.track]);
    link.streams.set(role, stream);
    if (e.track.kind === 'audio') {
      const old = link.audio.get(role);
      if (old) {
        old.pause();
        old.srcObject = null;
      }
      const el = new Audio();
      el.autoplay = true;
      el.srcObject = stream;
      el.muted = this.deafened;
      el.volume = role === 'mic' ? clampVolume(this.volumeOf(link.id)) : 1;
      if (settings.speakerId) routeTo(el, settings.speakerId);
      el.play()?.catch?.(() => {});
      link.audio.set(role, el);
    }
    this.#emit('remote', { id: link.id });
  }

  #onConnState(link) {
    if (!this.#current(link)) return;
    clearTimeout(link.restart);
    link.restart = null;
    const state = link.pc.connectionState;
    // Only a link that works ends the pair's tries: one that is ready may still never connect.
    if (state === 'connected') this.#startOvers.delete(link.id);
    this.#emit('conn', { id: link.id, state });
    if (!link.offerer) return;
    const after = state === 'failed' ? 0 : state === 'disconnected' ? RESTART_AFTER_DISCONNECT_MS : -1;
    if (after < 0) return;
    link.restart = setTimeout(() => {
      link.restart = null;
      this.#enqueue(() => this.#offer(link, true));
    }, after);
  }

  // ---- sender parameters ----

  async #tune(link) {
    if (!this.#current(link)) return;
    const s = settings;
    const want = [
      { enc: { maxBitrate: s.audioKbps * 1000, priority: 'high', networkPriority: 'high' } },
      {
        enc: { maxBitrate: camKbps(s) * 1000, maxFramerate: s.camFps, active: link.wantsOurVideo && !!this.local.cam },
        pref: 'balanced',
      },
      {
        enc: {
          maxBitrate: screenKbps(s) * 1000,
          maxFramerate: s.screenFps,
          active: link.wantsOurVideo && !!this.local.screen,
        },
        pref: 'maintain-resolution',
      },
      { enc: { maxBitrate: SCREEN_AUDIO_KBPS * 1000 } },
    ];
    for (let i = 0; i < link.tx.length && i < want.length; i++) {
      const sender = link.tx[i].sender;
      const { enc, pref } = want[i];
      let p = sender.getParameters();
      if (!p.encodings?.length) continue;
      Object.assign(p.encodings[0], enc);
      if (pref) p.degradationPreference = pref;
      try {
        await sender.setParameters(p);
      } catch {
        p = sender.getParameters();
        if (!p.encodings?.length) continue;
        const { priority, networkPriority, ...plain } = enc;
        Object.assign(p.encodings[0], plain);
        try {
          await sender.setParameters(p);
        } catch {
          // left as the engine has it
        }
      }
    }
  }

  // ---- speaking meter and round trip ----

  // Measures my own level where my sender's statistics carry none: made at the first tick that needs it,
  // let go on leaving or once the statistics carry it.
  #ownLevel = null;

  #stopMeter() {
    clearInterval(this.meter);
    this.meter = null;
    this.#ownLevel?.close();
    this.#ownLevel = null;
  }

  // My own level from my sender's media-source statistics, or from my microphone itself where the
  // engine gives no audio level there (Firefox) or no such record at all; null when it cannot be read.
  async #myLevel(sender, mic) {
    // Before my microphone is on the sender its statistics say nothing, whatever the engine.
    if (!sender.track) return null;
    let level = null;
    try {
      (await sender.getStats()).forEach((r) => {
        if (r.type !== 'media-source' || r.kind !== 'audio') return;
        if (typeof r.audioLevel === 'number') level = Math.max(level ?? 0, r.audioLevel);
      });
    } catch {
      return null; // a closed connection has no statistics
    }
    if (level !== null) {
      // The engine gives my level after all: a graph made before it is let go.
      this.#ownLevel?.close();
      this.#ownLevel = null;
      return level;
    }
    if (!this.active) return null;
    this.#ownLevel ??= ownLevel();
    return this.#ownLevel.read(mic);
  }

  #startMeter() {
    clearInterval(this.meter);
    this.ticks = 0;
    this.meter = setInterval(() => {
      this.#tick().catch((e) => console.warn('[voice]', e));
    }, TICK_MS);
  }

  async #tick() {
    this.ticks += 1;
    if (this.ticks % PING_TICKS === 0) this.#measurePing();
    if (!settings.speakingRings) {
      if (this.speaking.size) {
        this.speaking.clear();
        this.#emit('speaking');
      }
      return;
    }
    const now = performance.now();
    const wall = Date.now();
    for (const link of this.links.values()) {
      const receiver = link.tx[0]?.receiver;
      if (!receiver) continue;
      const src = receiver.getSynchronizationSources?.()[0];
      if (!src) continue;
      const age = Math.min(Math.abs(wall - src.timestamp), Math.abs(now - src.timestamp));
      if (age < FRESH_MS && src.audioLevel > LOUD) this.levels.set(link.id, now);
    }
    const me = this.signal?.id;
    const first = this.links.values().next().value;
    const mic = this.local.mic;
    if (first?.tx[0] && mic && mic.enabled && me) {
      if ((await this.#myLevel(first.tx[0].sender, mic)) > LOUD) this.levels.set(me, now);
    }
    if (!this.active || !settings.speakingRings) return;
    const micOn = !!(this.local.mic && this.local.mic.enabled);
    const myId = this.signal?.id;
    let changed = false;
    for (const [id, at] of this.levels) {
      const on = now - at < SPEAK_HOLD_MS && !(id === myId && !micOn);
      if (on !== this.speaking.has(id)) {
        if (on) this.speaking.add(id);
        else this.speaking.delete(id);
        changed = true;
      }
    }
    if (changed) this.#emit('speaking');
  }

  async #measurePing() {
    const times = [];
    await Promise.all(
      [...this.links.values()].map(async (link) => {
        if (link.pc.connectionState !== 'connected' || !link.tx[0]) return;
        try {
          const stats = await link.tx[0].sender.getStats();
          stats.forEach((r) => {
            if (r.type !== 'candidate-pair' || !r.nominated || r.state !== 'succeeded') return;
            // 0 is a time too: under a millisecond, as Firefox rounds it on a near link
            if (Number.isFinite(r.currentRoundTripTime)) times.push(r.currentRoundTripTime * 1000);
          });
        } catch {
          // a closed connection has no statistics
        }
      }),
    );
    if (!this.active) return;
    const ping = times.length ? Math.round(times.reduce((a, b) => a + b, 0) / times.length) : null;
    if (ping !== this.ping) {
      this.ping = ping;
      this.#emit('ping');
    }
  }
}

/** Keeps a waiting candidate, while the list has room. */
function keep(list, c) {
  if (list.length < WAITING_ICE) list.push(c);
}

function routeTo(el, deviceId) {
  if (typeof el.setSinkId !== 'function') return;
  try {
    el.setSinkId(deviceId).catch(() => {});
  } catch {
    // the engine cannot choose this output
  }
}
