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
