// The page's one gateway to the desktop host: every host command the page uses has a small wrapper
// here, and app links from the host are fed to the page. No other module touches the host bridge.

const host = globalThis.veskHost;

/** True inside the desktop program, where the host has put its bridge on the page. */
export const DESKTOP = typeof host?.invoke === 'function';

const NOT_HERE = 'Only in the desktop app';

/**
 * Calls one host command. `args` is a JSON object, or a Uint8Array sent as the raw body;
 * `options.headers` become request headers. Resolves with the command's JSON answer and rejects
 * with the host's error text.
 */
export function invoke(cmd, args = {}, options) {
  if (!DESKTOP) return Promise.reject(new Error(NOT_HERE));
  try {
    return host.invoke(cmd, args, options);
  } catch (err) {
    return Promise.reject(err);
  }
}

function asBytes(bytes) {
  if (bytes instanceof Uint8Array) return bytes;
  if (ArrayBuffer.isView(bytes)) return new Uint8Array(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  return new Uint8Array(bytes);
}

/** Writes bytes to a file of the media library; the first piece of a file replaces it, later ones append. */
export function writeMedia(kind, name, bytes, append = false) {
  let body;
  try {
    body = asBytes(bytes);
  } catch (err) {
    return Promise.reject(err);
  }
  return invoke('media_write', body, {
    headers: { 'x-kind': String(kind), 'x-name': String(name), 'x-append': append ? '1' : '0' },
  });
}

export const listMedia = () => invoke('media_list', {});
export const openMedia = (kind, name) => invoke('media_open', { kind, name });
export const revealMedia = (kind, name) => invoke('media_reveal', { kind, name });
export const deleteMedia = (kind, name) => invoke('media_delete', { kind, name });
export const openMediaFolder = (kind) => invoke('media_folder', { kind });

// The host is asked once per page whether it can record natively; callers that come before its
// answer wait for the same question.
let supported = null;

/** Resolves true when the desktop host can record the screen itself; never rejects. */
export function nativeRecorder() {
  if (!DESKTOP) return Promise.resolve(false);
  supported ??= invoke('rec_supported', {}).then((answer) => answer === true, () => false);
  return supported;
}

export const recSources = () => invoke('rec_sources', {});
export const recStart = (args) => invoke('rec_start', { args });
export const recStop = () => invoke('rec_stop', {});
export const recStatus = () => invoke('rec_status', {});

/** Turns the microphone's part of a running recording on or off; always resolves. */
export async function recSetMic(on) {
  try {
    await invoke('rec_set_mic', { on });
  } catch {
    // nothing to tell: no control depends on the answer
  }
}

/**
 * Calls `fn(url)` for every app link the host hands over: once now, for the links that started the
 * program, and again whenever the host says a new one arrived. Does nothing in a browser tab.
 */
export function onInviteLinks(fn) {
  if (!DESKTOP) return;
  const drain = () =>
    invoke('take_links', {}).then(
      (links) => {
        if (!Array.isArray(links)) return;
        // The host has already let go of these links, so one that fails must not cost the others.
        for (const link of links) {
          if (typeof link !== 'string') continue;
          try {
            fn(link);
          } catch {
            // a link that cannot be opened is dropped
          }
        }
      },
      () => {},
    );
  globalThis.addEventListener('vesk-link', drain);
  drain();
}
