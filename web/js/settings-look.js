// The settings window's Appearance tab: theme, accent, density and motion, applied at once.
import { settings, save } from './settings.js';
import { h, esc, applyTheme, applyMotion, applyDensity, ACCENTS, arrowKeys } from './ui.js';
import { field, toggle, segmented, heading } from './settings-controls.js';

function accentSwatches() {
  const sw = h('<div class="swatches" role="radiogroup" aria-label="Accent colour"></div>');
  for (const [name, [colour]] of Object.entries(ACCENTS)) {
    const b = h(`<button type="button" class="swatch" role="radio" data-a="${esc(name)}" title="${esc(name)}" aria-label="${esc(name)}"></button>`);
    b.style.setProperty('--c', colour);
    sw.append(b);
  }
  const mark = () => {
    for (const b of sw.children) b.setAttribute('aria-checked', b.dataset.a === settings.accent ? 'true' : 'false');
  };
  mark();
  sw.addEventListener('click', (e) => {
    const b = e.target.closest('.swatch');
    if (!b) return;
    save({ accent: b.dataset.a });
    applyTheme(settings.theme, b.dataset.a);
    mark();
  });
  arrowKeys(sw, { items: '.swatch', axis: 'both', roving: true, select: true, current: '[aria-checked="true"]' });
  return sw;
}

export function buildLook(root) {
  root.append(heading('h2', 'Appearance'));
  root.append(field('Theme', '', segmented([['dark', 'Dark'], ['light', 'Light'], ['system', 'System']], settings.theme, (v) => {
    save({ theme: v });
    applyTheme(v, settings.accent);
  })));
  root.append(field('Accent colour', 'Buttons and highlights.', accentSwatches()));
  root.append(toggle('Compact mode', 'Tighter spacing to fit more messages on screen.', 'compact', applyDensity));
  root.append(toggle('Reduce motion', 'Turn off transitions and animations.', 'reduceMotion', applyMotion));
}
