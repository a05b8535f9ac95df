import test from 'node:test';
import assert from 'node:assert/strict';
import {
  camKbps, screenKbps, mergeFmtp, mungeSdp, videoCodecOrder, cleanIceServers, clampVolume,
  cameraConstraints, screenConstraints, micConstraints, applyCamAdjust, CAM_ADJUST,
} from '../../../web/js/media-rules.js';
import { settings, PROFILES } from '../../../web/js/settings.js';

/** Runs fn with some settings changed, then puts them back. */
async function withSettings(patch, fn) {
  const old = {};
  for (const k of Object.keys(patch)) old[k] = settings[k];
  Object.assign(settings, patch);
  try {
    return await fn();
  } finally {
    Object.assign(settings, old);
  }
}

test('camera bitrate caps for every selectable resolution and frame rate', () => {
  const fps = [15, 24, 30, 60];
  const table = {
    360: [289, 420, 508, 630],
    540: [578, 840, 1015, 1260],
    720: [1073, 1560, 1885, 2340],
    1080: [2145, 3120, 3770, 4680],
    1440: [3465, 5040, 6090, 7560],
  };
  for (const [res, row] of Object.entries(table)) {
    row.forEach((want, i) => assert.equal(camKbps({ camRes: Number(res), camFps: fps[i] }), want, `${res}p ${fps[i]}fps`));
  }
  // a resolution the table does not know uses the 540-line base; the factor stops at 1.8
  assert.equal(camKbps({ camRes: 480, camFps: 24 }), 840);
  assert.equal(camKbps({ camRes: 360, camFps: 38.4 }), 630);
  assert.equal(camKbps({ camRes: 360, camFps: 120 }), 630);
});

test('screen bitrate caps for every selectable resolution and frame rate', () => {
  const fps = [5, 10, 15, 30, 60];
  const table = {
    720: [1200, 1200, 1200, 1800, 2640],
    1080: [2500, 2500, 2500, 3750, 5500],
    1440: [4200, 4200, 4200, 6300, 9240],
  };
  for (const [res, row] of Object.entries(table)) {
    row.forEach((want, i) => assert.equal(screenKbps({ screenRes: Number(res), screenFps: fps[i] }), want, `${res}p ${fps[i]}fps`));
  }
  // the factor steps just above 15 and 30 fps; unknown sizes use the 1080-line base
  assert.equal(screenKbps({ screenRes: 720, screenFps: 16 }), 1800);
  assert.equal(screenKbps({ screenRes: 720, screenFps: 31 }), 2640);
  assert.equal(screenKbps({ screenRes: 900, screenFps: 10 }), 2500);
});

test('what each performance profile comes to', () => {
  const rows = [
    ['saver', PROFILES.saver, 289, 15, 1200, 10, 24],
    ['balanced', PROFILES.balanced, 840, 24, 2500, 15, 32],
    ['quality', PROFILES.quality, 1885, 30, 3750, 30, 64],
    ['custom defaults', { camRes: 1080, camFps: 30, screenRes: 1440, screenFps: 30, audioKbps: 64 }, 3770, 30, 6300, 30, 64],
  ];
  for (const [name, q, cam, camFps, screen, screenFps, voice] of rows) {
    assert.deepEqual(
      [camKbps(q), q.camFps, screenKbps(q), q.screenFps, q.audioKbps],
      [cam, camFps, screen, screenFps, voice],
      name,
    );
  }
});

test('format parameter merge', () => {
  const cases = [
    ['minptime=10;useinbandfec=1', { useinbandfec: 1, usedtx: 1 }, 'minptime=10;useinbandfec=1;usedtx=1'],
    ['', { stereo: 0, maxaveragebitrate: 24000 }, 'stereo=0;maxaveragebitrate=24000'],
    // a bare key stays bare, blanks and empty pieces go
    [' minptime=10 ; ; foo ;usedtx=0', { usedtx: 1 }, 'minptime=10;foo;usedtx=1'],
    // a repeated key keeps its first place and takes the later value
    ['a=1;b=2;a=3', { c: 4 }, 'a=3;b=2;c=4'],
    // an empty key is skipped; a value ends at the next "="
    ['=5;x=1=2', {}, 'x=1'],
  ];
  for (const [current, want, out] of cases) assert.equal(mergeFmtp(current, want), out, current);
});

