// Starts the page: views, header, keys, the save-state bar, the host's menu
// hooks and the panels; then loads the catalog and lets the host show the
// main window.
import { action, on, onLog, available } from './bridge.js';
import * as store from './store.js';
import { relabel, setLang, lang, initialLang, t, onLangChange } from './i18n.js';
import * as library from './library.js';
import * as develop from './develop.js';
import * as viewer from './viewer.js';
import * as exportSheet from './exportSheet.js';
import { mountPanels, panelContext } from './panelHost.js';
import * as windowTitle from './windowTitle.js';
import * as settings from './settings.js';
import * as earlierLoad from './earlierLoad.js';

const $ = (id) => document.getElementById(id);

// ——— log ———
onLog((kind, text) => {
  const el = $('log');
  const line = document.createElement('div');
  line.className = kind;
  line.textContent = new Date().toTimeString().slice(0, 8) + '  ' + text;
  el.appendChild(line);
  while (el.childNodes.length > 400) el.removeChild(el.firstChild);
});

// ——— views ———
function currentView() { return $('app').dataset.view; }

export function showView(name) {
  // The contact sheet is made in the library's layouts panel.
  if (name === 'contacts') {
    showView('library');
    if (typeof window.abrirHojaContactos === 'function') window.abrirHojaContactos();
    return;
  }
  if (name === 'develop') {
    const id = store.get().anchor || store.get().currentId || (store.visible()[0] || {}).id;
    if (!id) return;
    openDevelop(id);
    return;
  }
  if (currentView() === 'develop') develop.flush();
  $('app').dataset.view = 'library';
  paintViewButtons();
  keepPlace();
  const cell = document.querySelector(`.thumb[data-id="${CSS.escape(store.get().anchor || '')}"]`);
  if (cell) cell.scrollIntoView({ block: 'nearest' });
  $('gridWrap').focus();
}

function openDevelop(id) {
  if (!store.photo(id)) return;
  store.setSelection([id], id);
  store.setCurrent(id);
  $('app').dataset.view = 'develop';
  paintViewButtons();
  keepPlace();
  develop.open(id);
}

// ——— back in place after a crash of the web engine ———
// The host loads the page again when its web process dies. The photo being
// developed is kept in the fragment of the page's address: a reload keeps
// the address, a new start of the program begins without one.
function keepPlace() {
  const id = currentView() === 'develop' ? store.get().currentId : null;
  const hash = id ? '#develop=' + encodeURIComponent(id) : '';
  if (location.hash === hash) return;
  try { history.replaceState(null, '', hash || location.pathname + location.search); } catch (e) { /* no place kept */ }
}
store.subscribe((what) => { if (what === 'current') keepPlace(); });

// The library's selection and the current photo are kept the same way for
// the next load: in the session's storage, which a reload keeps and a new
// start of the program begins without. Kept from the moment they were
// brought back, so the empty selection of a page still loading never
// replaces them.
const CHOICE_KEY = 'orvLibraryChoice';
let choiceBack = false;
function keepChoice() {
  if (!choiceBack) return;
  const s = store.get();
  const choice = { selection: s.selection, anchor: s.anchor, current: s.currentId };
  try { sessionStorage.setItem(CHOICE_KEY, JSON.stringify(choice)); } catch (e) { /* not kept for a reload */ }
}
store.subscribe((what) => { if (what === 'selection' || what === 'current') keepChoice(); });
function choiceBackInPlace() {
  let kept = null;
  try { kept = JSON.parse(sessionStorage.getItem(CHOICE_KEY) || 'null'); } catch (e) { kept = null; }
  choiceBack = true;
  if (!kept || typeof kept !== 'object') return;
  const text = (v) => (typeof v === 'string' ? v : null);
  const ids = Array.isArray(kept.selection) ? kept.selection.filter((id) => typeof id === 'string') : [];
  store.setSelection(ids, text(kept.anchor) && store.photo(kept.anchor) ? kept.anchor : null);
  if (text(kept.current) && store.photo(kept.current)) store.setCurrent(kept.current);
  const anchor = store.get().anchor;
  const cell = anchor && document.querySelector(`.thumb[data-id="${CSS.escape(anchor)}"]`);
  if (cell) cell.scrollIntoView({ block: 'nearest' });
}

