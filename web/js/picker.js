// The desktop program's record dialog: pick a screen or window (with the host's previews), a frame
// rate and the sound, and manage the saved recordings. An open dialog is one state object `v` that
// small parts share: the frame, the options, the source tabs, the files tab and the start, with the
// clicks as a table keyed by `data-act`. Its life ends when the dialog goes, and every late answer
// checks it.
import { deleteMedia, listMedia, openMedia, openMediaFolder, recSources, revealMedia } from './native.js';
import { save, settings } from './settings.js';
import { errText } from './recorder.js';
import { arrowKeys, bytes, day, esc, h, icon, modal, time, toast } from './ui.js';

const TABS = [
  ['screen', 'monitor', 'Screens'],
  ['window', 'window', 'Windows'],
  ['files', 'film', 'Recordings'],
];

const ARM_MS = 3000;

/** The frame rate the list shows for a stored value: only 30 and 60 are offered, anything else chooses none. */
export const fpsPreset = (fps) => (fps === 30 || fps === 60 ? String(fps) : '');

/** The detail line of a source: its program and its size, the empty parts left out. */
export function sourceMeta(src) {
  const size = src.width && src.height ? `${src.width}×${src.height}` : '';
  return [src.app, size].filter(Boolean).join(' · ');
}

/** "1 file", "3 files", or nothing for none. */
export const fileCount = (n) => (n === 0 ? '' : n === 1 ? '1 file' : `${n} files`);

// ---- markup ----

const HEAD = `<div class="picker-head">
      <div class="picker-title">${icon('record')}<div><h2>Record</h2>
        <p>Saved to <b>Videos › vesk chat</b>. The call's sound is never recorded, but this window shows in a recording of its screen.</p>
      </div></div>
      <button type="button" class="icon-btn modal-close" data-act="close" aria-label="Close">${icon('close')}</button>
    </div>`;

const TAB_ROW = `<div class="seg-tabs" role="tablist">${TABS.map(([key, ic, label]) =>
  `<button type="button" role="tab" data-act="tab" data-tab="${key}" id="picker-tab-${key}" aria-controls="picker-body" aria-selected="false">${icon(ic)}${label}</button>`).join('')}</div>`;

const FOOT = `<div class="picker-foot">
      <div class="picker-opts">
        <label class="opt">Frame rate <select class="input sm"><option value="30">30 fps</option><option value="60">60 fps</option></select></label>
        <label class="opt"><input type="checkbox" class="switch" data-opt="system"> Computer sound</label>
        <label class="opt"><input type="checkbox" class="switch" data-opt="mic"> My microphone</label>
      </div>
      <button type="button" class="btn primary lg" data-act="start" disabled>${icon('record')}Start recording</button>
    </div>`;

const empty = (text, busy = false) =>
  h(`<div class="picker-empty">${busy ? '<span class="spinner"></span>' : ''}<p>${esc(text)}</p></div>`);

function sourceButton(src, chosen) {
  const kind = src.kind === 'screen' ? 'screen' : 'window';
  const thumb = typeof src.thumb === 'string'
    ? `<img src="${esc(src.thumb)}" alt="">`
    : icon(kind === 'screen' ? 'monitor' : 'window');
  return h(`<button type="button" class="src" data-act="pick" data-id="${esc(src.id)}" aria-pressed="${src.id === chosen}">
    <span class="src-thumb">${thumb}</span>
    <span class="src-title">${esc(src.title)}</span>
    <span class="src-meta">${esc(sourceMeta(src))}</span>
  </button>`);
}

function fileRow(f) {
  return h(`<li class="file">
    <span class="file-icon">${icon(f.kind === 'video' ? 'film' : 'image')}</span>
    <div class="file-text">
      <span class="file-name">${esc(f.name)}</span>
      <span class="file-meta">${esc(`${day(f.modified)} ${time(f.modified)} · ${bytes(f.size)}`)}</span>
    </div>
    <button type="button" class="icon-btn" data-act="play" title="Play" aria-label="Play">${icon('play')}</button>
    <button type="button" class="icon-btn" data-act="reveal" title="Show in folder" aria-label="Show in folder">${icon('folder')}</button>
    <button type="button" class="icon-btn danger" data-act="delete" title="Delete" aria-label="Delete">${icon('trash')}</button>
  </li>`);
}

const filesHead = () => h(`<div class="files-head"><span></span>
      <button type="button" class="btn sm" data-act="folder">${icon('folder')}Open folder</button></div>`);