// An offer as the engine makes it for the four call transceivers, cut down to a few codecs.
const OFFER = [
  'v=0', 'o=- 579808754216450023 2 IN IP4 127.0.0.1', 's=-', 't=0 0', 'a=group:BUNDLE 0 1 2 3',
  'a=extmap-allow-mixed', 'a=msid-semantic: WMS',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0', 'c=IN IP4 0.0.0.0', 'a=mid:0', 'a=sendrecv', 'a=rtcp-mux',
  'a=rtpmap:111 opus/48000/2', 'a=rtcp-fb:111 transport-cc', 'a=fmtp:111 minptime=10;useinbandfec=1',
  'a=rtpmap:63 red/48000/2', 'a=fmtp:63 111/111', 'a=rtpmap:9 G722/8000', 'a=rtpmap:0 PCMU/8000',
  'a=ssrc:2871725938 cname:ScjHgR+PIFaoB9P4',
  'm=video 9 UDP/TLS/RTP/SAVPF 96 97 102', 'c=IN IP4 0.0.0.0', 'a=mid:1', 'a=sendrecv', 'a=rtcp-mux',
  'a=rtpmap:96 VP8/90000', 'a=rtpmap:97 rtx/90000', 'a=fmtp:97 apt=96', 'a=rtpmap:102 H264/90000',
  'a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f',
  'm=video 9 UDP/TLS/RTP/SAVPF 96 97', 'c=IN IP4 0.0.0.0', 'a=mid:2', 'a=sendrecv',
  'a=rtpmap:96 VP8/90000', 'a=rtpmap:97 rtx/90000', 'a=fmtp:97 apt=96',
  'm=audio 9 UDP/TLS/RTP/SAVPF 111 63 9 0', 'c=IN IP4 0.0.0.0', 'a=mid:3', 'a=sendrecv', 'a=rtcp-mux',
  'a=rtpmap:111 opus/48000/2', 'a=rtcp-fb:111 transport-cc', 'a=fmtp:111 minptime=10;useinbandfec=1',
  'a=rtpmap:63 red/48000/2', 'a=fmtp:63 111/111', 'a=rtpmap:9 G722/8000', 'a=rtpmap:0 PCMU/8000',
  'a=ssrc:2233571162 cname:ScjHgR+PIFaoB9P4', '',
].join('\r\n');

const VOICE_32 = 'a=fmtp:111 minptime=10;useinbandfec=1;usedtx=1;stereo=0;maxaveragebitrate=32000';
const MUSIC = 'a=fmtp:111 minptime=10;useinbandfec=1;usedtx=0;stereo=1;sprop-stereo=1;cbr=0;maxplaybackrate=48000;maxaveragebitrate=160000';

test('the description edit asks for mono voice and stereo computer sound, and changes nothing else', async () => {
  await withSettings({ audioKbps: 32 }, () => {
    const out = mungeSdp(OFFER);
    const before = OFFER.split('\r\n');
    const after = out.split('\r\n');
    assert.equal(after.length, before.length);
    const changed = after.map((l, i) => [i, l]).filter(([i, l]) => l !== before[i]);
    assert.deepEqual(changed.map(([, l]) => l), [VOICE_32, MUSIC]);
    // the two changed lines are the two Opus lines, in the first and the last media section
    assert.deepEqual(changed.map(([i]) => before[i]), ['a=fmtp:111 minptime=10;useinbandfec=1', 'a=fmtp:111 minptime=10;useinbandfec=1']);
    assert.ok(out.indexOf(VOICE_32) < out.indexOf('m=video') && out.indexOf(MUSIC) > out.lastIndexOf('m=video'));
    // applying it twice gives the same text
    assert.equal(mungeSdp(out), out);
  });
});

