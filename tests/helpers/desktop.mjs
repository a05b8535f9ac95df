// Starts the built desktop program under the test's display with a fresh data folder, opens its
// chromium debugging port on loopback and connects playwright-core to it over CDP.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, chmodSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import net from 'node:net';
import os from 'node:os';
import path from 'node:path';
import { chromium } from 'playwright-core';
import { BUILD, requireIsolated } from './paths.mjs';

export const DESKTOP_BIN = path.join(BUILD, 'src', 'main', 'vesk-chat');
export const ORIGIN = 'http://vesk.localhost';

/** A free loopback port. */
export function freePort() {
  return new Promise((resolve, reject) => {
    const srv = net.createServer();
    srv.on('error', reject);
    srv.listen(0, '127.0.0.1', () => {
      const { port } = srv.address();
      srv.close(() => resolve(port));
    });
  });
}

/** A fresh home with XDG data, config and runtime folders, as the program finds them. */
export function freshHome() {
  const root = mkdtempSync(path.join(process.env.VESK_SCRATCH || os.tmpdir(), 'desktop-'));
  const dirs = { root, home: path.join(root, 'home'), data: path.join(root, 'data'), config: path.join(root, 'config'), runtime: path.join(root, 'run') };
  for (const d of [dirs.home, dirs.data, dirs.config, dirs.runtime]) mkdirSync(d, { recursive: true });
  chmodSync(dirs.runtime, 0o700);
  return dirs;
}

export function homeEnv(dirs) {
  return { HOME: dirs.home, XDG_DATA_HOME: dirs.data, XDG_CONFIG_HOME: dirs.config, XDG_RUNTIME_DIR: dirs.runtime };
}

/** Runs the program to its end (for modes that open no window). */
export function runDesktop(args, { env = {}, dirs = freshHome(), timeout = 30_000 } = {}) {
  requireIsolated();
  return new Promise((resolve) => {
    execFile(DESKTOP_BIN, args, { env: { ...process.env, ...homeEnv(dirs), ...env }, timeout }, (error, stdout, stderr) => {
      resolve({ code: error ? (error.code ?? null) : 0, signal: error?.signal ?? null, stdout, stderr });
    });
  });
}

/**
 * Starts vesk-chat and connects over CDP.
 * @param {{args?: string[], env?: object, dirs?: object, onSpawn?: Function}} [opts] pass `dirs` again to
 *   restart on the same data; `onSpawn` gets the process as soon as it is started
 */
