import { test } from 'node:test';
import assert from 'node:assert/strict';
import * as native from '../../../web/js/native.js';

test('outside the desktop program every wrapper says so and calls nothing', async () => {
  assert.equal(native.DESKTOP, false);
  const calls = [
    () => native.invoke('take_links'), () => native.writeMedia('video', 'a.webm', new Uint8Array(1)),
    () => native.listMedia(), () => native.openMedia('video', 'a.mp4'), () => native.revealMedia('video', 'a.mp4'),
    () => native.deleteMedia('video', 'a.mp4'), () => native.openMediaFolder('video'), () => native.recSources(),
    () => native.recStart({ id: 'screen:1', fps: 30, systemAudio: true, mic: true }), () => native.recStop(),
    () => native.recStatus(),
  ];
  for (const call of calls) {
    await assert.rejects(call(), (err) => err instanceof Error && err.message === 'Only in the desktop app');
  }
  assert.equal(await native.nativeRecorder(), false);
  assert.equal(await native.recSetMic(true), undefined);
  let called = false;
  assert.equal(native.onInviteLinks(() => { called = true; }), undefined);
  assert.equal(called, false);
});