test('the description edit on sections without an Opus parameter line or without Opus', async () => {
  const sdp = [
    'v=0', 's=-',
    // first audio section carries no Opus at all, yet still counts as the microphone's
    'm=audio 9 RTP/AVP 0', 'a=mid:0', 'a=rtpmap:0 PCMU/8000',
    'm=audio 9 RTP/AVP 109 0', 'a=mid:1', 'a=rtpmap:109 OPUS/48000/2', 'a=rtpmap:0 PCMU/8000',
    'm=audio 9 RTP/AVP 111', 'a=mid:2', 'a=rtpmap:111 opus/48000/2', 'a=fmtp:111 foo;usedtx=1', '',
  ].join('\r\n');
  await withSettings({ audioKbps: 24 }, () => {
    const out = mungeSdp(sdp).split('\r\n');
    assert.deepEqual(out.slice(0, 5), sdp.split('\r\n').slice(0, 5));
    // a missing parameter line is added right after the mapping, with computer-sound values
    assert.equal(out[7], 'a=rtpmap:109 OPUS/48000/2');
    assert.equal(out[8], 'a=fmtp:109 useinbandfec=1;usedtx=0;stereo=1;sprop-stereo=1;cbr=0;maxplaybackrate=48000;maxaveragebitrate=160000');
    assert.equal(out[9], 'a=rtpmap:0 PCMU/8000');
    assert.equal(out[13], 'a=fmtp:111 foo;usedtx=0;useinbandfec=1;stereo=1;sprop-stereo=1;cbr=0;maxplaybackrate=48000;maxaveragebitrate=160000');
  });
  // a video-only or empty text passes unchanged
  assert.equal(mungeSdp('v=0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n'), 'v=0\r\nm=video 9 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\n');
  assert.equal(mungeSdp(''), '');
});

