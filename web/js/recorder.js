// Records the user's own screen: natively through the desktop host where it can, else with the
// page's MediaRecorder. The room drives it from its record button and turns its events into notices.
import { DESKTOP, listMedia, recStart, recStatus, recStop, recSetMic, writeMedia } from './native.js';
import { two } from './ui.js';

/** Recording types of the in-page recorder, best first; H.264 first because it is cheap to encode. */
export const TYPES = Object.freeze([
  Object.freeze(['video/mp4;codecs=avc1.64001f,mp4a.40.2', 'mp4']),
  Object.freeze(['video/mp4;codecs=avc1,opus', 'mp4']),
  Object.freeze(['video/webm;codecs=h264,opus', 'webm']),
  Object.freeze(['video/webm;codecs=vp8,opus', 'webm']),
  Object.freeze(['video/webm', 'webm']),
]);

const VIDEO_BITS = 4000000;
const SLICE_MS = 2000;
const POLL_MS = 1000;

const NO_SYSTEM_SOUND = "Your computer's sound couldn't be captured, so only your mic is recorded.";
// The host reports `mic: false` when the microphone it was asked for fails.
const NO_MIC = "Your mic couldn't be captured, so it isn't in the recording.";
// Computer sound lost with no mic to fall back on (not asked for, or lost too, as when the sound
// server can't be reached): one note for the one cause.
const NO_SOUND = "The sound couldn't be captured, so the recording has no sound.";

/** Local date and time for file names: "YYYY-MM-DD HH-MM-SS". */
export function stamp(d = new Date()) {
  const date = [d.getFullYear(), two(d.getMonth() + 1), two(d.getDate())].join('-');
  return `${date} ${[two(d.getHours()), two(d.getMinutes()), two(d.getSeconds())].join('-')}`;
}

/**
 * The name of an in-page recording made at `when` (a `stamp`): "vesk chat <when>.<ext>", or the same
 * with " (2)", " (3)"… before the extension where a name in `taken` has it (in any case), since the
 * first piece written to a name empties the file of that name.
 */
export function freeName(when, ext, taken) {
  const used = new Set(Array.from(taken, (n) => String(n).toLowerCase()));
  const stem = `vesk chat ${when}`;
  for (let n = 1; ; n++) {
    const name = n === 1 ? `${stem}.${ext}` : `${stem} (${n}).${ext}`;
    if (!used.has(name.toLowerCase())) return name;
  }
}

// The host's answer to a write under a name that something other than a file holds.
const NOT_A_FILE = 'the name is taken by something that is not a file';

// The names this page gave its in-page recordings: a stop and a new start within one second must not
// share one, also before the first recording's first piece has reached the folder.
const givenNames = new Set();

// The files of the media library, whose names a new recording must not take. Without an answer the
// page's own names still keep its recordings apart.
async function namesInFolder() {
  if (!DESKTOP) return [];
  try {
    const list = await listMedia();
    return Array.isArray(list) ? list.filter((f) => f && typeof f.name === 'string').map((f) => f.name) : [];
  } catch {
    return [];
  }
}

/**
 * The first type that `supported` accepts, with its extension; the platform's own choice otherwise.
 * `streamed`: the recording is written as it goes, so only webm will do: chromium's MP4 recorder
 * hands over the whole file in one piece at the stop.
 */
export function pickType(supported, streamed = false) {
  for (const [type, ext] of TYPES) {
    if (streamed && ext !== 'webm') continue;
    let ok = false;
    try {
      ok = !!supported(type);
    } catch {
      ok = false;
    }
    if (ok) return { mimeType: type, ext };
  }
  return { mimeType: '', ext: 'webm' };
}

/** A rejection as the text a notice or toast shows: the host rejects with plain strings. */
export function errText(err) {
  if (typeof err === 'string') return err;
  if (err && typeof err.message === 'string' && err.message) return err.message;
  return String(err);
}

// The Recorder of this page that holds a native recording, so that a second one never adopts it.
let nativeOwner = null;

export class Recorder extends EventTarget {
  mode = null;
  startedAt = 0;
  name = '';
  web = null;
  poll = null;
  noted = false;
  micNoted = false;
  stopping = null;

  #starting = null; // promise of a start in flight
  #cancel = false; // a stop came while that start was in flight
  #run = 0; // counts recordings, so a late status answer is not taken for a newer recording
  #adopting = false; // the take-over's status question is out; any stop cancels it
  #asked = null; // the sound a native start asked for; null for a recording taken over

  constructor() {
    super();
    // A native recording that a reloaded page left running is taken over, so it can still be stopped.
    if (DESKTOP) this.#adopt();
  }

  get active() {
    return this.mode !== null;
  }

  get video() {
    return this.web ? this.web.video : null;
  }