export async function startDesktop(opts = {}) {
  requireIsolated();
  const dirs = opts.dirs || freshHome();
  const port = await freePort();
  const env = { ...process.env, ...homeEnv(dirs), VESK_DEVTOOLS_PORT: String(port), ...(opts.env || {}) };
  const proc = spawn(DESKTOP_BIN, opts.args || [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  opts.onSpawn?.(proc);
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const exited = new Promise((resolve) => proc.on('exit', (code, signal) => resolve({ code, signal })));

  const deadline = Date.now() + 30_000;
  let browser;
  for (;;) {
    if (proc.exitCode !== null) throw new Error(`vesk-chat exited with ${proc.exitCode}:\n${out}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/json/version`);
      if (res.ok) { browser = await chromium.connectOverCDP(`http://127.0.0.1:${port}`); break; }
    } catch { /* not up yet */ }
    if (Date.now() > deadline) { proc.kill('SIGKILL'); throw new Error(`no debugging port:\n${out}`); }
    await new Promise((r) => setTimeout(r, 100));
  }
  const page = await findPage(browser);
  await page.waitForLoadState('load');
  return {
    proc, port, browser, page, dirs, exited,
    log: () => out,
    /** Asks the program to end (as a desktop session would) and waits for it. */
    async stop() {
      await browser.close().catch(() => {});
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      const timer = setTimeout(() => proc.kill('SIGKILL'), 15_000);
      const result = await exited;
      clearTimeout(timer);
      return result;
    },
  };
}

async function findPage(browser) {
  const deadline = Date.now() + 15_000;
  for (;;) {
    for (const ctx of browser.contexts()) {
      for (const p of ctx.pages()) if (p.url().startsWith(ORIGIN)) return p;
    }
    if (Date.now() > deadline) throw new Error('the desktop page did not appear');
    await new Promise((r) => setTimeout(r, 100));
  }
}

/** Calls the host bridge from the page; gives {ok} or {err, type} (the rejection and its typeof). */
export function invoke(page, cmd, args, options) {
  return page.evaluate(async ([c, a, o, bytes]) => {
    try {
      return { ok: await globalThis.veskHost.invoke(c, bytes ? new Uint8Array(a) : a, o) };
    } catch (e) {
      return { err: e, type: typeof e };
    }
  }, [cmd, args instanceof Uint8Array ? [...args] : args, options, args instanceof Uint8Array]);
}

/** Runs a command and gives its stdout. */
export function sh(cmd, args) {
  return new Promise((resolve) => execFile(cmd, args, (error, stdout) => resolve(error ? '' : stdout)));
}

/** A fresh home whose page has a name already, so that a link goes straight into its room. */
export async function namedUser() {
  const dirs = freshHome();
  const app = await startDesktop({ dirs });
  await app.page.evaluate(() => localStorage.setItem('vesk.settings.v1', JSON.stringify({ name: 'Ada' })));
  await app.stop();
  return dirs;
}

/** Polls `fn` until it gives a truthy value (which it returns) or `ms` pass (then it throws `what`). */
export async function until(fn, what, ms = 15_000) {
  const end = Date.now() + ms;
  let last;
  for (;;) {
    last = await fn();
    if (last) return last;
    if (Date.now() > end) throw new Error(`waited for ${what}; last saw ${JSON.stringify(last)}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

/** The X id of the program's window (its one big window of class vesk-chat), or null. */
export async function mainWindowId() {
  for (const id of (await sh('xdotool', ['search', '--class', 'vesk-chat'])).trim().split('\n').filter(Boolean)) {
    const info = await sh('xwininfo', ['-id', id]);
    if (Number(/Width: (\d+)/.exec(info)?.[1]) > 100) return id;
  }
  return null;
}

/** The window's _NET_WM_STATE atoms without their prefix, lower case: ['maximized_vert', 'hidden']. */
export async function windowStates(id) {
  const line = await sh('xprop', ['-id', id, '_NET_WM_STATE']);
  return [...line.matchAll(/_NET_WM_STATE_(\w+)/g)].map((m) => m[1].toLowerCase());
}

/** Whether the window manager has given the window the focus. */
export async function hasFocus(id) {
  return (await sh('xdotool', ['getactivewindow'])).trim() === String(id);
}

/** Every page target chromium has, in every browser context (incognito windows too). */
export async function pageTargets(browser) {
  const cdp = await browser.newBrowserCDPSession();
  try {
    const { targetInfos } = await cdp.send('Target.getTargets');
    return targetInfos.filter((t) => t.type === 'page');
  } finally {
    await cdp.detach().catch(() => {});
  }
}

/** A stand-in for the system's opener first on PATH: `opened()` gives the argument lists it got. */
export function standInOpener(dir) {
  const bin = path.join(dir, 'opener-bin');
  mkdirSync(bin, { recursive: true });
  const record = path.join(dir, 'opened.txt');
  writeFileSync(path.join(bin, 'xdg-open'), `#!/bin/sh\nprintf '%s\\n' "$#" "$@" >> "${record}"\n`);
  chmodSync(path.join(bin, 'xdg-open'), 0o755);
  return {
    env: { PATH: `${bin}:${process.env.PATH}` },
    opened() {
      if (!existsSync(record)) return [];
      const lines = readFileSync(record, 'utf8').split('\n');
      const calls = [];
      for (let i = 0; i < lines.length && lines[i] !== '';) { const n = Number(lines[i]); calls.push(lines.slice(i + 1, i + 1 + n)); i += 1 + n; }
      return calls;
    },
  };
}
