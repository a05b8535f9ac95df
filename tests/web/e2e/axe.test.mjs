// axe-core over the page's states: the landing page, a room with messages and reactions, every
// settings tab, every popover and dialog, a focused message row, the reply and edit bars, a reply
// written with a vanishing time set and then sent (its quote hiding a spoiler), the call stage with a
// member's card, a narrow window, and on the desktop the landing page with its server
// field, the record picker, a recording and toasts, in both looks (the room in every accent too). A
// serious or critical finding fails, and all of them are listed; colours that axe cannot settle are
// printed for a look. axe is a test package: the page never loads it, the test puts it into the page
// (past its CSP).
// Then the room at 400% zoom and at twice the browser's text size: the call bar and the message box
// can still be scrolled to.
import test, { after } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import net from 'node:net';
import path from 'node:path';
import { ROOT } from '../../helpers/paths.mjs';
import { pageEnv, seedSettings, until } from '../../helpers/page-env.mjs';
import { joinPeer } from '../../helpers/peer.mjs';
import { ACCENTS } from '../../../web/js/ui.js';

const AXE = readFileSync(path.join(ROOT, 'node_modules/axe-core/axe.min.js'), 'utf8');
const TAGS = ['wcag2a', 'wcag2aa', 'wcag21a', 'wcag21aa', 'best-practice'];
const LOOKS = ['dark', 'light'];

const env = pageEnv({ relay: { ice: '[]' } });
let rooms = 0;
const WORDS = ['acid', 'acoustic', 'acquire', 'across', 'act', 'action', 'actor', 'actress'];
const freshCode = () => ['gentle', 'harbor', 'island', WORDS[rooms++ % WORDS.length]].join('-');

const AT = Date.UTC(2026, 0, 2, 3, 4, 5);
const REMEMBERED = [
  { ref: 'orbit-maple-sugar-velvet', name: 'Night Owls', server: '', at: AT },
  { ref: 'legal-winter-thank-year', name: 'Band practice', server: '', at: AT - 86_400_000 },
];

/**
 * The app at the relay, as Ann with two remembered rooms; `hash` opens a room or an invitation, `bridge`
 * answers as the desktop host (fake-bridge.mjs).
 */
async function openApp(t, { hash = '', width = 1280, height = 800, name = 'Ann Lee', bridge } = {}) {
  const { page, errors, context } = await env.open(t, {
    // Reduced motion: nothing is half faded in when axe reads the colours.
    context: { viewport: { width, height }, bypassCSP: true, reducedMotion: 'reduce' },
    permissions: [],
    init: [seedSettings({ name, status: 'Tuning the cello', recentRooms: REMEMBERED })],
    bridge,
  });
  await page.goto(`${env.relay.url}/${hash}`);
  return { page, errors, context };
}

const look = (page, theme, accent = 'orange') =>
  page.evaluate(async ([th, a]) => (await import('/js/ui.js')).applyTheme(th, a), [theme, accent]);

/**
 * axe's serious and critical findings on the page as it stands, one line per element: on the part
 * `within` (a selector) or the whole page, with every rule of TAGS or `only` these. The elements whose
 * text contrast axe could not settle (text on a picture, a gradient, a shadow or another box) are
 * printed, with the colours that it did find.
 */
async function audit(page, state, { within = null, only = null } = {}) {
  if (!(await page.evaluate(() => !!window.axe))) await page.addScriptTag({ content: AXE });
  const { found, unsure } = await page.evaluate(async ([tags, part, rules]) => {
    const r = await window.axe.run(part ? { include: [[part]] } : document, {
      runOnly: rules ? { type: 'rule', values: rules } : { type: 'tag', values: tags },
      // Still marked experimental in axe, and one of the faults this test guards against.
      rules: rules ? {} : { 'label-content-name-mismatch': { enabled: true } },
      resultTypes: ['violations', 'incomplete'],
    });
    return {
      found: r.violations.filter((v) => v.impact === 'serious' || v.impact === 'critical').flatMap((v) =>
        v.nodes.map((n) => `${v.id} (${v.impact}) ${n.target.join(' ')}: ${n.failureSummary.split('\n').slice(1).join(' ').trim()}`)),
      unsure: r.incomplete.filter((v) => v.id === 'color-contrast').flatMap((v) => v.nodes.map((n) => {
        const d = n.any[0]?.data || {};
        const seen = d.fgColor ? ` (${d.fgColor} on ${d.bgColor ?? '?'}${d.contrastRatio ? `, ${d.contrastRatio}` : ''})` : '';
        return `${n.target.join(' ')}: ${d.messageKey || 'unsure'}${seen}`;
      })),
    };
  }, [TAGS, within, only]);
  for (const line of unsure) console.log(`[${state}] color-contrast not settled: ${line}`);
  return found.map((line) => `[${state}] ${line}`);
}

