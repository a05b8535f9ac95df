// The chat's markup as the room lays it out, for pages that run a chat without the room around it.
// The policy keeps them to the page's rules: no inline scripts or styles.

export const CSP = "default-src 'self'; script-src 'self'; style-src 'self'; img-src 'self' data: blob:; connect-src 'self' ws: wss: http: https:";

/** The chat's page, with `module` (a path at the same origin) as its only script. */
export const zoveHtml = (module) => `<!doctype html><html lang="en" data-theme="dark"><head><meta charset="utf-8">
<link rel="stylesheet" href="/css/app.css"><script type="module" src="${module}"></script></head>
<body><div id="app"><div class="room"><div class="main"><section class="zove">
<div class="log" role="log" aria-label="Messages" aria-live="off"></div>
<form class="composer"><div class="reply-bar" hidden></div><div class="composer-row">
<button type="button" class="c-btn" data-cact="ttl" aria-label="Disappearing messages"><span class="ttl-label"></span></button>
<textarea rows="1" maxlength="4000" aria-label="Message"></textarea>
<button class="send" aria-label="Send">Send</button></div></form>
</section></div></div></div><div id="toasts" aria-live="polite"></div></body></html>`;

/** Types `text` into the chat's composer and sends it with Enter. */
export async function say(page, text) {
  const input = page.locator('.composer textarea');
  await input.fill(text);
  await input.press('Enter');
}
