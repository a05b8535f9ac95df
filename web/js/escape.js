// The HTML escaper. No imports, so node tests and every page module can share it.

const ENTITIES = { '&': '&amp;', '<': '&lt;', '>': '&gt;', '"': '&quot;', "'": '&#39;' };

/** Text safe in element content and in quoted attribute values. */
export function esc(str) {
  return String(str).replace(/[&<>"']/g, (c) => ENTITIES[c]);
}
