// Orca reading a headful chromium over the accessibility bus, for the tests of what a screen reader
// user hears: one relay, one reader and one browser for the file, a window of its own for each page,
// and keys sent through X as a person's are.
import { before, after } from 'node:test';
import { startRelay } from '../../helpers/relay.mjs';
import { launchBrowser } from '../../helpers/browser.mjs';
import { installFakeBridge } from '../../helpers/fake-bridge.mjs';
import { seedSettings } from '../../helpers/page-env.mjs';
import { notKeys, startScreenReader } from '../../helpers/screen-reader.mjs';

export let relay;
export let sr;
export let browser;

before(async () => {
  relay = await startRelay({ ice: '[]' });
  sr = await startScreenReader();
  browser = await launchBrowser({
    headless: false, env: sr.env, args: ['--force-renderer-accessibility', '--window-size=1200,800', '--window-position=0,0'],
  });
});

after(async () => {
  await browser?.close();
  await sr?.stop();
  await relay?.stop();
});

export const code = () => ['legal', 'winter', 'thumb', 'oyster'].sort(() => Math.random() - 0.5).join('-');

/**
 * A page of its own window, with Orca following it; in the room `ref` (any) when `room`, as the
 * desktop program with `desktop`.
 */
export async function open(t, { room = true, desktop = false, ref = code() } = {}) {
  const context = await browser.newContext({ viewport: null });
  t.after(() => context.close());
  await context.addInitScript(seedSettings({ name: 'Ann Lee', server: desktop ? relay.url : '' }));
  if (desktop) {
    await installFakeBridge(context, {
      rec_supported: true,
      rec_sources: [{ id: 'screen:1', kind: 'screen', title: 'Screen 1', app: '', width: 1920, height: 1080, thumb: null }],
    });
  }
  const page = await context.newPage();
  await page.goto(`${relay.url}/${room ? `#${ref}` : ''}`);
  await page.waitForSelector(room ? '.room' : '.landing form');
  if (room) await page.waitForFunction(() => document.querySelector('.me-status')?.textContent !== 'Connecting…');
  await sr.focusWindow('vesk chat');
  return page;
}

/** Moves the focus to `sel` and waits until Orca has said `name`, so that what follows is the next step's. */
export const focusOn = (page, sel, name) => sr.after(() => page.focus(sel), (said) => said.some((l) => l.text.includes(name)));

/** Presses `key` and waits until Orca has said a line that `want` matches; the lines said. */
export const pressFor = async (key, want) => notKeys(await sr.after(() => sr.key(key), (said) => said.some((l) => want.test(l.text))));

export const texts = (said) => JSON.stringify(said.map((l) => l.text));
