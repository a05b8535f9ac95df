// Screenshots of the landing page in both themes, for a person to look at; not a test.
//   scripts/isolated node tests/web/shots/landing.mjs DIR
// In a browser tab with remembered rooms and a code half typed, in the desktop program with its
// server check answered, and as an invitation.
import { installFakeBridge } from '../../helpers/fake-bridge.mjs';
import { seedSettings } from '../../helpers/page-env.mjs';
import { shots } from './run.mjs';

await shots('landing.mjs', async ({ relay, browser, file }) => {
  const AT = Date.UTC(2026, 0, 2, 3, 4, 5);
  const rooms = (server) => [
    { ref: 'legal-winter-thank-year', name: 'Band practice', server, at: AT },
    { ref: 'abandon-ability-able-about', name: 'Abandon Ability', server, at: AT - 86_400_000 },
  ];

  const open = async (name, { desktop = false, hash = '' } = {}) => {
    const context = await browser.newContext({ viewport: { width: 1200, height: 800 } });
    const server = desktop ? relay.url : '';
    // An invitation shows only while no name is known; with one the room opens.
    const me = hash ? '' : 'Ann Lee';
    await context.addInitScript(seedSettings({ name: me, server, recentRooms: rooms(server), theme: 'dark' }));
    if (desktop) await installFakeBridge(context, {});
    const page = await context.newPage();
    await page.goto(`${relay.url}/${hash}`);
    await page.waitForSelector('.landing, .invite-hero');
    if (desktop) await page.waitForFunction(() => document.querySelector('.server-status')?.classList.contains('good'));
    if (!hash) await page.locator('[name="code"]').pressSequentially('legal win', { delay: 20 });
    for (const theme of ['dark', 'light']) {
      await page.evaluate(async (th) => (await import('/js/ui.js')).applyTheme(th, 'orange'), theme);
      await page.waitForTimeout(300); // the chips and the theme settle
      await page.screenshot({ path: file(`${name}-${theme}`), fullPage: true });
    }
    await context.close();
  };

  await open('landing-tab');
  await open('landing-desktop', { desktop: true });
  await open('landing-invite', { hash: '#legal-winter-thank-year' });
}, { ice: '[]' });
