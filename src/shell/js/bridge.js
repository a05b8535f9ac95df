// Puts the host bridge on the page before its modules load. Calls go out through the DevTools
// binding as one JSON text; the host answers by calling the settle function with the call's id.
(() => {
  if (window !== window.top || location.origin !== 'http://vesk.localhost') return;
  const send = globalThis.__veskBridge;
  if (typeof send !== 'function') return;
  const pending = new Map();
  let next = 1;
  const base64 = (bytes) => {
    let text = '';
    for (let i = 0; i < bytes.length; i += 0x8000) {
      text += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    }
    return btoa(text);
  };
  const settle = (id, ok, value) => {
    const call = pending.get(id);
    if (!call) return;
    pending.delete(id);
    if (ok) call.resolve(value); else call.reject(value);
  };
  Object.defineProperty(globalThis, '__veskSettle', { value: settle });
  const invoke = (cmd, args = {}, options = {}) => new Promise((resolve, reject) => {
    const id = next++;
    const msg = { id, cmd: String(cmd) };
    const headers = {};
    for (const [k, v] of Object.entries((options && options.headers) || {})) headers[String(k).toLowerCase()] = String(v);
    msg.headers = headers;
    if (args instanceof Uint8Array) msg.body = base64(args);
    else msg.args = args === undefined ? {} : args;
    let text;
    try { text = JSON.stringify(msg); } catch (e) { reject(String(e)); return; }
    pending.set(id, { resolve, reject });
    send(text);
  });
  Object.defineProperty(globalThis, 'veskHost', { value: Object.freeze({ invoke }), enumerable: false });
})();
