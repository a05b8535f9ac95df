// Recording on a machine without a microphone, whose sound server has the speakers (a null sink) only
// and so names their monitor as its default source: the call that the page plays stays out, and
// other programs are recorded, also those that the program itself opened for the user.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, chmodSync, existsSync, readFileSync } from 'node:fs';
import path from 'node:path';
import { startDesktop, invoke, freshHome } from '../helpers/desktop.mjs';
import { samples, toneLevel, heardShare, toneFile, pageAndAnotherProgramPlay, waitPlaying, startRecording, recordFor } from '../helpers/recording.mjs';

const pactl = (...args) => execFileSync('pactl', args, { encoding: 'utf8' });
const children = [];

before(() => {
  // This file's sandbox has a server of its own: take its microphone away.
  const mic = pactl('list', 'short', 'modules').split('\n').filter((l) => /module-remap-source|sink_name=micwire/.test(l));
  for (const line of mic.reverse()) pactl('unload-module', line.split('\t')[0]);  // the source first
  assert.equal(pactl('get-default-source').trim(), 'speakers.monitor');
});
after(() => { for (const c of children) c.kill('SIGKILL'); });

test('with both switches on, the page\'s own sound stays out, there is no microphone, and other programs are recorded', { timeout: 480_000 }, async () => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  try {
    children.push(await pageAndAnotherProgramPlay(app.page, dirs.root));
    await startRecording(app.page, { systemAudio: true, mic: true });
    const status = await recordFor(app.page, 3);
    assert.equal(status.mic, false, JSON.stringify(status));
    assert.equal(status.system_sound, true, JSON.stringify(status));
    const done = (await invoke(app.page, 'rec_stop', {})).ok;
    const sound = samples(done.path);
    assert.ok(toneLevel(sound, 1000) < 0.005, `the page's own sound is in the file at ${toneLevel(sound, 1000)}`);
    assert.ok(heardShare(sound, 440) >= 0.9, 'another program\'s sound is missing or patchy');
  } finally {
    await app.stop();
  }
});

test('a program that the opener started is another program: its sound is recorded', { timeout: 480_000 }, async () => {
  const dirs = freshHome();
  // The system's opener runs its program in the foreground, as a player for a file would be.
  const bin = mkdtempSync(path.join(process.env.VESK_SCRATCH, 'opener-'));
  const tone = toneFile(dirs.root, 660);
  const pidFile = path.join(bin, 'player.pid');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\necho $$ > '${pidFile}'\nexec paplay '${tone}'\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  const app = await startDesktop({ dirs, env: { PATH: `${bin}:${process.env.PATH}` } });
  try {
    assert.deepEqual(await invoke(app.page, 'shell:open_url', { url: 'https://example.test/a-tone' }), { ok: null });
    await waitPlaying(/application\.name = "paplay"/);
    await startRecording(app.page, { systemAudio: true, mic: false });
    await recordFor(app.page, 3);
    const done = (await invoke(app.page, 'rec_stop', {})).ok;
    assert.ok(heardShare(samples(done.path), 660) >= 0.9, 'the opened program\'s sound is missing or patchy');
  } finally {
    await app.stop();
    if (existsSync(pidFile)) process.kill(Number(readFileSync(pidFile, 'utf8')), 'SIGKILL');
  }
});
