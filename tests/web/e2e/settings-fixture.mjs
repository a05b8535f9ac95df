// What tests of the settings window in either browser (playwright or puppeteer pages) read alike.

/** How the chosen tab's label is hidden, in the tab row or by the close button: "" where it shows whole. */
export const chosenTabHidden = (page) => page.evaluate(() => {
  const label = document.querySelector('.tab[aria-selected="true"] span').getBoundingClientRect();
  const row = document.querySelector('.tabs').getBoundingClientRect();
  const close = document.querySelector('.modal-close').getBoundingClientRect();
  const out = [];
  if (label.left < row.left || label.right > row.right) out.push('cut by the row');
  if (label.right > close.left && label.left < close.right && label.bottom > close.top && label.top < close.bottom) out.push('under the close button');
  return out.join(', ');
});

/** The tabs of which some part shows in the tab row under the close button. */
export const tabsUnderClose = (page) => page.evaluate(() => {
  const row = document.querySelector('.tabs').getBoundingClientRect();
  const close = document.querySelector('.modal-close').getBoundingClientRect();
  const [left, right] = [Math.max(row.left, close.left), Math.min(row.right, close.right)];
  const [top, bottom] = [Math.max(row.top, close.top), Math.min(row.bottom, close.bottom)];
  return [...document.querySelectorAll('.tab')].filter((tab) => {
    const r = tab.getBoundingClientRect();
    return Math.min(r.right, right) - Math.max(r.left, left) > 0.5 && Math.min(r.bottom, bottom) - Math.max(r.top, top) > 0.5;
  }).map((tab) => tab.dataset.tab);
});