const NO_FILES = 'No recordings yet. Pick a screen or window to make one.';

// ---- the parts of one open dialog ----

/** The dialog and its fixed parts; the body is drawn by the tabs. */
function buildFrame(v) {
  const { box } = v.m;
  box.append(h(HEAD), h(TAB_ROW), h('<div class="picker-body" id="picker-body" role="tabpanel"></div>'), h(FOOT));
  v.body = box.querySelector('.picker-body');
  v.foot = box.querySelector('.picker-foot');
  v.fpsList = v.foot.querySelector('select');
  v.systemSwitch = v.foot.querySelector('[data-opt="system"]');
  v.micSwitch = v.foot.querySelector('[data-opt="mic"]');
  v.startBtn = v.foot.querySelector('[data-act="start"]');
  v.tabBtns = [...box.querySelectorAll('[role="tab"]')];
  // The arrow keys show the tab they move to, as a press would.
  v.tabStop = arrowKeys(box.querySelector('.seg-tabs'), {
    items: '[role="tab"]', axis: 'horizontal', roving: true, select: true, current: '[aria-selected="true"]',
  });
}

/** The options show the stored settings, and each change is saved at once. */
function wireOptions(v) {
  const { fpsList, systemSwitch, micSwitch } = v;
  fpsList.value = fpsPreset(settings.recFps);
  systemSwitch.checked = settings.recSystemAudio !== false;
  micSwitch.checked = settings.recMic !== false;
  fpsList.addEventListener('change', () => save({ recFps: Number(fpsList.value) }));
  systemSwitch.addEventListener('change', () => save({ recSystemAudio: systemSwitch.checked }));
  micSwitch.addEventListener('change', () => save({ recMic: micSwitch.checked }));
}

function updateStart(v) {
  v.startBtn.disabled = !(v.canRecord && v.chosen !== null && !v.starting);
}

// One listing at a time: callers that come while one is out share it.
function loadSources(v) {
  v.loading ||= recSources().then(
    (list) => {
      v.sources = Array.isArray(list) ? list : [];
    },
    (err) => {
      v.sources = [];
      if (!v.over()) toast(`Couldn't list screens: ${errText(err)}`, 'bad');
    },
  ).finally(() => {
    v.loading = null;
  });
  return v.loading;
}

function choose(v, id) {
  v.chosen = id;
  for (const b of v.body.querySelectorAll('.src')) b.setAttribute('aria-pressed', String(b.dataset.id === id));
  updateStart(v);
}

function renderSources(v, kind) {
  if (v.sources === null) {
    v.body.replaceChildren(empty('Finding screens and windows…', true));
    return;
  }
  const list = v.sources.filter((s) => s && s.kind === kind);
  if (!list.length) {
    v.body.replaceChildren(empty(kind === 'window' ? 'No open windows to record.' : 'No screens found.'));
    return;
  }
  const grid = h('<div class="src-grid"></div>');
  grid.append(...list.map((src) => sourceButton(src, v.chosen)));
  v.body.replaceChildren(grid);
}

// Draws the shown source tab once the sources are in; the first screen is chosen in advance.
function loadAndDraw(v) {
  return loadSources(v).then(() => {
    if (v.over() || v.current === 'files') return;
    renderSources(v, v.current);
    if (v.chosen === null && v.current === 'screen') v.body.querySelector('.src')?.click();
  });
}

async function renderFiles(v) {
  const run = ++v.filesRun;
  v.body.replaceChildren(empty('Loading…', true));
  let files;
  try {
    files = await listMedia();
  } catch {
    files = [];
  }
  // Only the newest listing of a still-shown tab is drawn.
  if (v.over() || v.current !== 'files' || run !== v.filesRun) return;
  drawFiles(v, Array.isArray(files) ? files.filter((f) => f && typeof f === 'object') : []);
}

function drawFiles(v, files) {
  const head = filesHead();
  v.listing = { head, count: head.querySelector('span'), left: files.length };
  v.rows = new WeakMap();
  const list = h('<ul class="file-list"></ul>');
  for (const f of files) {
    const row = fileRow(f);
    v.rows.set(row, { f, disarm: null, deleting: false });
    list.append(row);
  }
  v.body.replaceChildren(head, list);
  redrawCount(v, v.listing);
}

