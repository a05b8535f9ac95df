// A fake desktop host for browser tests: it puts `globalThis.veskHost` on the page before any of the
// page's modules load, records every call and answers from a script.
//
//   import { installFakeBridge, reject, hang, calls, clearCalls, setAnswer, sendLink, waitForCall }
//     from '../../helpers/fake-bridge.mjs';
//
//   await installFakeBridge(page, {               // before page.goto; a BrowserContext works too
//     rec_supported: true,                        // a JSON value: resolves with a fresh copy of it
//     rec_start: reject('Already recording.'),    // rejects with that plain text, as the host does
//     rec_stop: hang(),                           // never settles
//     rec_status: (args, ctx) => {                // a function: its SOURCE is evaluated in the page,
//       ctx.state.polls = (ctx.state.polls || 0) + 1;  // so it must not use the test's variables.
//       return { name: 'a.mp4', secs: ctx.state.polls, ended: false, error: null, system_sound: true };
//     },                                          // Return a value or a promise; throw a text (or an
//   }, { links: ['vesk-chat://join?s=…#…'] });     // Error) to reject with that text.
//
//   Function answers get (args, ctx): ctx.cmd, ctx.options, ctx.headers (object or null), ctx.raw
//   (true for a byte body, then args is a Uint8Array), ctx.state (one object for the page's life, shared
//   by all function answers), ctx.links (the host's app-link queue, an array), ctx.dispatchLink() (fires
//   the window event `vesk-link`). Write them as arrow functions or `function` expressions.
//
//   Unscripted commands answer as an idle host does: `take_links` empties the link queue, `rec_supported`
//   false, `rec_status` null, `media_list` [], `rec_set_mic` and `shell:open_url` null; any other command
//   rejects with "unknown command: <cmd>". A call whose args are neither a plain JSON object nor a
//   Uint8Array, or whose headers are not all texts, rejects with a "fake bridge: …" text (the real host
//   refuses those too).
//
//   await calls(page)            -> [{ cmd, args, raw, headers, at }, …] in call order; args is the JSON
//   await calls(page, 'rec_start')   object as sent, or for a byte body an array of numbers (raw: true);
//                                    headers is the object given in options.headers, or null.
//   await clearCalls(page)
//   await setAnswer(page, cmd, answer)  changes one answer in the loaded page and for later loads of it
//   await sendLink(page, url)    the host takes in an app link: queued when it begins with "vesk-chat:"
//                                and is at most 2048 bytes, at most 8 waiting; then `vesk-link` is fired
//                                (also when the queue was full). Resolves true when the link was queued.
//   await waitForCall(page, cmd, { count = 1, timeout = 5000 })  -> the calls of that command so far
//   await openFixture(page, relay.url)  an empty page shell (#app, #toasts, style sheet) under the page's CSP;
//                                import modules with page.evaluate(() => import("/js/…"))
//   await showLayout(page)       the room's empty layout drawn into that shell's #app
//
// Calls and state belong to one page load: a reload starts with no calls, the install-time links and the
// answers as last set.

const MARK = '__veskFakeAnswer';

/** An answer that rejects with `text` (a plain string, as the host's errors are). */
export const reject = (text) => ({ [MARK]: 'reject', text: String(text) });

/** An answer that never settles. */
export const hang = () => ({ [MARK]: 'hang' });