// Photos a run of exports cut short left out, exported again: the library
// shows every photo, they are selected, and the export sheet opens on them.
// Answers how many of them the catalog still holds.
function exportAgain(ids) {
  const present = ids.filter((id) => store.photo(id));
  if (!present.length) return 0;
  if (currentView() !== 'library') showView('library');
  library.showAll();
  store.setSelection(present, present[0]);
  exportSheet.open();
  return present.length;
}

// After a reload: the library's selection comes back, and the photo that
// was being developed is developed again.
const placeAtLoad = location.hash;
function backInPlace() {
  choiceBackInPlace();
  const m = /^#develop=(.+)$/.exec(placeAtLoad);
  let id = null;
  try { id = m ? decodeURIComponent(m[1]) : null; } catch (e) { id = null; }
  if (id && store.photo(id)) openDevelop(id);
  else keepPlace();
}

async function openViewer(id) {
  if (currentView() === 'develop') await develop.flush();
  viewer.open(id);
}

function paintViewButtons() {
  for (const b of document.querySelectorAll('.view-btn')) b.classList.toggle('on', b.dataset.view === currentView());
}

// ——— save state ———
// The host says what failed in Spanish, with the English beside: the bar
// shows the words of the page's language, and follows a switch of it.
let saveFailure = null;
function paintSaveFailure() {
  if (!saveFailure) return;
  const { texto, words } = saveFailure;
  const said = words && typeof words === 'object' ? (lang() === 'en' ? words.en : words.es) : null;
  $('savebarText').textContent = typeof said === 'string' ? said : (typeof texto === 'string' ? texto : String(texto ?? ''));
}
on('_orvGuardadoFallido', (texto, words) => {
  saveFailure = { texto, words };
  paintSaveFailure();
  $('savebar').hidden = false;
});
// Written again: the listing that follows carries what the write found (a
// catalog another copy changed meanwhile, kept aside).
on('_orvGuardadoOK', () => {
  saveFailure = null;
  $('savebar').hidden = true;
  $('savebarText').textContent = '';
  store.refresh().catch(() => {});
});
onLangChange(paintSaveFailure);
// Quitting waits for pictures a camera still owes and files of the watched
// folder not yet in, and for the catalog's last write when the data folder
// does not answer: said at the top of the window, where it is seen whatever
// view or panel is open, in words of where they come from.
let quitWaiting = null;
function quitWaitingKey(camera, folder) {
  if (camera > 0 && folder > 0) return 'quitSavingBoth';
  if (folder > 0) return folder === 1 ? 'quitSavingFolderOne' : 'quitSavingFolder';
  return camera === 1 ? 'quitSavingOne' : 'quitSaving';
}
// The catalog's changes kept while another copy holds it are said beside:
// waited for, then, if the wait ran out, what was not written.
let quitWaitingCatalog = null, quitWaitingDataFolder = null;
function quitCatalogText(o) {
  const why = o.unwritten && typeof o.unwritten === 'object' ? o.unwritten[lang()] : null;
  if (typeof why === 'string') return t('quitCatalogUnwritten').replace('{v}', why);
  return t('quitSavingCatalog').replace('{s}', String(Number(o.seconds) || 0));
}
function paintQuitWaiting() {
  const bar = $('quitBar');
  const said = [];
  if (quitWaiting) {
    const n = Number(quitWaiting.owed) || 0, s = Number(quitWaiting.seconds) || 0;
    const folder = Number(quitWaiting.folder) || 0;
    // A host that does not say where they come from speaks of the camera's.
    const camera = 'camera' in quitWaiting ? Number(quitWaiting.camera) || 0 : n;
    said.push(t(quitWaitingKey(camera, folder)).replace('{n}', String(n)).replace('{s}', String(s)));
  }
  if (quitWaitingCatalog) said.push(quitCatalogText(quitWaitingCatalog));
  if (quitWaitingDataFolder) said.push(t('quitSavingDataFolder').replace('{s}', String(Number(quitWaitingDataFolder.seconds) || 0)));
  bar.hidden = !said.length;
  bar.textContent = said.join(' ');
}
on('_orvQuitWaiting', (o) => {
  const v = o && typeof o === 'object' ? o : null;
  if (v && v.dataFolder === true) quitWaitingDataFolder = v;
  else if (v && v.catalog === true) quitWaitingCatalog = v;
  else quitWaiting = v;
  paintQuitWaiting();
});
onLangChange(paintQuitWaiting);

