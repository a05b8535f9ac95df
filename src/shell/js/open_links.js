// Sends links that would open a new window (target _blank, or Ctrl/Shift held) to the system browser.
(() => {
  if (window !== window.top || location.origin !== 'http://vesk.localhost') return;
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    let el = e.composedPath ? e.composedPath()[0] : e.target;
    if (el && el.nodeType !== 1) el = el.parentElement;
    const link = el && el.closest ? el.closest('a[href]') : null;
    if (!link || !link.href) return;
    if (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey) return;
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    globalThis.veskHost.invoke('shell:open_url', { url: url.href }).catch(() => {});
  });
})();