/** Runs `states` ([name, prepare, scope of audit] triples) in order on one page; the findings of them all. */
async function auditAll(page, states) {
  const found = [];
  for (const [name, prepare, scope] of states) {
    await prepare();
    found.push(...(await audit(page, name, scope)));
  }
  return found;
}

const none = (found) => assert.deepEqual(found, [], `\n${found.join('\n')}`);

/** Closes the open popover or dialog as a person would, and waits until it is gone. */
async function dismiss(page) {
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('.popover, .modal-wrap'));
}

const presence = (name, voice = {}) => ({
  k: 'presence', name, st: 'Away from the desk', pv: '', hue: 140, r: false,
  voice: { in: false, muted: false, deaf: false, cam: false, screen: false, rec: false, ago: 0, ...voice },
});

/**
 * Ann in a room with Bob, a scripted member who talks: a link, a mention, code, a spoiler, an edit,
 * a vanishing message, and reactions (Ann's own among them). The room's tests below share this one
 * page, in their order: each takes it on from the one before.
 */
async function roomWithTalk() {
  const code = freshCode();
  const app = await openApp(null, { hash: `#${code}` });
  const { page } = app;
  await until(() => page.evaluate(() => !!document.querySelector('.member-list .member')?.dataset.who), 'the welcome');
  const bob = await joinPeer(env.relay.wsUrl, code);
  await bob.send(presence('Bob Stone'));
  const zove = (id, text, extra = {}) => bob.send({ k: 'zove', id, text, name: 'Bob Stone', ...extra });
  await zove('m1', 'Morning! The notes are at https://notes.example/today and `make check` passes.');
  await zove('m2', '@Ann Lee can you look at ||the secret|| today?');
  await zove('m3', 'This one vanishes', { ttl: 600 });
  await bob.send({ k: 'edit', id: 'm1', text: 'Morning! The notes are at https://notes.example/today and `make check` passes again.' });
  await page.locator('.composer textarea').fill('On it, *after* lunch');
  await page.locator('.composer textarea').press('Enter');
  await bob.send({ k: 'react', id: 'm1', e: '👍', on: true });
  await until(() => page.evaluate(() => document.querySelectorAll('.msg[data-id="m1"] .rx').length === 1), 'Bob\'s reaction');
  await page.click('.msg[data-id="m1"] .rx');
  await until(() => page.evaluate(() => !!document.querySelector('.msg[data-id="m1"] .rx.mine')), 'my reaction');
  await page.mouse.move(0, 0);
  return { ...app, bob };
}
let shared = null;
const theRoom = () => (shared ??= roomWithTalk());
after(async () => {
  if (shared) (await shared).bob.close();
});

test('an invitation, then the landing page with remembered rooms and a half-typed code, in both looks', async () => {
  // No name yet: the invitation shows; an empty fragment then leads to the plain landing page.
  const { page } = await openApp(null, { hash: '#legal-winter-thank-year', name: '' });
  await page.waitForSelector('.invite-hero');
  const states = LOOKS.map((theme) => [`invitation ${theme}`, () => look(page, theme)]);
  states.push(['landing dark', async () => {
    await page.evaluate(() => { location.hash = ''; });
    await page.waitForSelector('.landing .recent-item');
    await page.locator('[name="code"]').pressSequentially('legal win');
    await until(() => page.evaluate(() => document.querySelectorAll('.chip').length === 4), 'the chips');
    await look(page, 'dark');
  }], ['landing light', () => look(page, 'light')]);
  const found = await auditAll(page, states);
  await page.context().close();
  none(found);
});

test('a room with messages and reactions, in both looks and every accent', async () => {
  const { page } = await theRoom();
  const states = [];
  // Every rule with the first accent; the others change only colours.
  for (const theme of LOOKS) {
    for (const [i, accent] of Object.keys(ACCENTS).entries()) {
      states.push([`room ${theme} ${accent}`, () => look(page, theme, accent), i ? { only: ['color-contrast', 'link-in-text-block'] } : {}]);
    }
  }
  none(await auditAll(page, states));
});

