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
