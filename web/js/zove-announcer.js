// What the chat says to a screen reader: each arrival once, "Name: words", from a polite region of its
// own. The log is no live region, so history and redraws are not read out, and of the changes to rows
// only what the chat puts in words (a reaction to my message, my own edit saved). The region sits at
// the end of the page, after the whole room, so that reading up from the message box through the log
// never meets an arrival a second time; as a live region it stays live beside a dialog (focus.js), so
// that what arrives meanwhile is said then, and not again once the dialog closes. The call's status
// line is a region of the same kind.
import { h, liveLine } from './ui.js';

// Enough lines for a burst to be read out, each once; the region empties itself a while after the
// last, so that reading on to the end of the page does not meet them all again.
const KEPT = 20;
const HUSH_MS = 10_000;

/** The words of a drawn body, each closed spoiler read as "(spoiler)". */
const wordsOf = (el) => [...el.childNodes].map((n) => {
  if (n.nodeType !== Node.ELEMENT_NODE) return n.textContent;
  return n.classList.contains('spoiler') ? '(spoiler)' : wordsOf(n);
}).join('');

/**
 * What an arriving entry says: a notice its text, a message who wrote it (and that it answers me,
 * `toMe`), then the words of its row.
 */
export function spoken(m, row, toMe = false) {
  if (m.sys) return m.text;
  const body = row?.querySelector('.msg-body');
  return body ? `${m.name}${toMe ? ' replied to you' : ''}: ${wordsOf(body)}` : '';
}

/** The region at the end of `host`; `say` reads out lines, `destroy` takes the region away. */
export function createAnnouncer(host = document.body) {
  const region = h('<div class="said sr-only" aria-live="polite"></div>');
  host.append(region);
  let hush = 0;
  return {
    /** Puts the lines into the region in one change; empty ones are left out. */
    say(lines) {
      const kept = lines.filter(Boolean);
      if (!kept.length) return;
      for (const text of kept) {
        const line = document.createElement('p');
        line.textContent = liveLine(text);
        region.append(line);
      }
      while (region.childElementCount > KEPT) region.firstElementChild.remove();
      clearTimeout(hush);
      hush = setTimeout(() => region.replaceChildren(), HUSH_MS);
    },
    destroy() {
      clearTimeout(hush);
      region.remove();
    },
  };
}