test('every popover and dialog of the room, each settings tab among them, in both looks', async () => {
  const { page } = await theRoom();
  const bobRow = '.member-list li:not(:first-child) > .member';
  const open = (sel) => async () => {
    await page.click(sel);
    await page.waitForSelector('.popover, .modal-wrap');
  };
  // The page behind them is the room's own test; here axe reads only the popover or the dialog.
  const popovers = [
    ['room menu', open('.room-title'), '.popover'],
    ['rename dialog', async () => {
      await open('.room-title')();
      await page.click('.popover [data-m="rename"]');
      await page.waitForSelector('.modal.small');
    }, '.modal-wrap'],
    ['profile card', open(bobRow), '.popover'],
    ['my profile card', open('.me'), '.popover'],
    ['emoji picker', async () => {
      await page.hover('.msg[data-id="m1"]');
      await open('.msg[data-id="m1"] [data-mact="pick"]')();
    }, '.popover'],
    ['disappearing messages menu', open('.c-btn[data-cact="ttl"]'), '.popover'],
    ['invite window', open('.topbar [data-act="invite"]'), '.modal-wrap'],
  ];
  for (const tab of ['profile', 'look', 'av', 'perf', 'rec', 'privacy']) {
    popovers.push([`settings ${tab}`, async () => {
      await open('.rail [data-act="settings"]')();
      await page.click(`.tab[data-tab="${tab}"]`);
      await page.waitForSelector(`.tab[data-tab="${tab}"][aria-selected="true"]`);
    }, '.modal-wrap']);
  }
  const states = [];
  for (const theme of LOOKS) {
    for (const [name, prepare, within] of popovers) {
      states.push([`${name} ${theme}`, async () => {
        if (await page.$('.popover, .modal-wrap')) await dismiss(page);
        await look(page, theme);
        await prepare();
      }, { within }]);
    }
  }
  const found = await auditAll(page, states);
  await dismiss(page);
  none(found);
});

test('a message row that the keyboard is in, with its tools; the reply and edit bars, a vanishing time and a reply sent, in both looks', async () => {
  const { page } = await theRoom();
  const endEdit = async () => {
    if (!(await page.$('.composer.editing'))) return;
    await page.keyboard.press('Escape');
    await page.waitForSelector('.composer:not(.editing)');
  };
  const states = [];
  for (const theme of LOOKS) {
    states.push([`focused row ${theme}`, async () => {
      await endEdit();
      await look(page, theme);
      // Reached with an arrow key from the row below it, so the focus is the keyboard's.
      await page.focus('.msg[data-id="m2"]');
      await page.keyboard.press('ArrowUp');
      await page.waitForSelector('.msg[data-id="m1"].row-focus .msg-tools', { state: 'visible' });
    }, { within: '.zove' }]);
    states.push([`reply bar ${theme}`, async () => {
      await page.click('.msg[data-id="m1"].row-focus [data-mact="reply"]');
      await page.waitForSelector('.reply-bar:not([hidden])');
    }, { within: '.zove' }]);
    states.push([`edit bar ${theme}`, async () => {
      // Escape drops the reply; ArrowUp in the empty box edits my last message.
      await page.keyboard.press('Escape');
      await page.waitForSelector('.reply-bar[hidden]', { state: 'attached' });
      await page.keyboard.press('ArrowUp');
      await page.waitForSelector('.composer.editing .reply-bar:not([hidden])');
    }, { within: '.zove' }]);
    states.push([`a reply being written ${theme}`, async () => {
      await endEdit();
      await page.hover('.msg[data-id="m2"]');
      await page.click('.msg[data-id="m2"] [data-mact="reply"]');
      await page.locator('.composer textarea').fill('Looking now');
    }, { within: '.zove' }]);
    states.push([`a vanishing time set ${theme}`, async () => {
      await page.click('.c-btn[data-cact="ttl"]');
      await page.click('.popover [data-s="60"]');
      await page.waitForSelector('.c-btn.on .ttl-label:text("1m")');
    }, { within: '.zove' }]);
    states.push([`a reply whose quote hides a spoiler ${theme}`, async () => {
      await page.locator('.composer textarea').press('Enter');
      await page.waitForSelector('.msg.own:last-child .msg-quote .spoiler');
      await page.mouse.move(0, 0);
    }, { within: '.zove' }]);
  }
  const found = await auditAll(page, states);
  // Back to messages that keep.
  await page.click('.c-btn[data-cact="ttl"]');
  await page.click('.popover [data-s="0"]');
  await endEdit();
  await page.evaluate(() => document.activeElement?.blur());
  none(found);
});

