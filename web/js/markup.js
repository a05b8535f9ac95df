// Message mark-up and the emoji tests. Nothing here needs a DOM, so node tests load it as it is.
import { esc } from './escape.js';

// Code blocks hide behind U+0000 n U+0000; a text can never carry U+0000 of its own.
const NUL = /\u0000/g;
const CODE_BLOCK = /```(?:[A-Za-z0-9+-]*\n)?([\s\S]*?)```/g;
const PLACEHOLDER = /\u0000(\d+)\u0000/g;

// The link rule runs on escaped text, but reads it as the characters typed: an entity counts as the
// one character it stands for. '&amp;' and '&#39;' may sit inside an address; '&lt;', '&gt;' and
// '&quot;' end it, so "http://a.b/x" followed by a quote or bracket never takes the entity in.
const LINK_UNIT = '(?:[^\\s&<\\u0000]|&amp;|&#39;)';
const LINK_LAST = '(?:[^\\s&<\\u0000.,:;)\\]!?]|&amp;)';
const LINK = new RegExp(`\\bhttps?:\\/\\/${LINK_UNIT}+${LINK_LAST}`, 'g');

const SPOILER = /\|\|([^|\n]+)\|\|/g;
// A quote is cut after its 140th unit, maybe inside a spoiler whose closing bars were cut off, one
// or both.
export const QUOTE_CUT = 140;
const CUT_SPOILER = /\|\|([^|\n]+)\|?$/;
const QUOTE_SPOILER = '<span class="spoiler"><span inert aria-hidden="true">$1</span><span class="sr-only">(spoiler)</span></span>';

const RULES = [
  [/`([^`\n]+)`/g, '<code>$1</code>'],
  [/\*\*([^*\n]+)\*\*/g, '<strong>$1</strong>'],
  [/(^|[^*])\*([^*\n]+)\*/g, '$1<em>$2</em>'],
  [/~~([^~\n]+)~~/g, '<s>$1</s>'],
  // A closed spoiler is a button that says so; its words are in neither the accessibility tree nor
  // the way of a press or of Tab until it opens.
  [SPOILER, '<span class="spoiler" role="button" tabindex="0" aria-expanded="false" title="Spoiler: click to show"><span inert aria-hidden="true">$1</span></span>'],
];

/** HTML for a message body: escaped text with a small fixed mark-up. */
export function format(text) {
  let s = esc(String(text ?? '').replace(NUL, ''));
  const blocks = [];
  s = s.replace(CODE_BLOCK, (_, inside) => {
    const body = inside.replace(/^\n/, '').replace(/\n$/, '');
    blocks.push(`<pre><code>${body}</code></pre>`);
    return `\u0000${blocks.length - 1}\u0000`;
  });
  for (const [re, to] of RULES) s = s.replace(re, to);
  s = s.replace(LINK, (url) => `<a href="${url}" target="_blank" rel="noopener noreferrer nofollow">${url}</a>`);
  return s.replace(PLACEHOLDER, (_, n) => blocks[Number(n)]);
}

/**
 * HTML for a reply's quote: escaped text, never marked up, but with the words of its spoilers kept
 * hidden as in the message itself.
 */
export function quoteHtml(text) {
  const s = String(text ?? '');
  let html = esc(s).replace(SPOILER, QUOTE_SPOILER);
  if (s.length >= QUOTE_CUT) html = html.replace(CUT_SPOILER, QUOTE_SPOILER);
  return html;
}

// One emoji: a pictograph with variation selectors, skin tones and joined pictographs.
const EMOJI = '\\p{Extended_Pictographic}(?:\\uFE0F|\\u200D\\p{Extended_Pictographic}|\\p{Emoji_Modifier})*';
const JUMBO = new RegExp(`^(?:${EMOJI}\\s*){1,3}$`, 'u');

/** Whether a message is one to three emoji and nothing else, so it is shown large. */
export function jumbo(text) {
  return JUMBO.test(String(text ?? '').trim());
}

// A reaction starts with a pictograph; what follows is the sender's (any emoji a peer's picker may
// offer, sequences and all). Flags, digits and keycaps start with no pictograph.
const PICTO_FIRST = /^\p{Extended_Pictographic}/u;

/** Whether a value can be a reaction: at most 16 UTF-16 units, the first code point a pictograph. */
export function okEmoji(e) {
  return typeof e === 'string' && e.length <= 16 && PICTO_FIRST.test(e);
}
