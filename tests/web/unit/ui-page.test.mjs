// The page shell: its exact head and body, absolute paths, and no inline code anywhere.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFile } from 'node:fs/promises';

const html = await readFile(new URL('../../../web/index.html', import.meta.url), 'utf8');
const tags = (part) => [...part.matchAll(/<([a-z]+)\b([^>]*)>/g)].map(([, name, attrs]) => {
  const a = Object.fromEntries([...attrs.matchAll(/([a-z-]+)(?:="([^"]*)")?/g)].map(([, k, v]) => [k, v ?? '']));
  return [name, a];
});

test('the head holds exactly the page metadata, style sheet and entry module, in order', () => {
  assert.match(html, /^<!doctype html>\s*<html lang="en" data-theme="dark">/i);
  const head = html.slice(html.indexOf('<head>') + 6, html.indexOf('</head>'));
  assert.deepEqual(tags(head), [
    ['meta', { charset: 'utf-8' }],
    ['meta', { name: 'viewport', content: 'width=device-width, initial-scale=1, viewport-fit=cover' }],
    ['meta', { name: 'color-scheme', content: 'dark light' }],
    ['meta', { name: 'referrer', content: 'no-referrer' }],
    ['meta', { name: 'description', content: 'End-to-end encrypted chat, voice, video and screen sharing that barely touches your CPU.' }],
    ['meta', { name: 'theme-color', content: '#0e0e0f' }],
    ['title', {}],
    ['link', { rel: 'icon', href: '/favicon.svg', type: 'image/svg+xml' }],
    ['link', { rel: 'stylesheet', href: '/css/app.css' }],
    ['script', { type: 'module', src: '/js/main.js' }],
  ]);
  assert.match(head, /<title>vesk chat<\/title>/);
  assert.match(head, /<script type="module" src="\/js\/main.js"><\/script>/, 'the module script has no inline body');
});

test('the body holds the two mount points and the no-script notice', () => {
  const body = html.slice(html.indexOf('<body>') + 6, html.indexOf('</body>'));
  assert.deepEqual(tags(body), [['div', { id: 'app' }], ['div', { id: 'toasts', 'aria-live': 'polite' }], ['noscript', {}]]);
  assert.match(body, /<div id="app"><\/div>/);
  assert.match(body, /<div id="toasts" aria-live="polite"><\/div>/);
  assert.match(body, /<noscript>vesk chat needs JavaScript to encrypt your messages in the browser\.<\/noscript>/);
});

test('no inline styles, scripts or handlers in the page or the logo', async () => {
  const svg = await readFile(new URL('../../../web/favicon.svg', import.meta.url), 'utf8');
  for (const [name, text] of [['index.html', html], ['favicon.svg', svg]]) {
    assert.doesNotMatch(text, /\son[a-z]+\s*=/i, `${name}: event handler attribute`);
    assert.doesNotMatch(text, /\sstyle\s*=|<style/i, `${name}: inline style`);
    assert.doesNotMatch(text, /<script(?![^>]*\ssrc=)/i, `${name}: inline script`);
    assert.doesNotMatch(text, /<text\b|javascript:/i, name);
  }
  assert.match(svg, /^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" viewBox="0 0 (\d+) \1"/, 'a square image');
  assert.match(svg, /fill="#ff6a3d"/);
});