// Runs in the page. `entries` is a list of [cmd, answer] where a function answer is already a function.
function pageSide(entries, startLinks, mark) {
  const G = globalThis;
  if (!G.__veskFake) {
    const enc = new TextEncoder();
    const fake = { answers: Object.create(null), calls: [], state: {}, links: [] };
    const takeLink = (url) => {
      const ok = typeof url === 'string' && url.startsWith('vesk-chat:') && enc.encode(url).length <= 2048;
      if (!ok || fake.links.length >= 8) return false;
      fake.links.push(url);
      return true;
    };
    const dispatchLink = () => G.dispatchEvent(new Event('vesk-link'));
    const defaults = {
      take_links: () => fake.links.splice(0, fake.links.length),
      rec_supported: () => false,
      rec_status: () => null,
      media_list: () => [],
      rec_set_mic: () => null,
      'shell:open_url': () => null,
    };
    const plainObject = (v) =>
      v !== null && typeof v === 'object' && !Array.isArray(v) && Object.getPrototypeOf(v) === Object.prototype;
    const asText = (e) => (typeof e === 'string' ? e : e instanceof Error ? e.message : String(e));
    const later = (f) => setTimeout(f, 0);

    const invoke = (cmd, args, options) => {
      const raw = args instanceof Uint8Array;
      const headers = options && options.headers ? { ...options.headers } : null;
      let copy;
      try {
        copy = raw ? Array.from(args) : JSON.parse(JSON.stringify(args === undefined ? null : args));
      } catch {
        copy = String(args);
      }
      fake.calls.push({ cmd, args: copy, raw, headers, at: Date.now() });
      return new Promise((resolve, rejectCall) => {
        const fail = (e) => later(() => rejectCall(asText(e)));
        if (typeof cmd !== 'string' || !cmd) return fail('fake bridge: command name must be a text');
        if (!raw && !plainObject(args)) return fail('fake bridge: args must be a JSON object or a Uint8Array');
        if (headers && Object.values(headers).some((v) => typeof v !== 'string')) {
          return fail('fake bridge: header values must be texts');
        }
        const answer = cmd in fake.answers ? fake.answers[cmd] : null;
        if (!answer) {
          if (!defaults[cmd]) return fail(`unknown command: ${cmd}`);
          const value = defaults[cmd]();
          return later(() => resolve(value));
        }
        if (answer.kind === 'hang') return undefined;
        if (answer.kind === 'reject') return fail(answer.text);
        if (answer.kind === 'value') {
          const value = JSON.parse(answer.json);
          return later(() => resolve(value));
        }
        const ctx = { cmd, options, headers, raw, state: fake.state, links: fake.links, dispatchLink };
        let out;
        try {
          out = answer.fn(raw ? args : JSON.parse(JSON.stringify(args)), ctx);
        } catch (e) {
          return fail(e);
        }
        Promise.resolve(out).then((v) => later(() => resolve(v === undefined ? null : v)), fail);
        return undefined;
      });
    };

    fake.set = (cmd, answer) => {
      if (typeof answer === 'function') fake.answers[cmd] = { kind: 'fn', fn: answer };
      else if (answer && typeof answer === 'object' && answer[mark] === 'reject') {
        fake.answers[cmd] = { kind: 'reject', text: answer.text };
      } else if (answer && typeof answer === 'object' && answer[mark] === 'hang') fake.answers[cmd] = { kind: 'hang' };
      else fake.answers[cmd] = { kind: 'value', json: JSON.stringify(answer === undefined ? null : answer) };
    };
    fake.sendLink = (url) => {
      const queued = takeLink(url);
      dispatchLink();
      return queued;
    };
    for (const url of startLinks) takeLink(url);
    G.__veskFake = fake;
    Object.defineProperty(G, 'veskHost', {
      value: Object.freeze({ invoke }),
      configurable: false,
      enumerable: false,
      writable: false,
    });
  }
  for (const [cmd, answer] of entries) G.__veskFake.set(cmd, answer);
}

// Page source for a table of answers: functions become code, everything else JSON.
function entriesSource(script) {
  const parts = Object.entries(script).map(([cmd, answer]) => {
    const key = JSON.stringify(cmd);
    if (typeof answer === 'function') return `[${key}, (${answer.toString()})]`;
    return `[${key}, ${JSON.stringify(answer === undefined ? null : answer)}]`;
  });
  return `[${parts.join(',\n')}]`;
}

