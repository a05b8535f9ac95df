// The pixels of a part of the page as the browser drew it: a screenshot decoded by the page itself,
// so that it works alike for a playwright page (chromium) and a puppeteer one (Firefox).
import { contrast } from './contrast.mjs';

/** The RGBA bytes of a PNG, decoded by `page`: {width, height, data}, rows from the top. */
export async function decoded(page, png) {
  const [width, height, data] = await page.evaluate(async (b64) => {
    const img = await createImageBitmap(new Blob([Uint8Array.from(atob(b64), (c) => c.charCodeAt(0))]));
    const ctx = new OffscreenCanvas(img.width, img.height).getContext('2d');
    ctx.drawImage(img, 0, 0);
    return [img.width, img.height, [...ctx.getImageData(0, 0, img.width, img.height).data]];
  }, Buffer.from(png).toString('base64'));
  return { width, height, data };
}

/**
 * How a control stands out where a line of drawn pixels crosses from what it sits on (the line's
 * first pixel) into its fill (the last): the fill's own contrast against the first, or, where an edge
 * lies between them, that of the edge pixel that stands best from both.
 */
export function crossing(line) {
  const [under, fill] = [line[0], line.at(-1)];
  let best = contrast(fill, under);
  for (const p of line) best = Math.max(best, Math.min(contrast(p, under), contrast(p, fill)));
  return best;
}

/**
 * The drawn pixels on the straight line from `from` to `to` ([x, y] in CSS pixels of the viewport,
 * at a device scale of 1), the ends included, as [r, g, b] each.
 */
export async function lineOf(page, from, to) {
  const [x0, y0, x1, y1] = [...from, ...to].map(Math.round);
  const [x, y] = [Math.min(x0, x1), Math.min(y0, y1)];
  const clip = { x, y, width: Math.abs(x1 - x0) + 1, height: Math.abs(y1 - y0) + 1 };
  const { width, data } = await decoded(page, await page.screenshot({ clip }));
  const n = Math.max(clip.width, clip.height);
  return Array.from({ length: n }, (_, i) => {
    const t = n === 1 ? 0 : i / (n - 1);
    const at = (Math.round(y0 - y + t * (y1 - y0)) * width + Math.round(x0 - x + t * (x1 - x0))) * 4;
    return data.slice(at, at + 3);
  });
}
