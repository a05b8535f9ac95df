// The desktop program's record dialog: pick a screen or window (with the host's previews), a frame
// rate and the sound, and manage the saved recordings.
import { deleteMedia, listMedia, openMedia, openMediaFolder, recSources, revealMedia } from './native.js';
import { save, settings } from './settings.js';
import { arrowKeys, bytes, day, esc, h, icon, modal, time, toast } from './ui.js';

const TABS = [
  ['screen', 'monitor', 'Screens'],
  ['window', 'window', 'Windows'],
  ['files', 'film', 'Recordings'],
];

const ARM_MS = 3000;

const asText = (err) => (typeof err === 'string' ? err : err && err.message ? err.message : String(err));

/** The frame rate the list shows for a stored value: only 30 and 60 are offered, anything else chooses none. */
export const fpsPreset = (fps) => (fps === 30 || fps === 60 ? String(fps) : '');

/** The detail line of a source: its program and its size, the empty parts left out. */
export function sourceMeta(src) {
  const size = src.width && src.height ? `${src.width}×${src.height}` : '';
  return [src.app, size].filter(Boolean).join(' · ');
}

/** "1 file", "3 files", or nothing for none. */
export const fileCount = (n) => (n === 0 ? '' : n === 1 ? '1 file' : `${n} files`);

const empty = (text, busy = false) =>
  h(`<div class="picker-empty">${busy ? '<span class="spinner"></span>' : ''}<p>${esc(text)}</p></div>`);

