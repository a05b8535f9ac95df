// Page zoom is off in this window: the zoom keys and Ctrl+wheel (a touchpad pinch arrives as one)
// leave the page at 100%. The page's own handlers still see the events.
(() => {
  const keys = new Set(['+', '=', '-', '_', '0']);
  const codes = new Set(['Equal', 'Minus', 'Digit0', 'NumpadAdd', 'NumpadSubtract', 'Numpad0']);
  addEventListener('keydown', (e) => {
    if ((e.ctrlKey || e.metaKey) && !e.altKey && (keys.has(e.key) || codes.has(e.code))) e.preventDefault();
  }, true);
  addEventListener('wheel', (e) => {
    if (e.ctrlKey) e.preventDefault();
  }, { capture: true, passive: false });
})();
