// A real screen reader for browser tests: Orca on an accessibility bus of the test's own, with an X
// display of its own, its speech going to a silent module and written, line by line, to its debug log.
// What it says is read back from that log.
//
//   import { startScreenReader } from '../../helpers/screen-reader.mjs';
//   const sr = await startScreenReader();          // inside scripts/isolated; sr.env for the browser
//   const browser = await launchBrowser({ headless: false, env: sr.env, args: ['--force-renderer-accessibility'] });
//   await sr.focusWindow('vesk chat');             // Orca follows the window that has the X focus
//   const said = await sr.after(() => sr.key('Return'), (s) => s.some((l) => /dialog/.test(l.text)));
//     -> [{ text, live }]: each line Orca spoke from the call of `act` until `done` held (or the
//        time ran out); `live` marks what it read out of a live region.
//   sr.keyEcho(said)                                // the lines that only echo a key
//   await sr.stop();
import { spawn, execFile } from 'node:child_process';
import { promisify } from 'node:util';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { requireIsolated } from './paths.mjs';

const run = promisify(execFile);
const HERE = path.dirname(fileURLToPath(import.meta.url));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// Orca through a starter that lets it run beside other readers of this user (orca/start.py).
const ORCA = ['/usr/bin/python3', path.join(HERE, 'orca', 'start.py')];

async function waitFor(fn, what, timeout = 60_000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`screen reader: timed out waiting for ${what}`);
    await sleep(100);
  }
}

/** The lines spoken in a stretch of Orca's debug log, in order; `live` for a live region's. */
export function spoken(log) {
  const out = [];
  let live = false;
  let key = false;
  for (const line of log.split('\n')) {
    if (line.includes('vvvvv PRESENT LIVE REGION MESSAGE')) live = true;
    else if (line.includes('^^^^^ PRESENT LIVE REGION MESSAGE')) live = false;
    else if (line.includes('vvvvv PROCESS ATSPI_KEY_PRESSED_EVENT')) key = true;
    else if (line.includes('^^^^^ PROCESS ATSPI_KEY_PRESSED_EVENT')) key = false;
    const m = /SPEECH OUTPUT: '(.*)' ?\{/.exec(line);
    if (m) out.push({ text: m[1].trim(), live, key });
  }
  return out;
}

export async function startScreenReader() {
  requireIsolated();
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vesk-sr-'));
  fs.chmodSync(dir, 0o700);
  const procs = [];
  const start = (cmd, args, env, name, out = 'ignore') => {
    // A process group each, so that what it starts (the buses' own daemons) ends with it.
    const p = spawn(cmd, args, { env, detached: true, stdio: ['ignore', out, fs.openSync(path.join(dir, `${name}.log`), 'a')] });
    procs.push(p);
    return p;
  };

  // The display: Xvfb tells the number it took.
  const xvfb = start('Xvfb', ['-displayfd', '1', '-screen', '0', '1280x900x24', '-nolisten', 'tcp'], process.env, 'xvfb', 'pipe');
  let num = '';
  xvfb.stdout.on('data', (d) => { num += d; });
  await waitFor(() => /\d+\n/.test(num), 'the X display');
  const display = `:${num.trim()}`;

  // A session bus, and the accessibility bus switched on over it.
  const bus = start('dbus-daemon', ['--session', '--nofork', '--print-address=1'], process.env, 'dbus', 'pipe');
  let address = '';
  bus.stdout.on('data', (d) => { address += d; });
  await waitFor(() => address.includes('\n'), 'the session bus');
  const xdg = path.join(dir, 'config');
  fs.mkdirSync(path.join(xdg, 'speech-dispatcher'), { recursive: true });
  fs.copyFileSync(path.join(HERE, 'orca', 'speechd.conf'), path.join(xdg, 'speech-dispatcher', 'speechd.conf'));
  const prefs = path.join(dir, 'orca-prefs');
  fs.mkdirSync(prefs);
  fs.copyFileSync(path.join(HERE, 'orca', 'orca-customizations.py'), path.join(prefs, 'orca-customizations.py'));
  fs.writeFileSync(path.join(prefs, '__init__.py'), '');
  const env = {
    ...process.env,
    DISPLAY: display,
    DBUS_SESSION_BUS_ADDRESS: address.trim(),
    XDG_RUNTIME_DIR: dir,
    XDG_CONFIG_HOME: xdg,
    GNOME_ACCESSIBILITY: '1',
    ACCESSIBILITY_ENABLED: '1',
    NO_AT_BRIDGE: '0',
  };
  start('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately'], env, 'atspi');
  await waitFor(async () => {
    try {
      for (const k of ['IsEnabled', 'ScreenReaderEnabled']) {
        await run('dbus-send', ['--session', '--print-reply', '--dest=org.a11y.Bus', '/org/a11y/bus',
          'org.freedesktop.DBus.Properties.Set', 'string:org.a11y.Status', `string:${k}`, 'variant:boolean:true'], { env });
      }
      return true;
    } catch {
      return false;
    }
  }, 'the accessibility bus');

  const log = path.join(dir, 'orca.debug');
  start(ORCA[0], [...ORCA.slice(1), '-u', prefs, '--debug-file', log], env, 'orca');
  const bytes = () => (fs.existsSync(log) ? fs.readFileSync(log) : Buffer.alloc(0));
  const read = () => bytes().toString();
  // Ready once it listens for the events it acts on.
  await waitFor(() => read().includes('registering listener for: window:activate'), 'Orca to start', 120_000);

  const sr = {
    env,
    dir,
    /**
     * Gives the X focus to the window whose title holds `name` (a new one may have it already, so no
     * event tells when Orca follows: the first step that waits for its speech does).
     */
    focusWindow: (name) => run('xdotool', ['search', '--sync', '--name', name, 'windowfocus', '--sync'], { env }),
    /** Presses keys on the focused window, as a person would. */
    key: (...keys) => run('xdotool', ['key', '--delay', '150', ...keys], { env }),
    /** Types text on the focused window, key by key. */
    type: (text, delay = 120) => run('xdotool', ['type', '--delay', String(delay), text], { env }),
    /**
     * Runs `act`, then collects what Orca says until `done(lines)` holds and Orca has been quiet for
     * `settle` ms, or `timeout` ms went by; the lines spoken since `act` began.
     */
    async after(act, done, { settle = 1500, timeout = 30_000 } = {}) {
      const from = bytes().length;
      await act();
      const end = Date.now() + timeout;
      let seen = '';
      let quietSince = Date.now();
      for (;;) {
        const tail = bytes().subarray(from).toString();
        if (tail !== seen) {
          seen = tail;
          quietSince = Date.now();
        }
        const lines = spoken(seen);
        if ((done(lines) && Date.now() - quietSince >= settle) || Date.now() > end) return lines;
        await sleep(100);
      }
    },
    async stop() {
      // Orca may linger over its speech server on a polite request; none of these keeps anything.
      for (const p of procs.reverse()) {
        p.stdout?.destroy();
        try {
          process.kill(-p.pid, 'SIGKILL');
        } catch {
          // gone already
        }
      }
      await Promise.all(procs.map((p) => (p.exitCode === null && p.signalCode === null ? new Promise((r) => p.once('exit', r)) : null)));
      fs.rmSync(dir, { recursive: true, force: true });
    },
  };
  return sr;
}

/** The lines that are no echo of a key pressed. */
export const notKeys = (lines) => lines.filter((l) => !l.key);
