// The text hash behind name colours and profile versions. No imports.

/** 32-bit FNV-1a over UTF-16 code units, unsigned. */
export function fnv1a(text) {
  const s = String(text ?? '');
  let hash = 2166136261;
  for (let i = 0; i < s.length; i++) {
    hash ^= s.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash;
}
