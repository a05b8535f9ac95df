// Interface cues in the browser: no audio context at all while sounds are off; with them on, one
// context that plays and is suspended soon after.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pageEnv } from '../../helpers/page-env.mjs';

// Counts every audio context that the page makes and keeps the last one.
const COUNT = `{
  const Real = window.AudioContext;
  window.contexts = [];
  window.AudioContext = class extends Real {
    constructor(...a) { super(...a); window.contexts.push(this); }
  };
}`;

const env = pageEnv();

test('with sounds off no audio context is made; on, one context runs and goes to sleep', async (t) => {
  const { page, errors } = await env.open(t, { init: [COUNT], fixture: true });
  const made = await page.evaluate(async () => {
    const { save } = await import('/js/settings.js');
    const { play } = await import('/js/sounds.js');
    save({ sounds: false });
    for (const name of ['join', 'leave', 'mute', 'unmute', 'message']) play(name);
    const off = window.contexts.length;
    save({ sounds: true });
    play('nope');
    const unknown = window.contexts.length;
    play('join');
    await new Promise((r) => setTimeout(r, 300));
    play('message');
    await new Promise((r) => setTimeout(r, 400));
    const running = window.contexts[0]?.state;
    await new Promise((r) => setTimeout(r, 400));
    return { off, unknown, on: window.contexts.length, running, later: window.contexts[0]?.state };
  });
  assert.deepEqual(made, { off: 0, unknown: 0, on: 1, running: 'running', later: 'suspended' });
  assert.deepEqual(errors, []);
});