test('the call stage, and then the room in a narrow window with its sidebar closed and open, in both looks', async () => {
  const { page, bob } = await theRoom();
  // Bob says he is in the call, muted, sharing his screen; he never answers, so his tile connects.
  await bob.send(presence('Bob Stone', { in: true, muted: true, screen: true, ago: 1 }));
  await page.click('.welcome [data-act="join"]');
  await page.waitForSelector('.stage:not([hidden]) .tile');
  const states = [];
  for (const theme of LOOKS) states.push([`call ${theme}`, () => look(page, theme)]);
  // Bob's card, with the volume row that a member in the call has.
  for (const theme of LOOKS) {
    states.push([`member card in the call ${theme}`, async () => {
      if (await page.$('.popover')) await dismiss(page);
      await look(page, theme);
      await page.click('.voice-list .member:has-text("Bob Stone")');
      await page.waitForSelector('.popover .pop-row input[type="range"]');
    }, { within: '.popover' }]);
  }
  for (const theme of LOOKS) {
    states.push([`narrow ${theme}`, async () => {
      if (await page.$('.popover')) await dismiss(page);
      await page.setViewportSize({ width: 390, height: 760 });
      // The scrim beside the open drawer closes it.
      if (await page.$('.room.side-open')) await page.click('.scrim', { position: { x: 370, y: 400 } });
      await page.waitForSelector('.room:not(.side-open)');
      await look(page, theme);
    }]);
    states.push([`narrow sidebar ${theme}`, async () => {
      await page.click('.topbar [data-act="menu"]');
      await page.waitForSelector('.room.side-open');
    }]);
  }
  none(await auditAll(page, states));
});

// A loopback port that nothing listens on.
const closedPort = () => new Promise((resolve) => {
  const srv = net.createServer().listen(0, '127.0.0.1', () => {
    const { port } = srv.address();
    srv.close(() => resolve(port));
  });
});

// The desktop host: sources to record, two saved recordings, and a recording that runs once started.
const DESKTOP = {
  rec_supported: true,
  rec_sources: [
    { id: 'screen:1', kind: 'screen', title: 'Screen 1', app: 'DP-1', width: 1920, height: 1080, thumb: null },
    { id: 'screen:2', kind: 'screen', title: 'Screen 2', app: '', width: 1280, height: 1024, thumb: null },
  ],
  media_list: [
    { name: 'vesk chat 2026-01-01 20-00-00.mp4', kind: 'video', size: 5452595, modified: AT - 60_000 },
    { name: 'vesk chat 2026-01-01 19-00-00.png', kind: 'picture', size: 2048, modified: AT - 120_000 },
  ],
  rec_start: (args, ctx) => {
    ctx.state.recording = true;
    return { name: 'vesk chat 2026-01-02 03-04-05.mp4' };
  },
  rec_status: (args, ctx) => (ctx.state.recording
    ? { name: 'vesk chat 2026-01-02 03-04-05.mp4', secs: 5, ended: false, error: null, system_sound: true, mic: true }
    : null),
};

