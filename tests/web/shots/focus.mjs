// Screenshots of keyboard focus in a room, for a person to look at; not a test.
//   scripts/isolated node tests/web/shots/focus.mjs DIR
// Each picture is taken after keys only, so the rings are the ones a keyboard user sees: a chat row
// and its tools (also at 400 px, and after Escape took them away), the message box, the
// vanishing-time menu, the room menu, the emoji picker, the invite window, a member's card, a call
// list row and the call bar, the settings tabs, swatches and the picture upload, the rename dialog,
// the narrow drawer, the landing page with its remembered rooms and the record picker of the desktop
// program, and the rooms of the rail; in the dark look with the orange accent, in the light look with
// the yellow one, the faintest on white, and in forced colours (a high-contrast theme) over the dark
// look.
import { openMember } from '../e2e/room-fixture.mjs';
import { seedSettings } from '../../helpers/page-env.mjs';
import { installFakeBridge } from '../../helpers/fake-bridge.mjs';
import { shots } from './run.mjs';

const CODE = 'oxygen-oyster-ozone-cabin';

const tabTo = async (page, sel, back = false) => {
  for (let i = 0; i < 80; i++) {
    if (await page.evaluate((s) => !!document.activeElement?.matches(s), sel)) return;
    await page.keyboard.press(back ? 'Shift+Tab' : 'Tab');
  }
  throw new Error(`never reached ${sel}`);
};

// The host of the desktop program, as far as the record picker asks it.
const BRIDGE = {
  rec_supported: true,
  rec_sources: [
    { id: 'screen:1', kind: 'screen', title: 'Screen 1', app: 'Built-in', width: 1920, height: 1080, thumb: null },
    { id: 'screen:2', kind: 'screen', title: 'Screen 2', app: '', width: 1280, height: 1024, thumb: null },
  ],
  media_list: [],
};

const REMEMBERED = [
  { ref: 'orbit-maple-sugar-velvet', name: 'Night Owls', at: 2 },
  { ref: 'legal-winter-thank-year', name: 'Band practice', at: 1 },
];

const lookAt = (page, look, accent) => page.evaluate(async ([th, ac]) => {
  const { save } = await import('/js/settings.js');
  const { applyTheme } = await import('/js/ui.js');
  save({ theme: th, accent: ac });
  applyTheme(th, ac);
}, [look, accent]);

const shooter = (page, file, tag) => async (name) => {
  await page.waitForTimeout(350); // pop-in and fades end first
  await page.screenshot({ path: file(`focus-${name}-${tag}`) });
};

