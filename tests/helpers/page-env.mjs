// What the page's browser tests set up again and again: one relay and one browser for a test file,
// and pages in contexts of their own at the relay's origin.
//
//   import { pageEnv, scriptErrors, until } from '../../helpers/page-env.mjs';
//   const env = pageEnv({ relay: { ice: '[]' } });     // registers before/after; env.relay, env.browser
//   const { page, errors, context } = await env.open(t, {
//     context: { viewport: { width: 1280, height: 800 } },   // newContext options
//     permissions: ['clipboard-read'],                  // granted at the relay's origin, with microphone and camera
//     init: [SCRIPT],                                   // init scripts of the context, in this order
//     bridge: { rec_supported: true }, links: [],       // the fake host (fake-bridge.mjs)
//     fixture: true,                                    // or openFixture's options
//     route: { '/x.html': HTML, '/x.js': JS }, csp,     // files served at the relay (routeFiles)
//     browser,                                          // another browser than env.browser
//   });
//   errors: the page's console and script errors; scriptErrors(errors) leaves out failed resources.
//   The context closes when `t` ends; without `t` the caller closes it.
import { before, after } from 'node:test';
import { startRelay } from './relay.mjs';
import { launchBrowser, watchErrors } from './browser.mjs';
import { PAGE_CSP, installFakeBridge, openFixture } from './fake-bridge.mjs';

// Chromium gathers no ICE candidates in a context that holds other permissions but not these.
const DEVICES = ['microphone', 'camera'];

/** Console and script errors other than a resource that failed to load (a style sheet, an icon). */
export const scriptErrors = (errors) => errors.filter((e) => !e.startsWith('Failed to load resource'));

/** Grants `permissions` at `origin`, with the devices that ICE gathering needs beside any other. */
export async function grant(context, origin, permissions) {
  await context.grantPermissions([...permissions, ...DEVICES], { origin });
}

/** An init script that stores `settings` as the page's saved settings on the first load only. */
export const seedSettings = (settings) => ({
  content: `if (!sessionStorage.getItem('seeded')) {
        sessionStorage.setItem('seeded', '1');
        localStorage.setItem('vesk.settings.v1', ${JSON.stringify(JSON.stringify(settings))});
      }`,
});

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Polls `fn` (sync or async) from Node until it returns a truthy value; resolves with that value. */
export async function until(fn, what = 'a condition', timeout = 10_000, every = 50) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(every);
  }
}

/**
 * Serves `files` (path -> body; the type follows from the extension) at `base`; an .html file is served
 * under PAGE_CSP unless `csp` is false or another policy text. A path may end in "*" to match any query.
 */
export async function routeFiles(page, base, files, { csp = PAGE_CSP } = {}) {
  for (const [file, body] of Object.entries(files)) {
    const ext = file.replace(/\*$/, '').split('.').pop();
    const contentType = { html: 'text/html', js: 'text/javascript', css: 'text/css' }[ext] || 'text/plain';
    const headers = ext === 'html' && csp ? { 'content-security-policy': csp } : {};
    await page.route(`${base}${file}`, (r) => r.fulfill({ contentType, headers, body }));
  }
}

/**
 * A relay and a browser for the tests of one file, started before them and stopped after them.
 * @param {{relay?: object | false, browser?: object}} [opts] startRelay's and launchBrowser's options;
 *   relay: false starts none
 */
export function pageEnv(opts = {}) {
  let started = null;
  const env = {
    relay: null,
    browser: null,
    // Node 20 runs a file's top-level before hooks side by side: a hook of the file's own awaits this.
    ready: () => {
      started ??= (async () => {
        if (opts.relay !== false) env.relay = await startRelay(opts.relay);
        env.browser = await launchBrowser(opts.browser);
      })();
      return started;
    },
    /** A page in a new context; see the top of this file. */
    open: async (t, o) => {
      await env.ready();
      return openPage(env, t, o);
    },
  };
  before(env.ready);
  after(async () => {
    await env.browser?.close();
    await env.relay?.stop();
  });
  return env;
}

async function openPage(env, t, o = {}) {
  const context = await (o.browser || env.browser).newContext(o.context);
  if (t) t.after(() => context.close());
  if (o.permissions) await grant(context, env.relay.url, o.permissions);
  for (const script of o.init || []) await context.addInitScript(script);
  if (o.bridge) await installFakeBridge(context, o.bridge, { links: o.links });
  const page = await context.newPage();
  const errors = watchErrors(page);
  if (o.route) await routeFiles(page, env.relay.url, o.route, { csp: o.csp });
  if (o.fixture) await openFixture(page, env.relay.url, o.fixture === true ? {} : o.fixture);
  return { page, errors, context };
}

/** The page's saved settings as they stand in local storage. */
export const storedSettings = (page) =>
  page.evaluate(() => JSON.parse(localStorage.getItem('vesk.settings.v1') || '{}'));