function sourceButton(src, chosen) {
  const kind = src.kind === 'screen' ? 'screen' : 'window';
  const thumb = typeof src.thumb === 'string'
    ? `<img src="${esc(src.thumb)}" alt="">`
    : icon(kind === 'screen' ? 'monitor' : 'window');
  return h(`<button type="button" class="src" data-id="${esc(src.id)}" aria-pressed="${src.id === chosen}">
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

/** Opens the record dialog; returns its close function. */
export function openRecordPicker({ onStart, canRecord = true, tab = 'screen' } = {}) {
  const m = modal('picker', 'Record your screen');
  const box = m.box;
  box.append(
    h(`<div class="picker-head">
      <div class="picker-title">${icon('record')}<div><h2>Record</h2>
        <p>Saved to <b>Videos › vesk chat</b>. The call's sound is never recorded, but this window shows in a recording of its screen.</p>
      </div></div>
      <div class="seg-tabs" role="tablist">${TABS.map(([key, ic, label]) =>
        `<button type="button" role="tab" data-tab="${key}" id="picker-tab-${key}" aria-controls="picker-body" aria-selected="false">${icon(ic)}${label}</button>`).join('')}</div>
    </div>`),
    h(`<button type="button" class="icon-btn modal-close" aria-label="Close">${icon('close')}</button>`),
    h('<div class="picker-body" id="picker-body" role="tabpanel"></div>'),
    h(`<div class="picker-foot">
      <div class="picker-opts">
        <label class="opt">Frame rate <select class="input sm"><option value="30">30 fps</option><option value="60">60 fps</option></select></label>
        <label class="opt"><input type="checkbox" class="switch" data-opt="system"> Computer sound</label>
        <label class="opt"><input type="checkbox" class="switch" data-opt="mic"> My microphone</label>
      </div>
      <button type="button" class="btn primary lg" disabled>${icon('record')}Start recording</button>
    </div>`),
  );
  const closeBtn = box.querySelector('.modal-close');
  const body = box.querySelector('.picker-body');
  const foot = box.querySelector('.picker-foot');
  const fpsList = foot.querySelector('select');
  const systemSwitch = foot.querySelector('[data-opt="system"]');
  const micSwitch = foot.querySelector('[data-opt="mic"]');
  const startBtn = foot.querySelector('.btn.primary');
  const tabBtns = [...box.querySelectorAll('[role="tab"]')];

  closeBtn.addEventListener('click', () => m.close());

  // A stored rate the list does not offer shows as 30, as the settings window does.
  fpsList.value = fpsPreset(settings.recFps);
  systemSwitch.checked = settings.recSystemAudio !== false;
  micSwitch.checked = settings.recMic !== false;
  fpsList.addEventListener('change', () => save({ recFps: Number(fpsList.value) }));
  systemSwitch.addEventListener('change', () => save({ recSystemAudio: systemSwitch.checked }));
  micSwitch.addEventListener('change', () => save({ recMic: micSwitch.checked }));

  let sources = null;
  let loading = null;
  let chosen = null;
  let current = tab;
  let starting = false;
  let filesRun = 0;

  const updateStart = () => {
    startBtn.disabled = !(canRecord && chosen !== null && !starting);
  };

  const loadSources = () => {
    loading ||= recSources().then(
      (list) => {
        sources = Array.isArray(list) ? list : [];
      },
      (err) => {
        sources = [];
        toast(`Couldn't list screens: ${asText(err)}`, 'bad');
      },
    ).finally(() => {
      loading = null;
    });
    return loading;
  };

  const choose = (id) => {
    chosen = id;
    for (const b of body.querySelectorAll('.src')) b.setAttribute('aria-pressed', String(b.dataset.id === id));
    updateStart();
  };

  const renderSources = (kind) => {
    if (sources === null) {
      body.replaceChildren(empty('Finding screens and windows…', true));
      return;
    }
    const list = sources.filter((s) => s && s.kind === kind);
    if (!list.length) {
      body.replaceChildren(empty(kind === 'window' ? 'No open windows to record.' : 'No screens found.'));
      return;
    }
    const grid = h('<div class="src-grid"></div>');
    for (const src of list) {
      const btn = sourceButton(src, chosen);
      btn.addEventListener('click', () => choose(src.id));
      btn.addEventListener('dblclick', () => {
        choose(src.id);
        start();
      });
      grid.append(btn);
    }
    body.replaceChildren(grid);
  };

  // Draws the shown source tab once the sources are in; the first screen is chosen in advance.
  const loadAndDraw = () =>
    loadSources().then(() => {
      if (current === 'files') return;
      renderSources(current);
      if (chosen === null && current === 'screen') body.querySelector('.src')?.click();
    });

  const renderFiles = async () => {
    const run = ++filesRun;
    body.replaceChildren(empty('Loading…', true));
    let files;
    try {
      files = await listMedia();
    } catch {
      files = [];
    }
    if (!Array.isArray(files)) files = [];
    // Only the newest listing of a still-shown tab is drawn.
    if (current !== 'files' || run !== filesRun) return;

    const head = h(`<div class="files-head"><span></span>
      <button type="button" class="btn sm">${icon('folder')}Open folder</button></div>`);
    const count = head.querySelector('span');
    head.querySelector('button').addEventListener('click', () => {
      openMediaFolder('video').catch((err) => toast(asText(err), 'bad'));
    });
    const list = h('<ul class="file-list"></ul>');
    let left = files.length;
    const redraw = () => {
      count.textContent = fileCount(left);
      if (!left) body.replaceChildren(head, empty('No recordings yet. Pick a screen or window to make one.'));
    };
    for (const f of files) {
      if (!f || typeof f !== 'object') continue;
      const row = fileRow(f);
      let disarm = null;
      let deleting = false;
      row.addEventListener('click', (e) => {
        const btn = e.target.closest('button[data-act]');
        if (!btn) return;
        const failed = (err) => toast(asText(err), 'bad');
        if (btn.dataset.act === 'play') openMedia(f.kind, f.name).catch(failed);
        else if (btn.dataset.act === 'reveal') revealMedia(f.kind, f.name).catch(failed);
        else if (!btn.classList.contains('armed')) {
          btn.classList.add('armed');
          btn.title = 'Click again to delete';
          disarm = setTimeout(() => {
            btn.classList.remove('armed');
            btn.title = 'Delete';
          }, ARM_MS);
        } else if (!deleting) {
          deleting = true;
          deleteMedia(f.kind, f.name).then(
            () => {
              clearTimeout(disarm);
              row.remove();
              left -= 1;
              redraw();
            },
            failed,
          ).finally(() => {
            deleting = false;
          });
        }
      });
      list.append(row);
    }
    body.replaceChildren(head, list);
    redraw();
  };

  const show = (t) => {
    current = t;
    for (const b of tabBtns) b.setAttribute('aria-selected', String(b.dataset.tab === t));
    body.setAttribute('aria-labelledby', `picker-tab-${t}`);
    tabStop();
    foot.hidden = t === 'files';
    if (t === 'files') {
      renderFiles();
      return;
    }
    renderSources(t);
    // Opened on the recordings, the sources were never asked for.
    if (sources === null && !loading) loadAndDraw();
  };

  const start = () => {
    if (chosen === null || !canRecord || starting) return;
    starting = true;
    updateStart();
    const choice = { id: chosen, fps: Number(fpsList.value), systemAudio: systemSwitch.checked, mic: micSwitch.checked };
    Promise.resolve()
      .then(() => onStart(choice))
      .then(
        () => {
          starting = false;
          m.close();
        },
        (err) => {
          starting = false;
          updateStart();
          toast(asText(err), 'bad');
          // The source may be gone: list again and mark the choice where it is still listed.
          loadSources().then(() => {
            if (current !== 'files') renderSources(current);
          });
        },
      );
  };

  for (const b of tabBtns) b.addEventListener('click', () => show(b.dataset.tab));
  // The arrow keys show the tab they move to, as a press would.
  const tabStop = arrowKeys(box.querySelector('.seg-tabs'), {
    items: '[role="tab"]', axis: 'horizontal', roving: true, select: true, current: '[aria-selected="true"]',
  });
  startBtn.addEventListener('click', start);

  current = TABS.some(([key]) => key === tab) ? tab : 'screen';
  show(current);
  return m.close;
}
