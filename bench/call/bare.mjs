// The reference for the call bench: a bare WebRTC mesh with none of the app's code. One
// RTCPeerConnection per pair with the app's four transceivers (audio, video, video, audio), the
// microphone and camera opened with the app's default constraints, the app's default bitrate and
// frame-rate caps and H.264 first, remote sound through audio elements and, with cameras on, remote
// cameras in plain video elements. The descriptions travel through this script, each with all its
// candidates, so no signalling code runs in the page.

// Caps of the settings a new install has (saver profile): voice 24 kbps, camera 289 kbps at 15 fps
// from 360 lines; the shared-sound cap of 160 kbps on the fourth sender.
export const BARE_DEFAULTS = { audioKbps: 24, camKbps: 289, camFps: 15, camRes: 360, screenAudioKbps: 160 };

export const BARE_PAGE = `<!doctype html><html><head><meta charset="utf-8"><title>bare mesh</title>
<style>body{margin:0;background:#111}#grid{display:grid;grid-template-columns:1fr 1fr;gap:8px;padding:8px}
video{width:100%;aspect-ratio:16/9;background:#000;object-fit:cover}</style></head>
<body><div id="grid"></div><script>
const KINDS = ['audio', 'video', 'video', 'audio'];
const links = new Map();
let c = null;
let mic = null;
let cam = null;

function gathered(pc) {
  if (pc.iceGatheringState === 'complete') return Promise.resolve();
  return new Promise((resolve) => {
    pc.addEventListener('icegatheringstatechange', () => {
      if (pc.iceGatheringState === 'complete') resolve();
    });
  });
}

function newLink(id) {
  const pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle', rtcpMuxPolicy: 'require' });
  const link = { pc, tx: [], media: [] };
  pc.ontrack = (e) => {
    const video = e.track.kind === 'video';
    // a camera nobody sends has no picture to show
    if (video && (!c.cam || pc.getTransceivers().indexOf(e.transceiver) !== 1)) return;
    const el = document.createElement(video ? 'video' : 'audio');
    el.autoplay = true;
    el.srcObject = new MediaStream([e.track]);
    if (video) {
      el.muted = true;
      el.playsInline = true;
      document.getElementById('grid').append(el);
    }
    el.play().catch(() => {});
    link.media.push(el);
  };
  links.set(id, link);
  return link;
}

async function attach(link) {
  await link.tx[0].sender.replaceTrack(mic);
  await link.tx[1].sender.replaceTrack(cam);
  const h264 = RTCRtpReceiver.getCapabilities('video').codecs.map((x, i) => ({ x, i, r: /h264/i.test(x.mimeType) ? (x.sdpFmtpLine || '').includes('packetization-mode=1') ? 0 : 1 : 2 }))
    .sort((a, b) => a.r - b.r || a.i - b.i).map((e) => e.x);
  for (const i of [1, 2]) link.tx[i].setCodecPreferences(h264);
}

async function caps(link) {
  const want = [
    { maxBitrate: c.audioKbps * 1000 },
    { maxBitrate: c.camKbps * 1000, maxFramerate: c.camFps, active: !!cam },
    { active: false },
    { maxBitrate: c.screenAudioKbps * 1000 },
  ];
  for (let i = 0; i < 4; i++) {
    const p = link.tx[i].sender.getParameters();
    if (!p.encodings?.length) continue;
    Object.assign(p.encodings[0], want[i]);
    await link.tx[i].sender.setParameters(p);
  }
}

window.bare = {
  async start(config) {
    c = config;
    mic = (await navigator.mediaDevices.getUserMedia({
      audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true, channelCount: 1 },
    })).getAudioTracks()[0];
    mic.contentHint = 'speech';
    if (c.cam) {
      cam = (await navigator.mediaDevices.getUserMedia({
        video: {
          width: { ideal: Math.round(c.camRes * 16 / 9) }, height: { ideal: c.camRes },
          aspectRatio: { ideal: 16 / 9 }, frameRate: { ideal: c.camFps, max: c.camFps },
        },
      })).getVideoTracks()[0];
      cam.contentHint = 'motion';
    }
  },
  async offer(id) {
    const link = newLink(id);
    link.tx = KINDS.map((kind) => link.pc.addTransceiver(kind, { direction: 'sendrecv' }));
    await attach(link);
    await link.pc.setLocalDescription(await link.pc.createOffer());
    await gathered(link.pc);
    return link.pc.localDescription.sdp;
  },
  async answer(id, sdp) {
    const link = newLink(id);
    await link.pc.setRemoteDescription({ type: 'offer', sdp });
    link.tx = link.pc.getTransceivers().slice(0, 4);
    for (const t of link.tx) t.direction = 'sendrecv';
    await attach(link);
    await link.pc.setLocalDescription(await link.pc.createAnswer());
    await gathered(link.pc);
    await caps(link);
    return link.pc.localDescription.sdp;
  },
  async accept(id, sdp) {
    const link = links.get(id);
    await link.pc.setRemoteDescription({ type: 'answer', sdp });
    await caps(link);
  },
  connected: () => [...links.values()].filter((l) => l.pc.connectionState === 'connected').length,
};
</script></body></html>`;

/**
 * Opens `n` members of the bare mesh in `browser` and connects every pair.
 * @returns {Promise<import('playwright-core').Page[]>}
 */
export async function openBare(browser, relay, n, { cam, viewport }) {
  const pages = [];
  for (let i = 0; i < n; i++) {
    const context = await browser.newContext({ viewport });
    const page = await context.newPage();
    await page.route(`${relay.url}/bare.html`, (r) => r.fulfill({ contentType: 'text/html', body: BARE_PAGE }));
    await page.goto(`${relay.url}/bare.html`);
    await page.evaluate((cfg) => window.bare.start(cfg), { ...BARE_DEFAULTS, cam });
    pages.push(page);
  }
  for (let i = 0; i < n; i++) {
    for (let j = i + 1; j < n; j++) {
      const offer = await pages[i].evaluate((id) => window.bare.offer(id), j);
      const answer = await pages[j].evaluate(([id, sdp]) => window.bare.answer(id, sdp), [i, offer]);
      await pages[i].evaluate(([id, sdp]) => window.bare.accept(id, sdp), [j, answer]);
    }
  }
  for (const page of pages) {
    await page.waitForFunction((k) => window.bare.connected() === k, n - 1, { timeout: 60_000 });
  }
  return pages;
}
