// Interface cues in the browser: no audio context at all while sounds are off; with them on, one
// context that plays each cue's tones and is suspended soon after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { TONES } from '../../helpers/cue-tones.mjs';
import { pageEnv } from '../../helpers/page-env.mjs';

// Counts every audio context that the page makes, with the states each one went through, and
// records every tone started: its frequency, wave and start time.
const COUNT = `{
  const Real = window.AudioContext;
  window.contexts = [];
  window.states = [];
  window.AudioContext = class extends Real {
    constructor(...a) {
      super(...a);
      window.contexts.push(this);
      window.states.push(this.state);
      this.addEventListener('statechange', () => window.states.push(this.state));
    }
  };
  window.tones = [];
  const start = OscillatorNode.prototype.start;
  OscillatorNode.prototype.start = function (when) {
    window.tones.push({ f: this.frequency.value, type: this.type, when });
    return start.call(this, when);
  };
}`;

const env = pageEnv();

test('with sounds off no audio context is made; on, one context plays each cue\'s tones and goes to sleep', async (t) => {
  const { page, errors } = await env.open(t, { init: [COUNT], fixture: true });
  const got = await page.evaluate(async (names) => {
    const { save } = await import('/js/settings.js');
    const { play } = await import('/js/sounds.js');
    save({ sounds: false });
    for (const name of names) play(name);
    const off = window.contexts.length;
    save({ sounds: true });
    play('nope');
    const unknown = window.contexts.length;
    const tones = {};
    for (const name of names) {
      window.tones.length = 0;
      play(name);
      const first = window.tones[0]?.when ?? 0;
      tones[name] = window.tones.map(({ f, type, when }) => [f, type, Math.round((when - first) * 1000) / 1000]);
    }
    // asleep once the cues are over; the 600 ms itself is the unit test's
    const end = Date.now() + 15_000;
    while (window.states.at(-1) !== 'suspended' && Date.now() < end) await new Promise((r) => setTimeout(r, 50));
    return { off, unknown, made: window.contexts.length, tones, states: window.states };
  }, Object.keys(TONES));
  assert.deepEqual([got.off, got.unknown, got.made], [0, 0, 1]);
  const want = Object.fromEntries(Object.entries(TONES).map(([n, tones]) => [n, tones.map(([f, a]) => [f, 'sine', a])]));
  assert.deepEqual(got.tones, want);
  assert.ok(got.states.includes('running'), got.states.join());
  assert.equal(got.states.at(-1), 'suspended');
  assert.deepEqual(errors, []);
});
