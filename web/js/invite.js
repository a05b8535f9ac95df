// The invite window and the ready-to-paste invite message.
import { h, esc, modal, toast, copy, liveLine } from './ui.js';
import { icon } from './icons.js';
import { inviteUrl, hostText } from './endpoint.js';

const codeWords = (ref) => String(ref).split('-');

/** The invite message: code, server and link for a room code; the link alone for an older secret. */
export function inviteText({ roomName, ref, base, code }) {
  const first = `Join me in "${roomName}" on vesk chat`;
  const link = inviteUrl(base, ref);
  if (!code) return `${first}\n${link}`;
  return [first, '', `Room code: ${codeWords(ref).join(' ')}`, `Server: ${hostText(base)}`, '', `Or open: ${link}`].join(
    '\n',
  );
}

const RESTORE_MS = 1600;

/** Opens the invite window; returns its close function. */
export function openInvite({ roomName, badge, hue, ref, base, code }) {
  const isCode = Boolean(code);
  const words = isCode
    ? `<div class="code-big">${codeWords(ref)
        .map((w, i) => `<span class="code-word"><small>${i + 1}</small>${esc(w)}</span>`)
        .join('')}</div>`
    : '';
  const { box, close } = modal('invite', 'Invite people');
  box.append(
    ...[
      `<button type="button" class="icon-btn modal-close" aria-label="Close">${icon('close')}</button>`,
      `<div class="room-badge lg" aria-hidden="true">${esc(badge)}</div>`,
      `<h2>Invite people to ${esc(roomName)}</h2>`,
      isCode ? '<p class="invite-lead">Friends type these words under <b>Join a room</b>:</p>' : '',
      words,
      `<button type="button" class="btn primary lg invite-main" data-copy="all">${icon('copy')}<span>Copy invite</span></button>`,
      '<p class="invite-sub">Copies a message with the code, the server and a link. Paste it anywhere.</p>',
      `<div class="invite-more">${
        isCode ? `<button type="button" class="btn sm ghost" data-copy="code">${icon('hash')}<span>Just the code</span></button>` : ''
      }<button type="button" class="btn sm ghost" data-copy="link">${icon('link')}<span>Just the link</span></button></div>`,
      `<div class="invite-server">Server <code>${esc(hostText(base))}</code></div>`,
      `<p class="invite-warn">${icon('lock')}<span>Anyone with the code can join and read the chat, so share it privately.</span></p>`,
      // What a label change does not tell a screen reader: it says here what was copied.
      '<p class="invite-said sr-only" role="status"></p>',
    ]
      .filter(Boolean)
      .map(h),
  );
  box.querySelector('.room-badge').style.setProperty('--room-h', String(hue));

  const texts = {
    all: () => inviteText({ roomName, ref, base, code }),
    code: () => codeWords(ref).join(' '),
    link: () => inviteUrl(base, ref),
  };
  const copied = { all: 'Invite copied', code: 'Code copied', link: 'Link copied' };
  const said = box.querySelector('.invite-said');
  const restoring = new Map(); // button -> its label before "Copied!" and the timer that puts it back
  box.addEventListener('click', async (e) => {
    if (e.target.closest('.modal-close')) {
      close();
      return;
    }
    const btn = e.target.closest('[data-copy]');
    if (!btn || !Object.hasOwn(texts, btn.dataset.copy)) return;
    const value = texts[btn.dataset.copy]();
    if (!(await copy(value))) {
      toast(value);
      return;
    }
    const label = btn.querySelector('span');
    // A press while "Copied!" shows starts the wait anew; the label to return to is the first one.
    const shown = restoring.get(btn);
    clearTimeout(shown?.timer);
    const was = shown ? shown.was : label.textContent;
    const timer = setTimeout(() => {
      restoring.delete(btn);
      if (!btn.isConnected) return;
      label.textContent = was;
      btn.classList.remove('done');
      if (!restoring.size) said.replaceChildren();
    }, RESTORE_MS);
    restoring.set(btn, { was, timer });
    label.textContent = 'Copied!';
    btn.classList.add('done');
    // Each time, a second copy of the same too.
    said.replaceChildren(liveLine(copied[btn.dataset.copy]));
  });
  box.querySelector('.invite-main').focus();
  return close;
}
