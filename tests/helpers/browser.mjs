// Debian's chromium through playwright-core, headless, with fake media devices and a new empty profile.
import { chromium } from 'playwright-core';
import { CHROMIUM, requireIsolated } from './paths.mjs';

export const CHROMIUM_ARGS = [
  '--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--no-default-browser-check',
  '--disable-background-networking', '--disable-component-update', '--disable-sync',
  '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream',
  '--autoplay-policy=no-user-gesture-required', '--allow-loopback-in-peer-connection',
  // pages of one loopback origin talk to a relay on another loopback port
  '--disable-features=LocalNetworkAccessChecks',
];

/**
 * Launches a browser; every context it makes starts with an empty profile.
 * @param {{args?: string[], headless?: boolean, env?: Record<string, string>}} [opts]
 */
export async function launchBrowser(opts = {}) {
  requireIsolated();
  return chromium.launch({
    executablePath: CHROMIUM,
    headless: opts.headless ?? true,
    args: [...CHROMIUM_ARGS, ...(opts.args || [])],
    ...(opts.env ? { env: opts.env } : {}),
  });
}

/** Collects console errors and page errors of a page, so that a test can assert there were none. */
export function watchErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  return errors;
}
