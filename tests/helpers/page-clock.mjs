// Run in a page with page.evaluate(holdDate, [year, monthIndex, day, h, m, s]): from then on
// `new Date()` without arguments gives that local time, while Date.now() and timers run on, so that
// what the page names by the second can be made to fall in one second.
export function holdDate(parts) {
  const Real = Date;
  const at = new Real(...parts).getTime();
  globalThis.Date = class extends Real {
    constructor(...a) {
      super(...(a.length ? a : [at]));
    }
  };
}

// Run in a page with page.evaluate(holdTimers, [15000, ...]): from then on a timer set for one of
// these delays waits until the test runs it with `window.heldTimers.run(ms)`, so that what the page
// does after a long wait happens at once, at the moment the test chooses. Other timers run as usual.
export function holdTimers(delays) {
  const set = window.setTimeout;
  const clear = window.clearTimeout;
  const held = new Map(); // id → { ms, fn }
  let last = 0;
  window.setTimeout = (fn, ms, ...args) => {
    if (!delays.includes(ms)) return set(fn, ms, ...args);
    last -= 1; // ids no real timer has
    held.set(last, { ms, fn: () => fn(...args) });
    return last;
  };
  window.clearTimeout = (id) => {
    if (!held.delete(id)) clear(id);
  };
  window.heldTimers = {
    /** How many timers of that delay wait. */
    waiting: (ms) => [...held.values()].filter((t) => t.ms === ms).length,
    /** Runs every timer of that delay that waits now (not those they set); gives how many ran. */
    run(ms) {
      const due = [...held].filter(([, t]) => t.ms === ms);
      for (const [id] of due) held.delete(id);
      for (const [, t] of due) t.fn();
      return due.length;
    },
  };
}