// The engine's receiving capabilities as this machine's browser lists them.
const CAPS = [
  ['video/VP8'], ['video/rtx'], ['video/VP9', 'profile-id=0'], ['video/VP9', 'profile-id=2'],
  ['video/H264', 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42001f'],
  ['video/H264', 'level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42001f'],
  ['video/H264', 'level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=42e01f'],
  ['video/AV1', 'level-idx=5;profile=0;tier=0'], ['video/red'], ['video/ulpfec'],
  ['video/flexfec-03', 'repair-window=10000000'],
].map(([mimeType, sdpFmtpLine]) => (sdpFmtpLine ? { clockRate: 90000, mimeType, sdpFmtpLine } : { clockRate: 90000, mimeType }));

const tag = (c) => `${c.mimeType.slice(6)}${c.sdpFmtpLine?.includes('packetization-mode=0') ? '/pm0' : ''}${c.sdpFmtpLine?.includes('profile-id=2') ? '/p2' : ''}`;

test('video codec order by the chosen codec', async () => {
  const helpers = ['rtx', 'red', 'ulpfec', 'flexfec-03'];
  const cases = {
    auto: ['H264', 'H264', 'H264/pm0', 'VP8', 'VP9', 'VP9/p2', 'AV1', ...helpers],
    h264: ['H264', 'H264', 'H264/pm0', 'VP8', 'VP9', 'VP9/p2', 'AV1', ...helpers],
    vp8: ['VP8', 'H264', 'H264', 'H264/pm0', 'VP9', 'VP9/p2', 'AV1', ...helpers],
    vp9: ['VP9', 'VP9/p2', 'H264', 'H264', 'H264/pm0', 'VP8', 'AV1', ...helpers],
    av1: ['AV1', 'H264', 'H264', 'H264/pm0', 'VP8', 'VP9', 'VP9/p2', ...helpers],
    bogus: ['H264', 'H264', 'H264/pm0', 'VP8', 'VP9', 'VP9/p2', 'AV1', ...helpers],
  };
  for (const [codec, want] of Object.entries(cases)) {
    await withSettings({ codec }, () => {
      const order = videoCodecOrder(CAPS);
      assert.deepEqual(order.map(tag), want, codec);
      assert.equal(order.length, CAPS.length);
      assert.ok(order.every((c) => CAPS.includes(c)), 'the engine\'s own entries, unchanged');
    });
  }
  // within one rank the engine's order holds: the two packetization-mode 1 entries keep theirs
  const h264 = videoCodecOrder(CAPS).filter((c) => c.sdpFmtpLine?.includes('packetization-mode=1'));
  assert.deepEqual(h264, [CAPS[4], CAPS[6]]);
  assert.equal(videoCodecOrder(null), null);
  assert.equal(videoCodecOrder([]), null);
});

test('ICE server lists: only stun, turn and turns addresses pass, TURN with its credentials', () => {
  const stun = { urls: ['stun:127.0.0.1:3478', 'STUN:[::1]:19302'] };
  const turn = { urls: 'turns:relay.example:5349?transport=tcp', username: 'u', credential: 'c' };
  const cases = [
    [[stun, turn], [stun, turn]],
    [[{ urls: 'stun:a:1', username: 'u' }], [{ urls: 'stun:a:1', username: 'u' }]],
    [[{ urls: 'http://evil/' }, stun], [stun]],
    [[{ urls: ['stun:a:1', 'javascript:alert(1)'] }], []],
    [[{ urls: 'turn:a:3478' }], []], // TURN without credentials makes the engine throw
    [[{ urls: 'turn:a:3478', username: 1, credential: 'c' }], []],
    [[{ urls: [] }, { urls: 5 }, null, 'stun:a:1', { urls: 'stun:' }, { urls: 'stun:a b' }], []],
    ['stun:a:1', []],
    [{ urls: 'stun:a:1' }, []],
    [undefined, []],
    [[], []],
  ];
  for (const [input, want] of cases) assert.deepEqual(cleanIceServers(input), want, JSON.stringify(input));
  // extra fields are not handed on
  assert.deepEqual(cleanIceServers([{ urls: 'stun:a:1', credentialType: 'oauth', x: 1 }]), [{ urls: 'stun:a:1' }]);
});

test('playback volume is held to 0..1 and anything that is no number plays at full volume', () => {
  const cases = [[0.4, 0.4], [1.5, 1], [-0.2, 0], [0, 0], [1, 1], [Infinity, 1], [-Infinity, 0], [Number.NaN, 1], ['0.5', 1], [null, 1], [undefined, 1]];
  for (const [v, want] of cases) assert.equal(clampVolume(v), want, String(v));
});

test('capture requests follow the settings', async () => {
  await withSettings({ micId: '', echoCancellation: false, noiseSuppression: true, autoGain: false }, () => {
    assert.deepEqual(micConstraints(), {
      audio: { echoCancellation: false, noiseSuppression: true, autoGainControl: false, channelCount: 1 },
    });
  });
  await withSettings({ micId: 'm1' }, () => assert.deepEqual(micConstraints().audio.deviceId, { ideal: 'm1' }));

  const widths = { 360: 640, 540: 960, 720: 1280, 1080: 1920, 1440: 2560 };
  for (const [res, width] of Object.entries(widths)) {
    await withSettings({ camRes: Number(res), camFps: 24, camId: '', camBlur: false }, () => {
      assert.deepEqual(cameraConstraints(), {
        width: { ideal: width }, height: { ideal: Number(res) }, aspectRatio: { ideal: 16 / 9 },
        frameRate: { ideal: 24, max: 24 },
      });
    });
  }
  await withSettings({ camRes: 720, camFps: 30, camId: 'c1', camBlur: true }, () => {
    const c = cameraConstraints({ deviceId: { exact: 'c2' }, height: { ideal: 480 } });
    assert.deepEqual(Object.keys(c), ['deviceId', 'width', 'height', 'aspectRatio', 'frameRate', 'backgroundBlur']);
    assert.deepEqual(c.deviceId, { exact: 'c2' });
    assert.deepEqual(c.height, { ideal: 480 });
    assert.equal(c.backgroundBlur, true);
  });
});

test('screen capture asks for computer sound only where the call\'s own sound can be left out', async () => {
  await withSettings({ screenRes: 1080, screenFps: 15, screenAudio: true }, () => {
    const withSound = screenConstraints(true);
    assert.deepEqual(withSound.video, { frameRate: { ideal: 15, max: 15 }, width: { max: 1920 }, height: { max: 1080 } });
    assert.deepEqual(withSound.audio, {
      echoCancellation: false, noiseSuppression: false, autoGainControl: false, channelCount: 2,
      sampleRate: 48000, restrictOwnAudio: true, suppressLocalAudioPlayback: false,
    });
    assert.deepEqual([withSound.selfBrowserSurface, withSound.surfaceSwitching, withSound.monitorTypeSurfaces], ['exclude', 'include', 'include']);
    assert.deepEqual([withSound.systemAudio, withSound.windowAudio], ['include', 'window']);

    const noRestrict = screenConstraints(false);
    assert.equal(noRestrict.audio, false);
    assert.deepEqual([noRestrict.systemAudio, noRestrict.windowAudio], ['exclude', 'exclude']);
    // node has no media devices, so the engine's support counts as missing
    assert.equal(screenConstraints().audio, false);
  });
  await withSettings({ screenAudio: false }, () => {
    const c = screenConstraints(true);
    assert.equal(c.audio, false);
    assert.equal(c.systemAudio, 'exclude');
  });
});

function fakeCamera(capabilities, { refuse = false } = {}) {
  const calls = [];
  return {
    calls,
    getCapabilities: () => capabilities,
    applyConstraints: async (c) => {
      calls.push(c);
      if (refuse) throw new Error('OverconstrainedError');
    },
  };
}

test('camera adjustments: only known names, clamped to the range the camera reports', async () => {
  const caps = {
    brightness: { min: 0, max: 255, step: 1 },
    contrast: { min: 0, max: 100 },
    zoom: { min: 100, max: 400 },
    sharpness: {}, // no numeric range: left alone
    torch: { min: 0, max: 1 },
    backgroundBlur: [false, true],
  };
  const saved = { zoom: 50, brightness: 300, saturation: 40, sharpness: 3, torch: 1, contrast: '50', exposureCompensation: Number.NaN };
  await withSettings({ camAdjust: saved, camBlur: false }, async () => {
    const cam = fakeCamera(caps);
    await applyCamAdjust(cam);
    assert.deepEqual(cam.calls, [{ advanced: [{ zoom: 100 }, { brightness: 255 }, { backgroundBlur: false }] }]);
  });
  // blur only where the camera has it; nothing at all means no call
  await withSettings({ camAdjust: { contrast: 20 }, camBlur: true }, async () => {
    const cam = fakeCamera({ contrast: { min: 0, max: 100 } });
    await applyCamAdjust(cam);
    assert.deepEqual(cam.calls, [{ advanced: [{ contrast: 20 }] }]);
    const bare = fakeCamera({});
    await applyCamAdjust(bare);
    assert.deepEqual(bare.calls, []);
  });
  // a refusal resolves; a camera without capabilities and a stored value that is not an object apply nothing
  await withSettings({ camAdjust: { zoom: 200 }, camBlur: true }, async () => {
    const cam = fakeCamera({ zoom: { min: 100, max: 400 }, backgroundBlur: [false] }, { refuse: true });
    assert.equal(await applyCamAdjust(cam), undefined);
    assert.deepEqual(cam.calls, [{ advanced: [{ zoom: 200 }, { backgroundBlur: true }] }]);
    const blind = { calls: [], applyConstraints: async (c) => { blind.calls.push(c); } };
    await applyCamAdjust(blind);
    assert.deepEqual(blind.calls, []);
  });
  for (const camAdjust of [null, 'zoom', [2]]) {
    await withSettings({ camAdjust, camBlur: false }, async () => {
      const cam = fakeCamera({ zoom: { min: 1, max: 2 } });
      await applyCamAdjust(cam);
      assert.deepEqual(cam.calls, [], JSON.stringify(camAdjust));
    });
  }
  assert.deepEqual(CAM_ADJUST, ['brightness', 'contrast', 'saturation', 'sharpness', 'exposureCompensation', 'zoom']);
});