  #emit(type, detail) {
    this.dispatchEvent(detail === undefined ? new CustomEvent(type) : new CustomEvent(type, { detail }));
  }

  #begin(fn) {
    let run;
    const settle = () => {
      if (this.#starting === run) this.#starting = null;
      const cancel = this.#cancel;
      this.#cancel = false;
      return cancel;
    };
    run = fn(settle);
    this.#starting = run;
    return run;
  }

  #goNative(name, startedAt, asked = null) {
    this.mode = 'native';
    this.#asked = asked;
    this.name = name;
    this.startedAt = startedAt;
    this.noted = false;
    this.micNoted = false;
    const run = ++this.#run;
    this.poll = setInterval(() => this.#check(run), POLL_MS);
    nativeOwner = this;
    this.#emit('change');
  }

  async #adopt() {
    this.#adopting = true;
    let st = null;
    try {
      st = await recStatus();
    } catch {
      st = null;
    }
    // A stop meanwhile (the room was left): this recorder takes nothing over, so the next room's can.
    const wanted = this.#adopting;
    this.#adopting = false;
    if (!wanted || !st || typeof st !== 'object') return;
    if (this.mode || this.#starting || this.stopping || nativeOwner) return;
    const secs = Number.isFinite(st.secs) && st.secs > 0 ? st.secs : 0;
    this.#goNative(typeof st.name === 'string' ? st.name : '', Date.now() - secs * 1000);
  }

  startNative({ id, fps, systemAudio, mic } = {}) {
    if (this.mode) return Promise.resolve();
    if (this.#starting) return this.#starting;
    return this.#begin(async (settle) => {
      let answer;
      try {
        answer = await recStart({ id, fps, systemAudio, mic });
      } catch (err) {
        settle();
        throw err;
      }
      const cancel = settle();
      const name = answer && typeof answer.name === 'string' ? answer.name : '';
      this.#goNative(name, Date.now(), { systemAudio: !!systemAudio, mic: !!mic });
      // The room went away while the host was starting: a recording nobody can stop must not run on.
      if (cancel) this.stop();
    });
  }

  async #check(run) {
    if (this.mode !== 'native' || this.#run !== run) return;
    let st = null;
    try {
      st = await recStatus();
    } catch {
      st = null;
    }
    if (this.mode !== 'native' || this.#run !== run) return;
    if (!st || typeof st !== 'object') return;
    this.#noteSound(st);
    const error = st.error === null || st.error === undefined ? null : String(st.error);
    if (st.ended === true || error !== null) {
      if (error !== null) this.#emit('error', { message: error });
      this.stop();
    }
  }

  // What the host says of the sound, told once per recording and only for what was asked for.
  #noteSound(st) {
    const asked = this.#asked || { systemAudio: true, mic: true };
    const micLost = asked.mic && st.mic === false;
    if (asked.systemAudio && st.system_sound === false && !this.noted) {
      this.noted = true;
      const micRecorded = asked.mic && !micLost;
      if (!micRecorded) this.micNoted = true;
      this.#emit('note', { message: micRecorded ? NO_SYSTEM_SOUND : NO_SOUND });
    }
    if (micLost && !this.micNoted) {
      this.micNoted = true;
      this.#emit('note', { message: NO_MIC });
    }
  }

  startWeb({ screen = null, screenAudio = null, mic = null } = {}) {
    if (this.mode) return Promise.resolve();
    if (this.#starting) return this.#starting;
    return this.#begin(async (settle) => {
      let wr;
      try {
        wr = await this.#prepareWeb(screen, screenAudio, mic);
      } catch (err) {
        settle();
        throw err;
      }
      const cancel = settle();
      if (cancel) {
        runAll(wr.cleanup);
        throw new DOMException('The recording was stopped before it began.', 'AbortError');
      }
      try {
        wr.rec.start(SLICE_MS);
      } catch (err) {
        runAll(wr.cleanup);
        throw err;
      }
      this.web = wr;
      this.mode = 'web';
      this.name = wr.name;
      this.startedAt = Date.now();
      ++this.#run;
      this.#emit('change');
    });
  }

  async #prepareWeb(screen, screenAudio, mic) {
    const cleanup = [];
    let video = screen;
    let sound = screenAudio;
    const md = globalThis.navigator?.mediaDevices;
    const canExclude = !!md?.getSupportedConstraints?.().restrictOwnAudio;
    if (!video) {
      const capture = await md.getDisplayMedia({
        video: { frameRate: { ideal: 30, max: 30 } },
        audio: canExclude
          ? { restrictOwnAudio: true, echoCancellation: false, noiseSuppression: false, autoGainControl: false }
          : false,
        selfBrowserSurface: 'exclude',
        systemAudio: canExclude ? 'include' : 'exclude',
      });
      cleanup.push(() => capture.getTracks().forEach((t) => t.stop()));
      video = capture.getVideoTracks()[0] || null;
      sound = capture.getAudioTracks()[0] || null;
      if (!video) {
        runAll(cleanup);
        throw new DOMException('The screen capture has no picture.', 'NotFoundError');
      }
    }
    // Without a way to leave the page's own sound out, the call would be recorded too.
    if (!canExclude) sound = null;

    try {
      const sources = [sound, mic].filter((t) => t && t.readyState === 'live');
      let audio = null;
      if (sources.length === 1) {
        [audio] = sources;
      } else if (sources.length === 2) {
        const ctx = new AudioContext();
        cleanup.push(() => ctx.close().catch(() => {}));
        const dest = ctx.createMediaStreamDestination();
        for (const t of sources) ctx.createMediaStreamSource(new MediaStream([t])).connect(dest);
        ctx.resume().catch(() => {});
        [audio] = dest.stream.getAudioTracks();
      }

      const { mimeType, ext } = pickType((t) => MediaRecorder.isTypeSupported(t), DESKTOP);
      const when = stamp();
      // Names held by what the listing leaves out (a folder, a link, a pipe) come to light at the first write.
      const nextName = async () => {
        const name = freeName(when, ext, [...await namesInFolder(), ...givenNames]);
        givenNames.add(name);
        return name;
      };
      const name = await nextName();
      const options = { videoBitsPerSecond: VIDEO_BITS };
      if (mimeType) options.mimeType = mimeType;
      const rec = new MediaRecorder(new MediaStream(audio ? [video, audio] : [video]), options);
      const done = new Promise((resolve) => rec.addEventListener('stop', () => resolve(), { once: true }));

      let chain = Promise.resolve();
      let first = true;
      const wr = { rec, done, chunks: [], cleanup, name, mimeType, written: () => chain, video, failed: false };

      rec.addEventListener('dataavailable', (e) => {
        const piece = e.data;
        if (!piece || !piece.size) return;
        if (!DESKTOP) {
          wr.chunks.push(piece);
          return;
        }
        // Once a piece is lost the file is broken (the first one carries the container's header),
        // so nothing more is written and the recording ends with the error instead of a save.
        if (wr.failed) return;
        const append = !first;
        first = false;
        chain = chain
          .then(async () => {
            if (wr.failed) return;
            const bytes = new Uint8Array(await piece.arrayBuffer());
            for (;;) {
              try {
                await writeMedia('video', wr.name, bytes, append);
                return;
              } catch (err) {
                if (append || err !== NOT_A_FILE) throw err;
              }
              wr.name = await nextName();
              if (this.web === wr) {
                this.name = wr.name;
                this.#emit('change');
              }
            }
          })
          .catch((err) => {
            if (wr.failed) return;
            wr.failed = true;
            this.#emit('error', { message: `Couldn't save the recording: ${errText(err)}` });
            if (this.web === wr) this.stop();
          });
      });
      video.addEventListener('ended', () => {
        if (this.web === wr) this.stop();
      }, { once: true });
      return wr;
    } catch (err) {
      runAll(cleanup);
      throw err;
    }
  }

  setMic(on) {
    if (this.mode !== 'native') return Promise.resolve();
    return recSetMic(!!on);
  }

  stop() {
    this.#adopting = false;
    if (!this.mode) {
      if (this.#starting) {
        this.#cancel = true;
        return this.#starting.then(() => this.stopping || undefined, () => undefined);
      }
      return this.stopping || Promise.resolve();
    }
    // A recording started while the previous one is still finishing gets a stop of its own.
    const p = this.#finish().finally(() => {
      if (this.stopping === p) this.stopping = null;
    });
    this.stopping = p;
    return p;
  }

  async #finish() {
    const mode = this.mode;
    const secs = Math.round((Date.now() - this.startedAt) / 1000);
    clearInterval(this.poll);
    this.poll = null;

    if (mode === 'native') {
      const name = this.name;
      this.mode = null;
      if (nativeOwner === this) nativeOwner = null;
      this.#emit('change');
      let done;
      try {
        done = await recStop();
      } catch (err) {
        this.#emit('error', { message: errText(err) });
        return;
      }
      const r = done && typeof done === 'object' ? done : {};
      this.#emit('saved', {
        name: typeof r.name === 'string' ? r.name : name,
        kind: 'video',
        secs: r.secs,
        size: r.size,
      });
      return;
    }

    const wr = this.web;
    this.web = null;
    this.mode = null;
    this.#emit('change');
    try {
      if (wr.rec.state !== 'inactive') wr.rec.stop();
    } catch {
      // already stopped by the platform; its stop event has come or comes
    }
    await wr.done;
    await wr.written();
    runAll(wr.cleanup);

    if (DESKTOP) {
      if (!wr.failed) this.#emit('saved', { name: wr.name, kind: 'video', secs });
      return;
    }
    const type = wr.mimeType ? wr.mimeType.split(';')[0] : 'video/webm';
    const url = URL.createObjectURL(new Blob(wr.chunks, { type }));
    const a = document.createElement('a');
    a.href = url;
    a.download = wr.name;
    document.body.append(a);
    a.click();
    a.remove();
    setTimeout(() => URL.revokeObjectURL(url), 10000);
    this.#emit('saved', { name: wr.name, kind: 'video', secs, download: true });
  }
}

function runAll(actions) {
  for (const fn of actions) {
    try {
      fn();
    } catch {
      // one failing release must not keep the others from running
    }
  }
}
