// Screenshots of the settings window in both themes, for a person to look at; not a test.
//   scripts/isolated node tests/web/shots/settings.mjs DIR
// Every tab as a browser tab shows it (the camera previewing, the microphone test running), the end
// of each tab that scrolls, and the tabs that differ in the desktop program; then the tabs with
// switches, swatches and the theme choice in forced colours (a high-contrast theme), dark and light.
import { installFakeBridge, openFixture } from '../../helpers/fake-bridge.mjs';
import { shots } from './run.mjs';

await shots('settings.mjs', async ({ relay, browser, file }) => {
  const open = async (bridge) => {
    const context = await browser.newContext({ viewport: { width: 1100, height: 760 } });
    if (bridge) await installFakeBridge(context, bridge);
    const page = await context.newPage();
    await openFixture(page, relay.url);
    await page.evaluate(async () => {
      window.S = await import('/js/settings.js');
      window.UI = await import('/js/settings-ui.js');
    });
    return page;
  };
  const show = (page, tab) => page.evaluate((tb) => { window.UI.openSettings({}, tb); }, tab);
  const theme = (page, th, accent) => page.evaluate(async ([t, a]) => (await import('/js/ui.js')).applyTheme(t, a), [th, accent]);
  // The dialog's pop-in has to end before the picture is taken.
  const shoot = async (page, name) => {
    await page.waitForTimeout(400);
    await page.screenshot({ path: file(name) });
  };

  const page = await open(null);
  await page.evaluate(() => window.S.save({ name: 'Ann Lee', status: 'on a break', about: 'Plays the cello.' }));
  for (const th of ['dark', 'light']) {
    await theme(page, th, 'orange');
    for (const tab of ['profile', 'look', 'av', 'perf', 'rec', 'privacy']) {
      await show(page, tab);
      if (tab === 'av') {
        await page.click('[data-cam]');
        await page.waitForFunction(() => document.querySelector('.cam-box').classList.contains('live'));
        await page.click('.test-row button');
        await page.waitForTimeout(300);
      }
      await shoot(page, `settings-${tab}-${th}`);
      if (await page.$eval('.pane', (el) => el.scrollHeight > el.clientHeight + 20)) {
        await page.$eval('.pane', (el) => { el.scrollTop = el.scrollHeight; });
        await shoot(page, `settings-${tab}-${th}-end`);
      }
    }
  }

  // A switch on beside one that is off; the camera's blur switch is disabled on a camera without blur.
  await page.evaluate(() => window.S.save({ compact: true }));
  for (const th of ['dark', 'light']) {
    await page.emulateMedia({ forcedColors: 'active', colorScheme: th });
    await theme(page, th, 'orange');
    for (const tab of ['look', 'profile', 'perf', 'av']) {
      await show(page, tab);
      await shoot(page, `settings-forced-${tab}-${th}`);
    }
    await page.$eval('.pane', (el) => { el.scrollTop = el.scrollHeight; });
    await shoot(page, `settings-forced-av-${th}-end`);
  }
  await page.emulateMedia({ forcedColors: 'none' });

  const desktop = await open({ rec_supported: true });
  await desktop.evaluate(() => window.S.save({ name: 'Ann Lee', server: 'https://relay.example.org' }));
  for (const th of ['dark', 'light']) {
    await theme(desktop, th, 'blue');
    for (const tab of ['profile', 'rec', 'privacy']) {
      await show(desktop, tab);
      await shoot(desktop, `settings-desktop-${tab}-${th}`);
    }
  }
});
