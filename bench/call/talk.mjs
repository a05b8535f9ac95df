// Speech-like sound for the fake microphone: a voiced tone with a syllable rhythm for two seconds,
// then two seconds of silence, looped by the browser. Every member's speaking ring then comes and
// goes the way it does in a conversation, which the default beep of the fake microphone does not do.
import { writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';

const RATE = 48000;

/** Writes the sound as a 16-bit mono WAV file and answers its path. */
export function talkFile(dir = tmpdir()) {
  const n = RATE * 4;
  const wav = Buffer.alloc(44 + n * 2);
  wav.write('RIFF', 0);
  wav.writeUInt32LE(36 + n * 2, 4);
  wav.write('WAVEfmt ', 8);
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20); // PCM
  wav.writeUInt16LE(1, 22); // mono
  wav.writeUInt32LE(RATE, 24);
  wav.writeUInt32LE(RATE * 2, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write('data', 36);
  wav.writeUInt32LE(n * 2, 40);
  for (let i = 0; i < n; i++) {
    const t = i / RATE;
    let v = 0;
    if (t < 2) {
      const voiced = 0.25 * Math.sin(2 * Math.PI * 180 * t) + 0.12 * Math.sin(2 * Math.PI * 360 * t + 1)
        + 0.06 * Math.sin(2 * Math.PI * 720 * t + 2);
      v = voiced * (0.6 + 0.4 * Math.sin(2 * Math.PI * 4 * t));
    }
    wav.writeInt16LE(Math.round(Math.max(-1, Math.min(1, v)) * 32767), 44 + i * 2);
  }
  const file = path.join(dir, `vesk-talk-${process.pid}.wav`);
  writeFileSync(file, wav);
  return file;
}
