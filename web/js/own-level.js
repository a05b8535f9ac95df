// My own microphone's level, measured in the page, for engines whose sender statistics carry no
// audio level (Firefox) or no media-source record. The call makes the reader only when it needs
// one and closes it on leaving, or once the statistics carry my level after all.

const BLOCK = 2048;

/** The peak of a block of samples, 0 to 1 as full scale, like the engine's own audio level. */
export function peakOf(samples) {
  let peak = 0;
  for (const s of samples) {
    const a = Math.abs(s);
    if (a > peak) peak = a;
  }
  return Math.min(1, peak);
}

/**
 * A level reader: `read(track)` gives the peak of the track's latest block of sound, or null where
 * the page cannot analyse sound; it follows a new track when the microphone is opened again.
 * `close()` lets its sound graph go.
 */
export function ownLevel() {
  let ctx = null;
  let analyser = null;
  let source = null;
  let of = null;
  let buf = null;
  let failed = false;
  let resuming = null;

  function follow(track) {
    if (!ctx) {
      ctx = new AudioContext();
      analyser = ctx.createAnalyser();
      analyser.fftSize = BLOCK;
      buf = new Float32Array(BLOCK);
    }
    if (of === track) return;
    source?.disconnect();
    source = ctx.createMediaStreamSource(new MediaStream([track]));
    source.connect(analyser);
    of = track;
  }

  return {
    read(track) {
      if (failed || !track) return null;
      try {
        follow(track);
        // A context made outside a user's gesture may start suspended, and Firefox runs one only
        // where there is a sound output.
        if (ctx.state === 'suspended' && !resuming) {
          resuming = ctx.resume().catch(() => {}).finally(() => { resuming = null; });
        }
        analyser.getFloatTimeDomainData(buf);
        return peakOf(buf);
      } catch {
        failed = true; // no sound processing here; asking again each tick would not help
        return null;
      }
    },
    close() {
      source?.disconnect();
      ctx?.close().catch(() => {});
      ctx = analyser = source = of = buf = resuming = null;
      failed = false;
    },
  };
}
