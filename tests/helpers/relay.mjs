// Starts the real relay on a free loopback port for one test and stops it afterwards.
import { spawn } from 'node:child_process';
import path from 'node:path';
import { BUILD, WEB, requireIsolated } from './paths.mjs';

export const RELAY_BIN = path.join(BUILD, 'relay', 'vesk-relay');

/**
 * @param {{web?: string, ice?: string, args?: string[], listen?: string}} [opts]
 * @returns {Promise<{url: string, wsUrl: string, port: number, proc: import('node:child_process').ChildProcess, stop: () => Promise<void>, log: () => string}>}
 */
export async function startRelay(opts = {}) {
  requireIsolated();
  const args = ['--listen', opts.listen || '127.0.0.1:0', '--web', opts.web || WEB];
  if (opts.ice !== undefined) args.push('--ice', opts.ice);
  args.push(...(opts.args || []));
  const proc = spawn(RELAY_BIN, args, { stdio: ['ignore', 'pipe', 'pipe'] });
  let out = '';
  proc.stdout.on('data', (d) => { out += d; });
  proc.stderr.on('data', (d) => { out += d; });
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`relay did not start:\n${out}`)), 10_000);
    const check = () => {
      const m = /listening on https?:\/\/[^\s:]+:(\d+)/.exec(out);
      if (m) { clearTimeout(timer); resolve(Number(m[1])); }
    };
    proc.stdout.on('data', check);
    proc.on('exit', (code) => { clearTimeout(timer); reject(new Error(`relay exited with ${code}:\n${out}`)); });
  });
  const scheme = args.includes('--tls-cert') ? 'https' : 'http';
  const url = `${scheme}://127.0.0.1:${port}`;
  return {
    url,
    wsUrl: url.replace(/^http/, 'ws') + '/ws',
    port,
    proc,
    log: () => out,
    stop: () => new Promise((resolve) => {
      if (proc.exitCode !== null || proc.signalCode !== null) return resolve();
      proc.once('exit', () => resolve());
      proc.kill('SIGTERM');
    }),
  };
}
