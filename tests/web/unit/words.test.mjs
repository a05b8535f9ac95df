import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createHash } from 'node:crypto';
import { WORDS } from '../../../web/js/words.js';

test('the word list is the standard English list, complete and in order', () => {
  assert.equal(WORDS.length, 2048);
  assert.equal(WORDS[0], 'abandon');
  assert.equal(WORDS[2047], 'zoo');
  // Digest of the published list as one word per line; any changed, missing or moved word shows here.
  const digest = createHash('sha256').update(WORDS.join('\n') + '\n').digest('hex');
  assert.equal(digest, '2f5eed53a4727b4bf8880d8f3f199efc90e58503646d9ff8eff3a2ed3b24dbda');
  assert.ok(Object.isFrozen(WORDS));
});

test('words are 3 to 8 letters a-z and four letters name at most one word', () => {
  const prefixes = new Set();
  for (const w of WORDS) {
    assert.match(w, /^[a-z]{3,8}$/);
    const p = w.slice(0, 4);
    assert.ok(!prefixes.has(p), `prefix ${p} is shared`);
    prefixes.add(p);
  }
});