const scriptFor = (script, links = []) =>
  `(${pageSide.toString()})(${entriesSource(script)}, ${JSON.stringify(links)}, ${JSON.stringify(MARK)});`;

/**
 * Puts the fake host bridge on every page that `target` (a Page or a BrowserContext) loads from now on.
 * @param {import('playwright-core').Page | import('playwright-core').BrowserContext} target
 * @param {Record<string, unknown>} [script] command -> answer (see the top of this file)
 * @param {{links?: string[]}} [opts] app links waiting in the host's queue when a page loads
 */
export async function installFakeBridge(target, script = {}, opts = {}) {
  await target.addInitScript({ content: scriptFor(script, opts.links || []) });
}

/** Every bridge call the page made since it loaded (or since clearCalls), optionally of one command. */
export async function calls(page, cmd) {
  const all = await page.evaluate(() => (globalThis.__veskFake ? globalThis.__veskFake.calls : null));
  if (!all) throw new Error('fake bridge is not installed on this page');
  return cmd === undefined ? all : all.filter((c) => c.cmd === cmd);
}

export async function clearCalls(page) {
  await page.evaluate(() => {
    globalThis.__veskFake.calls.length = 0;
  });
}

/** Changes the answer to `cmd` in the loaded page and for every later load of it. */
export async function setAnswer(page, cmd, answer) {
  const src = scriptFor({ [cmd]: answer });
  await page.addInitScript({ content: src });
  await page.evaluate(src);
}

/** The host takes in an app link and tells the page; resolves true when the link was queued. */
export async function sendLink(page, url) {
  return page.evaluate((u) => globalThis.__veskFake.sendLink(u), url);
}

/** Waits until the page has made `count` calls of `cmd`; resolves with those calls. */
export async function waitForCall(page, cmd, { count = 1, timeout = 5000 } = {}) {
  const end = Date.now() + timeout;
  for (;;) {
    const found = await calls(page, cmd);
    if (found.length >= count) return found;
    if (Date.now() > end) throw new Error(`expected ${count} call(s) of ${cmd}, saw ${found.length}`);
    await new Promise((r) => setTimeout(r, 25));
  }
}

// The page's content security policy as the desktop shell sends it, for fixture pages that should be
// held to the same rules (no inline scripts or styles in markup).
export const PAGE_CSP = [
  "default-src 'self'", "script-src 'self'", "style-src 'self'", "img-src 'self' data: blob:",
  "media-src 'self' blob: mediastream:", "connect-src 'self' ipc: http://ipc.localhost http: https: ws: wss:",
  "object-src 'none'", "base-uri 'none'", "form-action 'none'",
].join('; ');

const SHELL_HTML = `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8">
<title>fixture</title><link rel="icon" href="/favicon.svg"><link rel="stylesheet" href="/css/app.css"></head>
<body><div id="app"></div><div id="toasts" aria-live="polite"></div></body></html>`;

/**
 * Opens an empty page shell (#app and #toasts, the style sheet, no entry module) at `base` + "/fixture.html",
 * under PAGE_CSP unless `csp` is false; tests then import the modules they need with `page.evaluate`.
 * @param {import('playwright-core').Page} page
 * @param {string} base an origin that serves web/, such as a relay's url
 */
export async function openFixture(page, base, { csp = true, html = SHELL_HTML } = {}) {
  const url = `${base}/fixture.html`;
  await page.route(url, (r) =>
    r.fulfill({ contentType: 'text/html', headers: csp ? { 'content-security-policy': PAGE_CSP } : {}, body: html }),
  );
  await page.goto(url);
}

/** Draws the room's empty layout (rail, sidebar, log, message box) into the shell's #app. */
export const showLayout = (page) => page.evaluate(async () => {
  const { h } = await import('/js/ui.js');
  const { LAYOUT } = await import('/js/room-layout.js');
  document.querySelector('#app').append(h(LAYOUT));
});
