// Screenshots of keyboard focus in a room, for a person to look at; not a test.
//   scripts/isolated node tests/web/shots/focus.mjs DIR
// Each picture is taken after keys only, so the rings are the ones a keyboard user sees: a chat row
// and its tools, the message box, the room menu, the emoji picker, a member's card, the settings tabs,
// swatches and the picture upload, the rename dialog and the narrow drawer; in the dark look with
// the orange accent and in the light look with the yellow one, the faintest on white.
import { openMember } from '../e2e/room-fixture.mjs';
import { shots } from './run.mjs';

const CODE = 'oxygen-oyster-ozone-cabin';

const tabTo = async (page, sel, back = false) => {
  for (let i = 0; i < 80; i++) {
    if (await page.evaluate((s) => !!document.activeElement?.matches(s), sel)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`never reached ${sel}`);
};

await shots('focus.mjs', async ({ relay, browser, file }) => {
  const bob = await openMember(browser, relay, 'Bob', { code: CODE });
  for (const [look, accent] of [['dark', 'orange'], ['light', 'yellow']]) {
    const ann = await openMember(browser, relay, 'Ann Lee', { code: CODE, width: 1200, height: 760 });
    await ann.evaluate(async ([th, ac]) => {
      const { save } = await import('/js/settings.js');
      const { applyTheme } = await import('/js/ui.js');
      save({ theme: th, accent: ac });
      applyTheme(th, ac);
    }, [look, accent]);
    const shoot = async (name) => {
      await ann.waitForTimeout(350); // pop-in and fades end first
      await ann.screenshot({ path: file(`focus-${name}-${look}`) });
    };
    await bob.locator('.composer textarea').fill(`Morning, this is the ${look} look ||with a secret||`);
    await bob.locator('.composer textarea').press('Enter');
    await ann.waitForFunction(() => document.querySelectorAll('.log .msg').length > 0);
    await ann.keyboard.type('On my way');
    await ann.keyboard.press('Enter');
    await shoot('composer');

    await tabTo(ann, '.log .msg', true);
    await ann.keyboard.press('ArrowUp');
    await shoot('row');
    await tabTo(ann, '.row-focus [data-mact="reply"]');
    await shoot('row-tool');
    await tabTo(ann, '.row-focus [data-mact="pick"]', true);
    await ann.keyboard.press('Enter');
    await ann.keyboard.press('ArrowRight');
    await shoot('emoji');
    await ann.keyboard.press('Escape');

    await tabTo(ann, '.room-title', true);
    await ann.keyboard.press('Enter');
    await ann.keyboard.press('ArrowDown');
    await shoot('menu');
    await ann.keyboard.press('Home');
    await ann.keyboard.press('Enter');
    await shoot('rename');
    await ann.keyboard.press('Escape');
    await shoot('title-back');

    await tabTo(ann, '.member-list .member');
    await ann.keyboard.press('ArrowDown');
    await shoot('member');
    await ann.keyboard.press('Enter');
    await shoot('card');
    await ann.keyboard.press('Escape');

    await tabTo(ann, '.me-bar [data-act="settings"]', true);
    await ann.keyboard.press('Enter');
    await ann.keyboard.press('ArrowDown');
    await shoot('settings-tab');
    await tabTo(ann, '.swatch[data-a]');
    await shoot('settings-accent');
    await ann.keyboard.press('Shift+Tab');
    await ann.keyboard.press('Shift+Tab');
    await ann.keyboard.press('ArrowUp');
    await tabTo(ann, '.pic-row input[type="file"]');
    await shoot('settings-upload');
    await tabTo(ann, '.swatch[data-h]');
    await shoot('settings-colour');
    await ann.keyboard.press('Escape');

    await ann.setViewportSize({ width: 700, height: 760 });
    await tabTo(ann, '.topbar [data-act="menu"]');
    await shoot('narrow-button');
    await ann.keyboard.press('Enter');
    await ann.waitForTimeout(300); // the drawer slides in
    await shoot('narrow-drawer');
    await ann.context().close();
  }
  await bob.context().close();
});
