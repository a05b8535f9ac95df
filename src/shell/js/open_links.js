// Sends links that would open a new window (target _blank, Ctrl/Shift held, or a middle click) to the
// system browser.
(() => {
  if (window !== window.top || location.origin !== 'http://vesk.localhost') return;
  const schemes = new Set(['http:', 'https:', 'mailto:', 'tel:']);
  const linkOf = (e) => {
    let el = e.composedPath ? e.composedPath()[0] : e.target;
    if (el && el.nodeType !== 1) el = el.parentElement;
    const link = el && el.closest ? el.closest('a[href]') : null;
    return link && link.href ? link : null;
  };
  const openOutside = (e, link) => {
    let url;
    try { url = new URL(link.href); } catch { return; }
    if (!schemes.has(url.protocol)) return;
    e.preventDefault();
    globalThis.veskHost.invoke('shell:open_url', { url: url.href }).catch(() => {});
  };
  window.addEventListener('click', (e) => {
    if (e.defaultPrevented || e.button !== 0 || e.metaKey || e.altKey) return;
    const link = linkOf(e);
    if (!link || (link.target !== '_blank' && !e.ctrlKey && !e.shiftKey)) return;
    openOutside(e, link);
  });
  window.addEventListener('auxclick', (e) => {
    if (e.defaultPrevented || e.button !== 1) return;
    const link = linkOf(e);
    if (link) openOutside(e, link);
  });
})();