test('on the desktop: the landing page with its server field, then in a call the record picker, a recording and toasts, in both looks', async () => {
  const dead = await closedPort();
  const { page } = await openApp(null, { bridge: DESKTOP });
  await page.waitForSelector('.landing input[name="server"]');
  const states = [];
  const server = (address, kind) => async () => {
    await page.fill('input[name="server"]', address);
    await page.waitForSelector(`.server-status.${kind}`);
  };
  for (const [address, kind] of [[`127.0.0.1:${dead}`, 'wait'], [`127.0.0.1:${env.relay.port}`, 'good']]) {
    for (const theme of LOOKS) {
      states.push([`desktop landing, server ${kind} ${theme}`, async () => {
        await look(page, theme);
        if (!(await page.$(`.server-status.${kind}`))) await server(address, kind)();
      }]);
    }
  }
  states.push(['desktop room', async () => {
    await page.evaluate((code) => { location.hash = code; }, freshCode());
    await page.waitForSelector('.welcome [data-act="join"]');
    await page.click('.welcome [data-act="join"]');
    await page.waitForSelector('.voice-panel:not([hidden])');
  }, { only: ['color-contrast'] }]);
  for (const theme of LOOKS) {
    states.push([`record picker ${theme}`, async () => {
      await look(page, theme);
      if (!(await page.$('.modal.picker'))) await page.click('.topbar [data-act="rec"]');
      await page.click('.modal.picker [data-tab="screen"]');
      await page.waitForSelector('.modal.picker .src');
    }, { within: '.modal-wrap' }]);
    states.push([`record picker, recordings ${theme}`, async () => {
      await page.click('.modal.picker [data-tab="files"]');
      await page.waitForSelector('.modal.picker .file-list .file');
    }, { within: '.modal-wrap' }]);
  }
  for (const theme of LOOKS) {
    states.push([`recording ${theme}`, async () => {
      if (await page.$('.modal.picker')) {
        await page.click('.modal.picker [data-tab="screen"]');
        await page.click('.modal.picker .src[data-id="screen:1"]');
        await page.click('.modal.picker [data-act="start"]:not([disabled])');
        await page.waitForSelector('.modal-wrap', { state: 'detached' });
      }
      await page.waitForSelector('.topbar [data-act="rec"].recording');
      await page.waitForSelector('.callbar [data-act="rec"].recording');
      await look(page, theme);
    }]);
  }
  for (const theme of LOOKS) {
    states.push([`toasts ${theme}`, async () => {
      await look(page, theme);
      await page.evaluate(async () => {
        const { toast } = await import('/js/ui.js');
        document.getElementById('toasts').replaceChildren();
        // Held on screen: the toasts' timers to leave are never set.
        const later = globalThis.setTimeout;
        globalThis.setTimeout = () => 0;
        try {
          toast('Saved the recording to your Videos folder.', '', { action: { label: 'Show', fn: () => {} } });
          toast("Couldn't reach the server.", 'bad');
        } finally {
          globalThis.setTimeout = later;
        }
      });
      await page.waitForSelector('#toasts .toast-action');
    }, { within: '#toasts' }]);
  }
  const found = await auditAll(page, states);
  assert.equal(await page.$eval('.topbar [data-act="rec"]', (b) => b.classList.contains('recording')), true, 'still recording');
  await page.context().close();
  none(found);
});

/** Whether `sel` can be scrolled into view and then lies whole in the window, on top of what is there. */
const reachable = (page, sel) => page.evaluate((s) => {
  const el = document.querySelector(s);
  el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
  const r = el.getBoundingClientRect();
  const inside = r.top >= -0.5 && r.left >= -0.5 && r.bottom <= innerHeight + 0.5 && r.right <= innerWidth + 0.5;
  const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
  return { inside, onTop: !!hit && (el === hit || el.contains(hit)), box: [r.left, r.top, r.width, r.height].map(Math.round) };
}, sel);

test('in a call at 400% zoom and at twice the text size, the call bar and the message box can be reached', async () => {
  const { page, context } = await theRoom();
  if (!(await page.$('.stage:not([hidden])'))) await page.evaluate(() => document.querySelector('.welcome [data-act="join"]').click());
  await page.waitForSelector('.stage:not([hidden]) .tile');
  const cdp = await context.newCDPSession(page);
  const cases = [
    // A 1280 × 1024 window at 400%: 320 × 256 CSS pixels.
    ['400% zoom', { width: 320, height: 256 }, 16],
    // The browser's text size at 200%: its standard font 32px instead of 16px.
    ['200% text', { width: 1280, height: 800 }, 32],
  ];
  for (const [name, size, font] of cases) {
    await page.setViewportSize(size);
    await cdp.send('Page.setFontSizes', { fontSizes: { standard: font, fixed: Math.round(font * 13 / 16) } });
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).fontSize), `${font}px`);
    if (await page.$('.room.side-open')) await page.evaluate(() => document.querySelector('.scrim').click());
    await page.waitForSelector('.room:not(.side-open)');
    for (const sel of ['.callbar [data-act="leave"]', '.callbar [data-act="mute"]', '.composer textarea', '.composer .send']) {
      const got = await reachable(page, sel);
      assert.deepEqual([got.inside, got.onTop], [true, true], `${name}: ${sel} at ${got.box}`);
    }
    // The side drawer, too, keeps its channels and my bar in reach.
    await page.evaluate(() => document.querySelector('.topbar [data-act="menu"]').click());
    await page.waitForSelector('.room.side-open');
    for (const sel of ['.side .voice-ch', '.voice-panel [data-act="leave"]', '.me-bar [data-act="settings"]']) {
      const got = await reachable(page, sel);
      assert.deepEqual([got.inside, got.onTop], [true, true], `${name}: ${sel} at ${got.box}`);
    }
  }
});