// ——— keys ———
function typing(ev) {
  const el = ev.target;
  return el && (el.tagName === 'INPUT' && el.type !== 'range' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT' || el.isContentEditable);
}

// Undo and redo arrive through the host's Edit menu hooks below; the menu's
// accelerators take Ctrl+Z before the page sees the key, so the page's own
// key handling only acts where no menu does (a page opened outside the host).
function editCommand(kind) {
  if (currentView() !== 'develop' || viewer.isOpen()) return 'pass';
  if (kind === 'undo') develop.undo(); else develop.redo();
  return 'ok';
}

document.addEventListener('keydown', (ev) => {
  if (!$('exportSheet').hidden) { if (ev.key === 'Escape') exportSheet.close(); return; }
  if (settings.isOpen()) { if (ev.key === 'Escape') settings.closeModal(); return; }
  if (viewer.isOpen()) { if (viewer.handleKey(ev)) ev.preventDefault(); return; }
  if (typing(ev)) return;
  // A focused slider takes its own arrow keys.
  if (ev.target && ev.target.type === 'range' && /^(Arrow|Home$|End$|Page)/.test(ev.key)) return;
  const ctrl = ev.ctrlKey || ev.metaKey;
  if (ctrl && (ev.key === 'z' || ev.key === 'Z')) {
    if (currentView() === 'develop') { editCommand(ev.shiftKey ? 'redo' : 'undo'); ev.preventDefault(); }
    return;
  }
  if (ctrl && (ev.key === 'q' || ev.key === 'Q')) { quit(); ev.preventDefault(); return; }
  if (ev.key === 'l' || ev.key === 'L') { if (!ctrl) { lightsOut(); ev.preventDefault(); } return; }
  const used = currentView() === 'develop' ? develop.handleKey(ev) : library.handleKey(ev);
  if (used) ev.preventDefault();
});

// Quitting from the page: the edits the develop view holds and the catalog
// are written first; the host then ends through its usual path (no reply).
async function quit() {
  await develop.flush().catch(() => {});
  await action('saveCatalog', {}).catch(() => {});
  action('quitApp', {}).catch(() => {});
}
window.orvQuit = quit;

// ——— what the host's menus call ———
window._orvCmdZ = () => (typingNow() ? 'pass' : editCommand('undo'));
window._orvCmdShiftZ = () => (typingNow() ? 'pass' : editCommand('redo'));
// In a text field the host's own select-all takes the field's text.
window._orvCmdA = () => {
  if (typingNow()) return 'pass';
  if (currentView() === 'library') library.selectAll();
  return 'ok';
};
function typingNow() { return typing({ target: document.activeElement }); }
// Copy and paste of the adjustments: the edits of one photo (the one being
// developed, else the one the selection started from) onto the selection.
// Text being typed or selected copies and pastes as text.
let copiedEdits = null;
window._orvCmdC = () => {
  if (typingNow() || viewer.isOpen() || String(window.getSelection ? window.getSelection() : '').length) return 'pass';
  if (currentView() === 'develop') {
    if (!develop.currentId()) return 'pass';
    copiedEdits = JSON.stringify(develop.stats().edits);
    return 'ok';
  }
  const p = store.photo(store.get().anchor || store.selection()[0]);
  if (!p) return 'pass';
  copiedEdits = typeof p.edits === 'string' ? p.edits : '';
  return 'ok';
};
window._orvCmdV = () => {
  if (typingNow() || viewer.isOpen() || copiedEdits === null) return 'pass';
  const ids = menuTargets();
  if (!ids.length) return 'pass';
  pasteEdits(ids, copiedEdits);
  return 'ok';
};
async function pasteEdits(ids, edits) {
  // The develop view writes its own change first and takes the pasted one as a step it can undo.
  if (currentView() === 'develop') await develop.flush();
  for (const photoId of ids) {
    try {
      await action('updatePhotoMeta', { photoId, field: 'edits', value: edits });
      await action('refreshThumbnail', { photoId });
      library.bumpThumb(photoId);
    } catch (e) { /* logged */ }
  }
  await store.refresh().catch(() => {});
}
window.orvOpenSettings = () => settings.openSettings();
window.openShortcutsModal = () => settings.openShortcuts();
// The Photo menu's switch: negatives shown converted, or as they are.
window.toggleAutoConvert = () => store.setShowConverted(!store.showConverted());
window.openImportModal = () => library.runImport('importPhotos', { modo: 'auto' });
window.openExportModal = () => exportSheet.open();
window.resetEdits = () => { if (currentView() === 'develop') develop.resetAll(); };
// The photos a Photo menu item acts on: the selection, else the photo being developed.
function menuTargets() {
  const sel = store.selection();
  if (sel.length) return sel;
  return currentView() === 'develop' && store.get().currentId ? [store.get().currentId] : [];
}
async function setField(field, value) {
  for (const photoId of menuTargets()) {
    try { await action('updatePhotoMeta', { photoId, field, value: String(value) }); } catch (e) { /* logged */ }
  }
  await store.refresh().catch(() => {});
}
window.applyFlag = (flag) => setField('flag', flag === 'pick' || flag === 'reject' ? flag : '');
window.applyRating = (n) => setField('rating', Math.max(0, Math.min(5, Number(n) | 0)));
// Marks the photos negative (to be developed) or positive (archive only); their
// thumbnails are made again.
window.marcarPolaridad = async (negative) => {
  const ids = menuTargets();
  if (!ids.length) return;
  if (currentView() === 'develop') await develop.flush();
  try { await action('setNegativeBatch', { photoIds: ids, value: negative !== false }); } catch (e) { return; /* logged */ }
  await store.refresh().catch(() => {});
  for (const id of ids) library.bumpThumb(id);
  if (currentView() === 'develop' && store.get().currentId) develop.render(false);
};
// The relinking and the classification review live in the library's photo
// panel, which adds its own listeners.
for (const fn of ['reconectarFotos', 'repasarClasificacion']) on(fn, () => { if (currentView() !== 'library') showView('library'); });

let lights = 0;
function lightsOut() {
  lights = lights ? 0 : 1;
  document.body.classList.toggle('lights-out', !!lights);
  action('lucesFuera', { nivel: lights }).catch(() => {});
}
window.orvLucesFuera = lightsOut;

// ——— start ———
function start() {
  library.init({ openDevelop, openViewer });
  develop.init({ back: () => showView('library'), openViewer });
  windowTitle.init();
  viewer.init({ closed: () => {} });
  settings.init();
  earlierLoad.init({ exportAgain });
  exportSheet.init({ beforeExport: () => develop.flush(), recordOf: (p) => develop.withUnsaved(p) });
  for (const b of document.querySelectorAll('.view-btn')) b.onclick = () => showView(b.dataset.view);
  $('export').onclick = () => exportSheet.open();
  $('lights').onclick = lightsOut;
  $('lang').onclick = () => setLang(lang() === 'es' ? 'en' : 'es');
  setLang(initialLang(), { tellHost: false });
  paintViewButtons();
  relabel();

  // A panel's action sees the edits the develop view has not written yet, and
  // a thumbnail it has made again is shown anew.
  const ctx = panelContext({
    beforeAction: () => develop.flush(),
    afterAction: (name, params) => {
      if (name === 'refreshThumbnail' && typeof params.photoId === 'string') library.bumpThumb(params.photoId);
      if (name === 'setNegativeBatch' && Array.isArray(params.photoIds)) params.photoIds.forEach((id) => library.bumpThumb(id));
    },
  });
  const panelsReady = mountPanels({ library: $('libraryPanels'), develop: $('developPanels') }, ctx);
  window.orvPage = { store, develop, viewer, exportSheet, library, showView, panelsReady, t, earlierLoad };
  if (!available()) return;
  // Roll colours computed after an import, and disks coming and going,
  // change what the listing says.
  on('_orvCarreteColorListo', () => { store.refresh().catch(() => {}); });
  on('_orvVolumeChanged', () => { store.refresh().catch(() => {}); });
  store.refresh().catch(() => {}).then(backInPlace).catch(() => {})
    .then(() => action('bootSplashDone')).catch(() => {})
    .then(() => store.ensureThumbnails()).catch(() => {});
}

start();
