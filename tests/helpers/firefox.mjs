// Debian's firefox-esr through puppeteer-core over WebDriver BiDi, headless, with fake media devices,
// no permission prompts and ICE candidates on loopback. Each browser context is an empty profile.
import { execFileSync } from 'node:child_process';
import puppeteer from 'puppeteer-core';
import { requireIsolated } from './paths.mjs';

export const FIREFOX = process.env.VESK_FIREFOX || '/usr/bin/firefox-esr';

export const FIREFOX_PREFS = {
  'media.navigator.streams.fake': true,
  'media.navigator.permission.disabled': true,
  'media.autoplay.default': 0,
  // loopback candidates, written out: no mDNS names, which nothing resolves here
  'media.peerconnection.ice.loopback': true,
  'media.peerconnection.ice.obfuscate_host_addresses': false,
};

/**
 * Firefox takes its host address for ICE from the default route, and the test namespace has none:
 * one through loopback, with 127.0.0.1 as its source, keeps every packet on this machine.
 */
export function routeThroughLoopback() {
  requireIsolated();
  execFileSync('ip', ['route', 'replace', 'default', 'dev', 'lo', 'src', '127.0.0.1']);
}

/** @param {{prefs?: object}} [opts] */
export async function launchFirefox(opts = {}) {
  routeThroughLoopback();
  return puppeteer.launch({
    browser: 'firefox',
    executablePath: FIREFOX,
    protocol: 'webDriverBiDi',
    headless: true,
    extraPrefsFirefox: { ...FIREFOX_PREFS, ...(opts.prefs || {}) },
  });
}

/** Collects a page's script errors and console errors, as watchErrors does for chromium. */
export function watchFirefoxErrors(page) {
  const errors = [];
  page.on('pageerror', (e) => errors.push(String(e)));
  page.on('console', (m) => { if (m.type() === 'error') errors.push(m.text()); });
  return errors;
}