await shots('focus.mjs', async ({ relay, browser, file }) => {
  const bob = await openMember(browser, relay, 'Bob', { code: CODE });
  await bob.click('.welcome [data-act="join"]');
  for (const [look, accent, forced] of [['dark', 'orange'], ['light', 'yellow'], ['dark', 'orange', true]]) {
    const tag = forced ? 'forced' : look;
    const colours = (p) => (forced ? p.emulateMedia({ forcedColors: 'active', colorScheme: 'dark' }) : null);
    const ann = await openMember(browser, relay, 'Ann Lee', {
      code: CODE, width: 1200, height: 760, setup: (p) => p.addInitScript(seedSettings({ recentRooms: REMEMBERED })),
    });
    await lookAt(ann, look, accent);
    await colours(ann);
    const shoot = shooter(ann, file, tag);
    await bob.locator('.composer textarea').fill(`Morning, this is the ${look} look ||with a secret||`);
    await bob.locator('.composer textarea').press('Enter');
    await ann.waitForFunction(() => document.querySelectorAll('.log .msg').length > 0);
    await ann.keyboard.type('On my way');
    await ann.keyboard.press('Enter');
    await shoot('composer');
    await tabTo(ann, '.rail-room', true);
    await shoot('rail-room');
    await tabTo(ann, '.rail-btn.add');
    await shoot('rail-add');
    await tabTo(ann, '.composer textarea');

    await tabTo(ann, '.log .msg', true);
    await ann.keyboard.press('ArrowUp');
    await shoot('row');
    await tabTo(ann, '.row-focus [data-mact="reply"]');
    await shoot('row-tool');
    // Escape takes the tools away, from a tool and on a narrow window where they cover the row's head.
    await ann.keyboard.press('Escape');
    await shoot('row-escape');
    await tabTo(ann, '.row-focus [data-mact="reply"]');
    await tabTo(ann, '.row-focus [data-mact="pick"]', true);
    await ann.keyboard.press('Enter');
    await ann.keyboard.press('ArrowRight');
    await shoot('emoji');
    await ann.keyboard.press('Escape');

    await tabTo(ann, '[data-cact="ttl"]');
    await shoot('ttl');
    await ann.keyboard.press('Enter');
    await ann.keyboard.press('ArrowDown');
    await shoot('ttl-menu');
    await ann.keyboard.press('Escape');

    await tabTo(ann, '.topbar [data-act="invite"]', true);
    await ann.keyboard.press('Enter');
    await ann.waitForSelector('.modal.invite');
    await shoot('invite');
    await ann.keyboard.press('Tab');
    await shoot('invite-next');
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

    // In the call, muted first so that the fake microphone stays quiet.
    await tabTo(ann, '.me-bar [data-act="mute"]', true);
    await ann.keyboard.press('Enter');
    await tabTo(ann, '.voice-ch', true);
    await ann.keyboard.press('Enter');
    await ann.waitForFunction(() => document.querySelectorAll('.voice-list .member').length === 2);
    await tabTo(ann, '.voice-list .member');
    await ann.keyboard.press('ArrowDown');
    await shoot('voice-row');
    await tabTo(ann, '.callbar [data-act="cam"]');
    await shoot('callbar');
    await tabTo(ann, '.callbar .leave');
    await shoot('callbar-leave');
    await ann.keyboard.press('Enter');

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

    await ann.setViewportSize({ width: 400, height: 760 });
    await tabTo(ann, '.log .msg', true);
    await shoot('row-narrow');
    await ann.keyboard.press('Escape');
    await shoot('row-narrow-escape');

    await ann.setViewportSize({ width: 700, height: 760 });
    await tabTo(ann, '.topbar [data-act="menu"]');
    await shoot('narrow-button');
    await ann.keyboard.press('Enter');
    await ann.waitForTimeout(300); // the drawer slides in
    await shoot('narrow-drawer');
    await ann.context().close();

    // The landing page: the code field, and the cross of a remembered room.
    const context = await browser.newContext({ viewport: { width: 1200, height: 760 } });
    await context.addInitScript(seedSettings({ name: 'Ann Lee', theme: look, accent, recentRooms: REMEMBERED }));
    const page = await context.newPage();
    await page.goto(`${relay.url}/`);
    await page.waitForSelector('.landing .recent-item');
    await colours(page);
    const shootLanding = shooter(page, file, tag);
    await tabTo(page, '.landing .code-input');
    await shootLanding('landing');
    await tabTo(page, '.recent-item:nth-child(1) .recent-open');
    await shootLanding('landing-room');
    await page.keyboard.press('Tab');
    await shootLanding('landing-forget');
    await context.close();

    // The record picker of the desktop program: its tab, then a source.
    const rec = await openMember(browser, relay, 'Ann Lee', {
      code: 'oxygen-oyster-ozone-canal', width: 1200, height: 760, setup: (p) => installFakeBridge(p, BRIDGE),
    });
    await lookAt(rec, look, accent);
    await colours(rec);
    const shootRec = shooter(rec, file, tag);
    await tabTo(rec, '.topbar [data-act="rec"]', true);
    await shootRec('rec-button');
    await rec.keyboard.press('Enter');
    await rec.waitForSelector('.src');
    await shootRec('picker-tab');
    await tabTo(rec, '.src');
    await shootRec('picker-source');
    await tabTo(rec, '.picker-foot .btn.primary');
    await shootRec('picker-start');
    await rec.context().close();
  }
  await bob.context().close();
});
