// Where the tests find the tree, the build and the browser.
import { fileURLToPath } from 'node:url';
import path from 'node:path';

export const ROOT = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD = process.env.VESK_BUILD_DIR || path.join(ROOT, 'build');
export const WEB = path.join(ROOT, 'web');
export const CHROMIUM = process.env.VESK_CHROMIUM || '/usr/bin/chromium';

export function requireIsolated() {
  if (process.env.VESK_ISOLATED !== '1') {
    throw new Error('run this test through scripts/isolated (a loopback-only network namespace)');
  }
}
