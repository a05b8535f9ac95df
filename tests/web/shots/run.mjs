// What every screenshot script shares: the folder from its command line, a relay and a browser,
// both stopped when the pictures are taken (or taking them failed).
import { mkdirSync } from 'node:fs';
import path from 'node:path';
import { startRelay } from '../../helpers/relay.mjs';
import { launchBrowser } from '../../helpers/browser.mjs';

/** Runs `take({ dir, relay, browser, file })`, `file(name)` being the path of one picture. */
export async function shots(script, take, relayOpts) {
  const dir = process.argv[2];
  if (!dir) {
    console.error(`usage: ${script} DIR`);
    process.exit(2);
  }
  mkdirSync(dir, { recursive: true });
  const relay = await startRelay(relayOpts);
  const browser = await launchBrowser();
  try {
    await take({ dir, relay, browser, file: (name) => path.join(dir, `${name}.png`) });
    console.log(`screenshots in ${dir}`);
  } finally {
    await browser.close();
    await relay.stop();
  }
}
