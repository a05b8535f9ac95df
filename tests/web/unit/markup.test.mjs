import test from 'node:test';
import assert from 'node:assert/strict';
import { format, jumbo, okEmoji, quoteHtml } from '../../../web/js/markup.js';

const A = (url) => `<a href="${url}" target="_blank" rel="noopener noreferrer nofollow">${url}</a>`;

test('format: markers become markup, everything else is escaped text', () => {
  const cases = [
    ['plain <b>bold</b> & "q" \'a\'', 'plain &lt;b&gt;bold&lt;/b&gt; &amp; &quot;q&quot; &#39;a&#39;'],
    ['**b** and *i* in one line', '<strong>b</strong> and <em>i</em> in one line'],
    ['***w***', '<em><strong>w</strong></em>'],
    ['`**x**`', '<code><strong>x</strong></code>'],
    ['~~gone~~ ||secret||', '<s>gone</s> <span class="spoiler" role="button" tabindex="0" aria-expanded="false" title="Spoiler: click to show"><span inert aria-hidden="true">secret</span></span>'],
    ['**open and *half', '**open and *half'],
    ['**a\nb**', '**a\nb**'],
    ['line one\nline two', 'line one\nline two'],
    ['x*y*', 'x<em>y</em>'],
    ['`a` then `b`', '<code>a</code> then <code>b</code>'],
  ];
  for (const [text, html] of cases) assert.equal(format(text), html, text);
});

test('format: code blocks keep their inside as plain escaped text', () => {
  const cases = [
    ['```js\n**a** http://x.yz <i>\n```', '<pre><code>**a** http://x.yz &lt;i&gt;</code></pre>'],
    ['```\nplain\n```', '<pre><code>plain</code></pre>'],
    // A word not followed by a line break is code, not a language.
    ['```word *x*```', '<pre><code>word *x*</code></pre>'],
    ['a ```c++\nx``` *b*', 'a <pre><code>x</code></pre> <em>b</em>'],
    ['```one``` and ```two```', '<pre><code>one</code></pre> and <pre><code>two</code></pre>'],
    ['``` unclosed', '``` unclosed'],
  ];
  for (const [text, html] of cases) assert.equal(format(text), html, text);
});

test('format: a forged placeholder cannot pull in a code block', () => {
  // U+0000 0 U+0000 is what stands in for the first block while the rules run.
  assert.equal(format('\u00000\u0000 ```x```'), '0 <pre><code>x</code></pre>');
  assert.equal(format('```a``` \u00000\u0000'), '<pre><code>a</code></pre> 0');
  assert.doesNotMatch(format('x\u0000y'), /\u0000/);
});

test('format: links', () => {
  const cases = [
    ['see http://a.com.', `see ${A('http://a.com')}.`],
    ['(https://ab.cd/x)', `(${A('https://ab.cd/x')})`],
    ['http://a', 'http://a'],
    ['http://ab', A('http://ab')],
    ['HTTP://abc.de', 'HTTP://abc.de'],
    ['xhttp://abc.de', 'xhttp://abc.de'],
    ['ftp://abc.de', 'ftp://abc.de'],
    ['http://a.b/?x=1&y=2', A('http://a.b/?x=1&amp;y=2')],
    ['go http://a.b/c!? yes', `go ${A('http://a.b/c')}!? yes`],
    // Followed by a quote or an angle bracket: the entity stays outside the address.
    ['"http://a.bc"', `&quot;${A('http://a.bc')}&quot;`],
    ['<http://a.bc>', `&lt;${A('http://a.bc')}&gt;`],
    ['http://a.bc/"onmouseover="x', `${A('http://a.bc/')}&quot;onmouseover=&quot;x`],
    ['http://a.bc/<b>', `${A('http://a.bc/')}&lt;b&gt;`],
    ["it's http://a.bc/o'k'", `it&#39;s ${A('http://a.bc/o&#39;k')}&#39;`],
    // A link ends where markup of an earlier rule begins.
    ['http://a.bc/**x**', `${A('http://a.bc/')}<strong>x</strong>`],
    ['`http://a.bc`', `<code>${A('http://a.bc')}</code>`],
    ['http://a.bc```x```', `${A('http://a.bc')}<pre><code>x</code></pre>`],
  ];
  for (const [text, html] of cases) assert.equal(format(text), html, text);
});

test('a quote is escaped text, its spoilers hidden, one cut off at 140 units too', () => {
  const hidden = (w) => `<span class="spoiler"><span inert aria-hidden="true">${w}</span><span class="sr-only">(spoiler)</span></span>`;
  const cut = `${'a'.repeat(120)} ||the end is`;
  const cases = [
    ['see ||this|| and ||that|| <b>', `see ${hidden('this')} and ${hidden('that')} &lt;b&gt;`],
    ['**not bold** a || b', '**not bold** a || b'],
    // Only a quote of full length may have lost its closing bars.
    [cut.padEnd(140, 'x'), `${'a'.repeat(120)} ${hidden('the end isxxxxxxx')}`],
    [`${cut.padEnd(139, 'x')}|`, `${'a'.repeat(120)} ${hidden('the end isxxxxxx')}`],
    [cut, cut],
    ['', ''],
  ];
  for (const [text, html] of cases) assert.equal(quoteHtml(text), html, text);
});

test('jumbo: one to three emoji and nothing else', () => {
  const cases = [
    ['👍', true],
    ['  🔥  ', true],
    ['👍🏽 ❤️', true],
    ['👨‍👩‍👧 🏳️‍🌈 ❤️‍🔥', true],
    ['😀😀😀', true],
    ['😀😀😀😀', false],
    ['👍a', false],
    ['ok 👍', false],
    ['🇩🇪', false],
    ['1️⃣', false],
    ['', false],
    ['   ', false],
  ];
  for (const [text, big] of cases) assert.equal(jumbo(text), big, JSON.stringify(text));
});

test('okEmoji: at most 16 units whose first code point is a pictograph', () => {
  const cases = [
    ['👍', true],
    ['❤️', true],
    ['🫠', true],
    ['👩🏽‍💻', true],
    ['👨‍👩‍👧‍👦', true],
    ['🏴󠁧󠁢󠁥󠁮󠁧󠁿', true],
    // Whatever follows the first pictograph is the sender's.
    ['👍👍', true],
    ['👍x', true],
    ['👍 lol', true],
    ['🔥'.repeat(8), true], // 16 units
    ['🔥'.repeat(8) + 'x', false],
    ['👨‍👩‍👧‍👦‍👦‍👦', false], // a joined sequence of 17 units
    // Flags of regional indicators, digits and keycaps start with no pictograph.
    ['🇩🇪', false],
    ['1️⃣', false],
    ['#️⃣', false],
    ['7', false],
    ['#', false],
    ['a👍', false],
    [' 👍', false],
    ['\uFE0F👍', false],
    ['', false],
    [null, false],
    [128077, false],
  ];
  for (const [e, ok] of cases) assert.equal(okEmoji(e), ok, JSON.stringify(e));
  assert.equal('👨‍👩‍👧‍👦‍👦‍👦'.length, 17);
});
