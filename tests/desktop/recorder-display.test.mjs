// The display going away while the program records (the X server ends, as at a logout): the program
// ends, and the file it leaves is whole. This file ends its sandbox's X server.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import path from 'node:path';
import { startDesktop, freshHome } from '../helpers/desktop.mjs';
import { probe, duration, startRecording, recordFor, ourXServer, within } from '../helpers/recording.mjs';

test('the X server ending mid-recording leaves an MP4 with its length', { timeout: 480_000 }, async () => {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  const name = await startRecording(app.page, { systemAudio: true, mic: true });
  await recordFor(app.page, 2);
  const server = ourXServer();
  assert.ok(server > 0, 'no X server of our own');
  process.kill(server, 'SIGTERM');
  await within(app.exited, 'the program to end with its display');
  const file = path.join(dirs.home, 'Videos', 'vesk chat', name);
  assert.equal(probe(file, 'v:0', 'codec_name'), 'h264');
  assert.ok(duration(file) > 1.9, `${duration(file)} s`);
});