// The count after a deletion; the last one gone shows the empty text, while its listing is shown.
function redrawCount(v, listing) {
  listing.count.textContent = fileCount(listing.left);
  if (!listing.left && listing.head.isConnected) v.body.replaceChildren(listing.head, empty(NO_FILES));
}

function show(v, t) {
  v.current = t;
  for (const b of v.tabBtns) b.setAttribute('aria-selected', String(b.dataset.tab === t));
  v.body.setAttribute('aria-labelledby', `picker-tab-${t}`);
  v.tabStop();
  v.foot.hidden = t === 'files';
  if (t === 'files') {
    renderFiles(v);
    return;
  }
  renderSources(v, t);
  // Opened on the recordings, the sources were never asked for.
  if (v.sources === null && !v.loading) loadAndDraw(v);
}

function start(v) {
  if (v.chosen === null || !v.canRecord || v.starting) return;
  v.starting = true;
  updateStart(v);
  const choice = { id: v.chosen, fps: Number(v.fpsList.value), systemAudio: v.systemSwitch.checked, mic: v.micSwitch.checked };
  Promise.resolve()
    .then(() => v.onStart(choice))
    .then(
      () => {
        v.starting = false;
        v.m.close();
      },
      (err) => {
        v.starting = false;
        toast(errText(err), 'bad');
        if (v.over()) return;
        updateStart(v);
        // The source may be gone: list again and mark the choice where it is still listed.
        loadSources(v).then(() => {
          if (!v.over() && v.current !== 'files') renderSources(v, v.current);
        });
      },
    );
}

// A row's action, given the entry of the row that the pressed button sits in.
const withEntry = (fn) => (v, el) => {
  const entry = v.rows?.get(el.closest('.file'));
  if (entry) fn(v, entry, el);
};

const failed = (err) => toast(errText(err), 'bad');

// Delete takes two clicks: the first arms the button for a while, the second deletes.
function deleteEntry(v, entry, btn) {
  if (!btn.classList.contains('armed')) {
    btn.classList.add('armed');
    btn.title = 'Click again to delete';
    entry.disarm = setTimeout(() => {
      btn.classList.remove('armed');
      btn.title = 'Delete';
    }, ARM_MS);
    return;
  }
  if (entry.deleting) return;
  entry.deleting = true;
  const { listing } = v;
  const row = btn.closest('.file');
  deleteMedia(entry.f.kind, entry.f.name).then(
    () => {
      clearTimeout(entry.disarm);
      row.remove();
      listing.left -= 1;
      redrawCount(v, listing);
    },
    failed,
  ).finally(() => {
    entry.deleting = false;
  });
}

const ACTIONS = {
  close: (v) => v.m.close(),
  tab: (v, el) => show(v, el.dataset.tab),
  pick: (v, el) => choose(v, el.dataset.id),
  start: (v) => start(v),
  folder: () => openMediaFolder('video').catch(failed),
  play: withEntry((v, { f }) => openMedia(f.kind, f.name).catch(failed)),
  reveal: withEntry((v, { f }) => revealMedia(f.kind, f.name).catch(failed)),
  delete: withEntry(deleteEntry),
};

function listen(v) {
  const { box } = v.m;
  box.addEventListener('click', (e) => {
    const el = e.target.closest('[data-act]');
    if (el && box.contains(el) && Object.hasOwn(ACTIONS, el.dataset.act)) ACTIONS[el.dataset.act](v, el);
  });
  // A double click on a source chooses it and starts at once.
  v.body.addEventListener('dblclick', (e) => {
    const el = e.target.closest('.src');
    if (!el) return;
    choose(v, el.dataset.id);
    start(v);
  });
}

/** Opens the record dialog; returns its close function. */
export function openRecordPicker({ onStart, canRecord = true, tab = 'screen' } = {}) {
  const life = new AbortController();
  const m = modal('picker', 'Record your screen', () => life.abort());
  const v = {
    m,
    onStart,
    canRecord,
    // Over once closed, or once another dialog or the room's teardown took it off the page.
    over: () => life.signal.aborted || !m.wrap.isConnected,
    sources: null,
    loading: null,
    chosen: null,
    current: TABS.some(([key]) => key === tab) ? tab : 'screen',
    starting: false,
    filesRun: 0,
    listing: null,
    rows: null,
  };
  buildFrame(v);
  wireOptions(v);
  listen(v);
  show(v, v.current);
  // Not the shown tab: a screen reader names no dialog around a tab that takes the focus.
  m.box.querySelector('[data-act="close"]').focus();
  return m.close;
}
