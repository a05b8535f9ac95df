// The settings window's control builders, shared by every tab. Labels and hints are set as text.
import { settings, save } from './settings.js';
import { h, icon, arrowKeys } from './ui.js';

/** A labelled field; a label element only around an input, a select or a text area. */
export function field(label, hint, control) {
  // A label around buttons would pass clicks on its text to the first button.
  const tag = ['INPUT', 'SELECT', 'TEXTAREA'].includes(control.tagName) ? 'label' : 'div';
  const el = document.createElement(tag);
  el.className = 'field';
  const l = document.createElement('span');
  l.className = 'field-label';
  l.textContent = label;
  el.append(l, control);
  // A group of buttons has no label element to name it: the field's label does.
  if (control.getAttribute('role') === 'radiogroup' && !control.hasAttribute('aria-label')) control.setAttribute('aria-label', label);
  if (hint) {
    const hEl = document.createElement('span');
    hEl.className = 'field-hint';
    hEl.textContent = hint;
    el.append(hEl);
  }
  return el;
}

export function pair(a, b) {
  const el = document.createElement('div');
  el.className = 'pair';
  el.append(a, b);
  return el;
}

/** Replaces the options; selects `value` when listed, else the first option. */
export function setOptions(sel, options, value) {
  sel.replaceChildren(...options.map(([v, label]) => {
    const o = document.createElement('option');
    o.value = String(v);
    o.textContent = label;
    return o;
  }));
  const values = options.map(([v]) => String(v));
  sel.value = values.includes(String(value)) ? String(value) : (values[0] ?? '');
}

export function select(options, value) {
  const sel = document.createElement('select');
  sel.className = 'input';
  setOptions(sel, options, value);
  return sel;
}

/** A switch row bound to the setting `key`; saves on change, then calls `onChange` with the state. */
export function toggle(label, hint, key, onChange) {
  const row = h(`<label class="toggle-row"><span class="toggle-text"><span class="field-label"></span></span>
    <input type="checkbox" class="switch" role="switch"></label>`);
  row.querySelector('.field-label').textContent = label;
  if (hint) {
    const hEl = document.createElement('span');
    hEl.className = 'field-hint';
    hEl.textContent = hint;
    row.querySelector('.toggle-text').append(hEl);
  }
  const box = row.querySelector('input');
  box.checked = !!settings[key];
  box.addEventListener('change', () => {
    save({ [key]: box.checked });
    onChange?.(box.checked);
  });
  return row;
}

export function segmented(options, value, onChange) {
  const el = h('<div class="segmented" role="radiogroup"></div>');
  for (const [v, label] of options) {
    const b = document.createElement('button');
    b.type = 'button';
    b.setAttribute('role', 'radio');
    b.setAttribute('aria-checked', v === value ? 'true' : 'false');
    b.dataset.v = v;
    b.textContent = label;
    el.append(b);
  }
  el.addEventListener('click', (e) => {
    const b = e.target.closest('button');
    if (!b || !el.contains(b)) return;
    for (const o of el.children) o.setAttribute('aria-checked', o === b ? 'true' : 'false');
    onChange(b.dataset.v);
  });
  arrowKeys(el, { items: 'button', axis: 'both', roving: true, select: true, current: '[aria-checked="true"]' });
  return el;
}

export const heading = (tag, text) => {
  const el = document.createElement(tag);
  el.textContent = text;
  return el;
};

export const hintEl = (text, cls = 'hint') => {
  const p = document.createElement('p');
  p.className = cls;
  p.textContent = text;
  return p;
};

export function explainRow(iconName, title, text) {
  const row = h(`<div class="explain-row">${icon(iconName)}<div><strong></strong> <span></span></div></div>`);
  row.querySelector('strong').textContent = title;
  row.querySelector('span').textContent = text;
  return row;
}

/** Runs a call operation whose failure changes nothing the window shows. */
export const quiet = (fn) => {
  try {
    Promise.resolve(fn?.()).catch(() => {});
  } catch {
    // the call may be gone; nothing to apply to
  }
};
