// Interface cues against a recording stand-in for the platform's audio context.
import { test, beforeEach, mock } from 'node:test';
import assert from 'node:assert/strict';
import { TONES } from '../../helpers/cue-tones.mjs';

const log = [];
let made = 0;
let failNext = false;
let failTone = false;
class FakeParam {
  constructor(name) { this.name = name; this.value = 0; }
  setValueAtTime(v, t) { log.push([this.name, 'set', v, t]); }
  linearRampToValueAtTime(v, t) { log.push([this.name, 'lin', v, t]); }
  exponentialRampToValueAtTime(v, t) { log.push([this.name, 'exp', v, t]); }
}
class FakeContext {
  constructor() {
    if (failNext) throw new Error('no audio output');
    made += 1;
    this.currentTime = 5;
    this.state = 'running';
    this.destination = { id: 'out' };
  }
  resume() { log.push(['resume']); this.state = 'running'; return Promise.resolve(); }
  suspend() { log.push(['suspend']); this.state = 'suspended'; return Promise.resolve(); }
  createOscillator() {
    const o = { frequency: new FakeParam('freq'), type: '', connect: (n) => log.push(['osc->', n.id ?? 'gain']),
      start: (t) => {
        if (failTone) throw new DOMException('cannot start', 'InvalidStateError');
        log.push(['start', t, o.frequency.value, o.type]);
      },
      stop: (t) => log.push(['stop', t]) };
    return o;
  }
  createGain() {
    return { gain: new FakeParam('gain'), connect: (n) => log.push(['gain->', n.id]) };
  }
}
globalThis.AudioContext = FakeContext;

const { play, CUES } = await import('../../../web/js/sounds.js');
const { settings } = await import('../../../web/js/settings.js');

beforeEach(() => {
  log.length = 0;
  settings.sounds = true;
});

const near = (a, b) => Math.abs(a - b) < 1e-9;

test('each cue plays its own sine tones at their offsets', () => {
  for (const [name, tones] of Object.entries(TONES)) {
    log.length = 0;
    play(name);
    const started = log.filter((e) => e[0] === 'start');
    assert.deepEqual(started.map((e) => [e[2], e[3]]), tones.map(([f]) => [f, 'sine']), name);
    started.forEach((e, i) => assert.ok(near(e[1], 5.01 + tones[i][1]), `${name}: tone ${i} at ${e[1]}`));
  }
});

test('a two-tone cue: sine tones 0.08 s apart, each rising to 0.06 and fading out on the context clock', () => {
  play('join');
  assert.equal(made, 1);
  const starts = log.filter((e) => e[0] === 'start').map((e) => e[1]);
  const stops = log.filter((e) => e[0] === 'stop').map((e) => e[1]);
  assert.ok(near(starts[0], 5.01) && near(starts[1], 5.09), String(starts));
  assert.ok(near(stops[0], 5.19) && near(stops[1], 5.27), String(stops));
  const gains = log.filter((e) => e[0] === 'gain').slice(0, 3);
  assert.deepEqual(gains.map((g) => [g[1], g[2]]), [['set', 0], ['lin', 0.06], ['exp', 0.0001]]);
  assert.ok(near(gains[1][3], 5.022) && near(gains[2][3], 5.17));
  assert.ok(log.some((e) => e[0] === 'gain->' && e[1] === 'out'));
  assert.ok(log.some((e) => e[0] === 'resume'));
  assert.deepEqual(Object.keys(CUES), ['join', 'leave', 'mute', 'unmute', 'message']);
});

test('nothing plays with the setting off or for another name', () => {
  settings.sounds = false;
  play('join');
  settings.sounds = true;
  for (const name of ['beep', '', undefined, 'constructor', '__proto__', 'toString']) play(name);
  assert.deepEqual(log, []);
});

// Runs fn on a mock clock. Timers still pending at its end are run out first: a timer of an earlier
// mock clock that is cleared under a later one upsets the later one's queue.
function onMockClock(fn) {
  mock.timers.enable({ apis: ['setTimeout'] });
  try {
    fn();
  } finally {
    mock.timers.runAll();
    mock.timers.reset();
  }
}

test('the context is suspended 600 ms after the last cue; a second cue puts that off', () => {
  onMockClock(() => {
    play('mute');
    mock.timers.tick(300);
    play('unmute');
    mock.timers.tick(599);
    assert.ok(!log.some((e) => e[0] === 'suspend'), 'still running 600 ms after the first cue');
    mock.timers.tick(1);
    assert.equal(log.filter((e) => e[0] === 'suspend').length, 1);
    play('message');
    assert.equal(made, 1, 'one context for the page, resumed');
    assert.equal(log.filter((e) => e[0] === 'resume').length, 3);
  });
});

test('a tone that fails to start is swallowed, and the context still goes to sleep', () => {
  failTone = true;
  try {
    onMockClock(() => {
      assert.doesNotThrow(() => play('join'));
      assert.ok(log.some((e) => e[0] === 'resume'));
      mock.timers.tick(600);
      assert.equal(log.filter((e) => e[0] === 'suspend').length, 1);
    });
  } finally {
    failTone = false;
  }
});

test('a platform failure is swallowed', async () => {
  const { play: freshPlay } = await import(`../../../web/js/sounds.js?again`);
  failNext = true;
  assert.doesNotThrow(() => freshPlay('join'));
  failNext = false;
});
