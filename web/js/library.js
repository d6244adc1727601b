// The library view: the grid of thumbnails (requested only when they come
// into sight), the selection by mouse and keyboard, the count, the folders
// side list and the import progress. Every text from a record goes in with
// textContent.
import { action, on } from './bridge.js';
import * as store from './store.js';
import { t, onLangChange } from './i18n.js';
import { tooLargeText } from './hostWords.js';

const $ = (id) => document.getElementById(id);
const cells = new Map();          // photo id → grid cell
const thumbVersion = new Map();   // photo id → counter added to its URL each time the host remakes it
let observer = null;
let hooks = { openDevelop: () => {}, openViewer: () => {} };

// The listing's URL changes with the file; the counter covers a thumbnail
// remade since the listing was read, so the cell loads the new picture at once.
function thumbSrc(p) {
  if (typeof p.thumbnailURL !== 'string' || !p.thumbnailURL.startsWith('file:')) return '';
  const v = thumbVersion.get(p.id);
  if (!v) return p.thumbnailURL;
  return p.thumbnailURL + (p.thumbnailURL.includes('?') ? '&n=' : '?n=') + v;
}

// A picture already shown stays until its new file is loaded, so a
// thumbnail being remade never blanks its cell.
function loadThumb(cell) {
  const p = store.photo(cell.dataset.id);
  const img = cell.querySelector('img');
  const src = p ? thumbSrc(p) : '';
  if (!src || img.getAttribute('src') === src || img.dataset.next === src) return;
  if (!img.getAttribute('src')) { img.src = src; return; }
  img.dataset.next = src;
  const next = new Image();
  next.onload = next.onerror = () => {
    if (img.dataset.next !== src) return;  // a newer one was asked for meanwhile
    delete img.dataset.next;
    img.src = src;
  };
  next.src = src;
}

export function bumpThumb(id) {
  thumbVersion.set(id, (thumbVersion.get(id) || 0) + 1);
  const cell = cells.get(id);
  if (cell && cell.dataset.seen) loadThumb(cell);
}

function fileName(p) {
  if (typeof p.filename === 'string' && p.filename) return p.filename;
  if (typeof p.path === 'string') return p.path.split('/').pop();
  return p.id;
}
export { fileName };

function makeCell(p) {
  const cell = document.createElement('div');
  cell.className = 'thumb';
  cell.dataset.id = p.id;
  const img = document.createElement('img');
  img.className = 'pic';
  img.alt = '';
  img.draggable = false;
  const name = document.createElement('div');
  name.className = 'name';
  name.textContent = fileName(p);
  const meta = document.createElement('div');
  meta.className = 'meta';
  const stock = (typeof p.pelicula === 'string' && p.pelicula) || (typeof p.filmStock === 'string' ? p.filmStock : '');
  meta.textContent = [typeof p.roll === 'string' ? p.roll : '', stock].filter(Boolean).join(' · ') || ' ';
  cell.append(img, name, meta, stateLine(p));
  if (p.isVirtualCopy === true) {
    cell.classList.add('copy');
    name.prepend(badgeOf('copy-badge', 'virtualCopy', 'virtualCopyHelp'));
  }
  const score = store.searchScore(p.id);
  if (score !== undefined) cell.title = t('score') + ': ' + score;
  if (p.dudosa === true) {
    cell.appendChild(badgeOf('badge', 'dudosa', 'dudosaHelp'));
  }
  // Gone, or not gone but on a disk that does not answer (the mark goes once it does).
  if (p.originalMissing === true) cell.appendChild(cornerMark('missing', '⚠', 'originalMissing'));
  else if (p.originalUnanswered === true) cell.appendChild(cornerMark('silent', '?', 'originalUnanswered'));
  return cell;
}

// A sign in the cell's corner, its meaning on hover in the page's language.
function cornerMark(cls, sign, key) {
  const mark = document.createElement('span');
  mark.className = cls;
  mark.textContent = sign;
  mark.dataset.tTitle = key;
  mark.title = t(key);
  return mark;
}

// A word of the language table with its explanation on hover; both keep
// their keys, so a new language relabels them in place.
function badgeOf(cls, key, helpKey) {
  const badge = document.createElement('span');
  badge.className = cls;
  badge.dataset.t = key;
  badge.dataset.tTitle = helpKey;
  badge.textContent = t(key);
  badge.title = t(helpKey);
  return badge;
}

// The rating and the pick or reject of a photo, as the grid shows them.
function stateLine(p) {
  const line = document.createElement('div');
  line.className = 'state';
  const rating = Math.max(0, Math.min(5, Number(p.rating) | 0));
  const stars = document.createElement('span');
  stars.className = 'stars';
  stars.dataset.rating = String(rating);
  stars.textContent = '★'.repeat(rating) + '☆'.repeat(5 - rating);
  line.appendChild(stars);
  if (p.flag === 'pick' || p.flag === 'reject') {
    const flag = document.createElement('span');
    flag.className = 'flag ' + p.flag;
    flag.dataset.flag = p.flag;
    const word = document.createElement('span');
    word.dataset.t = p.flag;
    word.textContent = t(p.flag);
    flag.append(p.flag === 'pick' ? '⚑ ' : '✕ ', word);
    line.appendChild(flag);
  }
  return line;
}

// Why the grid is empty: nothing loaded yet, nothing in the catalog, no hit
// for the search, or nothing in the folder shown.
function emptyState() {
  const s = store.get();
  if (!s.loaded) return 'loading';
  if (!s.photos.length) return 'emptyCatalog';
  if (s.hits) return 'noHits';
  if (s.folderFilter) return 'emptyFolder';
  return 'emptyCatalog';
}

// A new listing (an import ending, roll colours arriving, a field written)
// rebuilds the cells from the records, but a photo that was already in the
// grid keeps its picture element: a thumbnail once asked for stays shown
// instead of blanking until the observer reports the cell in sight again.
function render() {
  const grid = $('grid');
  const photos = store.visible();
  if (observer) observer.disconnect();
  const before = new Map(cells);
  grid.textContent = '';
  cells.clear();
  const frag = document.createDocumentFragment();
  const unseen = [];
  for (const p of photos) {
    const cell = makeCell(p);
    const old = before.get(p.id);
    const oldImg = old && old.querySelector('img');
    if (oldImg && oldImg.getAttribute('src') && thumbSrc(p)) {
      cell.querySelector('img').replaceWith(oldImg);
      cell.dataset.seen = '1';
      loadThumb(cell);
    } else {
      unseen.push(cell);
    }
    cells.set(p.id, cell);
    frag.appendChild(cell);
  }
  grid.appendChild(frag);
  for (const cell of unseen) observer.observe(cell);
  const empty = $('empty');
  empty.hidden = photos.length > 0;
  empty.dataset.t = emptyState();
  empty.textContent = t(empty.dataset.t);
  paintSelection();
  renderFolders();
}

function paintSelection() {
  const s = store.get();
  const sel = new Set(s.selection);
  for (const [id, cell] of cells) {
    cell.classList.toggle('selected', sel.has(id));
    cell.classList.toggle('focus', id === s.anchor);
  }
  const n = store.visible().length;
  $('count').textContent = n + ' ' + t(n === 1 ? 'photo' : 'photos') +
    (sel.size ? ' · ' + sel.size + ' ' + t('selected') : '');
  $('export').disabled = sel.size === 0 && !s.currentId;
  $('folderAddTo').disabled = sel.size === 0 || !s.folders.length;
}

function visibleIds() { return store.visible().map((p) => p.id); }

export function selectOnly(id) {
  store.setSelection(id ? [id] : [], id || null);
  const cell = cells.get(id);
  if (cell) cell.scrollIntoView({ block: 'nearest' });
}

function clickCell(ev) {
  const cell = ev.target.closest('.thumb');
  if (!cell) return;
  const id = cell.dataset.id;
  const s = store.get();
  if (ev.shiftKey && s.anchor) {
    const ids = visibleIds();
    const a = ids.indexOf(s.anchor), b = ids.indexOf(id);
    if (a >= 0 && b >= 0) {
      const range = ids.slice(Math.min(a, b), Math.max(a, b) + 1);
      const keep = (ev.ctrlKey || ev.metaKey) ? s.selection.filter((x) => !range.includes(x)) : [];
      store.setSelection(keep.concat(range));
      return;
    }
  }
  if (ev.ctrlKey || ev.metaKey) {
    const sel = s.selection.includes(id) ? s.selection.filter((x) => x !== id) : s.selection.concat(id);
    store.setSelection(sel, id);
    return;
  }
  store.setSelection([id], id);
}

// Photos per grid row, from the laid-out cells.
function columns() {
  const first = $('grid').firstElementChild;
  if (!first) return 1;
  const top = first.offsetTop;
  let n = 0;
  for (const c of $('grid').children) { if (c.offsetTop !== top) break; n++; }
  return Math.max(1, n);
}

export function move(delta) {
  const ids = visibleIds();
  if (!ids.length) return;
  const s = store.get();
  let i = ids.indexOf(s.anchor);
  i = i < 0 ? 0 : Math.min(ids.length - 1, Math.max(0, i + delta));
  selectOnly(ids[i]);
}

// Keys of the library view; answers true when it used the key.
export function handleKey(ev) {
  const ctrl = ev.ctrlKey || ev.metaKey;
  if (ctrl && (ev.key === 'o' || ev.key === 'O')) {
    runImport(ev.shiftKey ? 'importFolder' : 'importPhotos', { modo: 'auto' });
    return true;
  }
  if (ctrl) return false;
  const ids = visibleIds();
  switch (ev.key) {
    case 'Home': if (ids.length) selectOnly(ids[0]); return true;
    case 'End': if (ids.length) selectOnly(ids[ids.length - 1]); return true;
    case 'ArrowRight': move(1); return true;
    case 'ArrowLeft': move(-1); return true;
    case 'ArrowDown': move(columns()); return true;
    case 'ArrowUp': move(-columns()); return true;
    case 'Enter': case 'd': case 'D':
      if (store.get().anchor) hooks.openDevelop(store.get().anchor);
      return true;
    case ' ': case 'z': case 'Z':
      if (store.get().anchor) hooks.openViewer(store.get().anchor);
      return true;
  }
  return false;
}

export function selectAll() { store.setSelection(visibleIds()); }

// ——— folders ———
function renderFolders() {
  const s = store.get();
  const list = $('folderList');
  list.textContent = '';
  const counts = new Map();
  for (const p of s.photos) if (typeof p.folder === 'string' && p.folder) counts.set(p.folder, (counts.get(p.folder) || 0) + 1);
  const item = (id, name, n) => {
    const li = document.createElement('li');
    li.dataset.folder = id;
    li.className = s.folderFilter === id ? 'on' : '';
    li.textContent = name;
    const c = document.createElement('span');
    c.className = 'n';
    c.textContent = String(n);
    li.appendChild(c);
    li.onclick = () => store.setFolderFilter(id);
    list.appendChild(li);
  };
  item('', t('allPhotos'), s.photos.length);
  for (const f of s.folders) item(f.id, typeof f.name === 'string' ? f.name : '', counts.get(f.id) || 0);
  $('folderRename').disabled = !s.folderFilter;
  $('folderDelete').disabled = !s.folderFilter;
  // The folders a selection can be added to, after the chooser's own words.
  const addTo = $('folderAddTo');
  addTo.replaceChildren(addTo.firstElementChild || document.createElement('option'));
  addTo.firstElementChild.value = '';
  addTo.firstElementChild.dataset.t = 'addToFolder';
  addTo.firstElementChild.textContent = t('addToFolder');
  for (const f of s.folders) {
    const o = document.createElement('option');
    o.value = f.id;
    o.textContent = typeof f.name === 'string' ? f.name : '';
    addTo.appendChild(o);
  }
  addTo.value = '';
  paintFolderStatus();
}

// What the last folder action did or why it failed, said beside the folder
// tools until the next one (kept as facts, to say again in another language).
let folderFacts = null;
function paintFolderStatus() {
  const box = $('folderStatus');
  const f = folderFacts;
  box.classList.toggle('err', !!(f && f.error));
  if (!f) { box.textContent = ''; return; }
  const text = t(f.key).replace('{n}', String(f.n)).replace('{name}', f.name);
  box.textContent = f.error ? text + ': ' + f.error : text;
}

async function folderAction(fn) {
  try { await fn(); } catch (e) { /* the log shows the error reply */ }
  await store.refresh().catch(() => {});
}

function wireFolders() {
  $('folderNew').onclick = () => folderAction(async () => {
    const name = $('folderName').value;
    // The grid and its selection stay: the new folder is there to take them.
    const f = await action('createFolder', { name });
    if (f && typeof f.id === 'string') $('folderName').value = '';
  });
  $('folderRename').onclick = () => folderAction(async () => {
    const id = store.get().folderFilter;
    if (id) await action('renameFolder', { folderId: id, name: $('folderName').value });
  });
  $('folderDelete').onclick = () => folderAction(async () => {
    const id = store.get().folderFilter;
    if (id) { await action('deleteFolder', { folderId: id }); store.setFolderFilter(''); }
  });
  // The selection the grid shows goes into the folder chosen; the grid
  // stays as it is, so more photos can follow.
  $('folderAddTo').onchange = () => {
    const chooser = $('folderAddTo');
    const folder = store.get().folders.find((f) => f.id === chooser.value);
    chooser.value = '';
    const ids = store.selection();
    if (!folder || !ids.length) return;
    const name = typeof folder.name === 'string' ? folder.name : '';
    folderAction(async () => {
      let added = 0;
      try {
        for (const photoId of ids) {
          const r = await action('assignFolder', { photoId, folderId: folder.id });
          if (r && r.error) throw new Error(r.error);
          added++;
        }
        folderFacts = { key: 'addedToFolder', n: added, name };
      } catch (e) {
        folderFacts = { key: 'notAddedToFolder', n: ids.length - added, name, error: e && e.message ? e.message : String(e) };
      }
      paintFolderStatus();
    });
  };
}

// ——— search ———
// The grid shows the hits of the last query run with Enter, best first; an
// empty query shows every photo again. A new catalog listing runs the query
// again so edited tags show at once; only the newest answer is shown.
let query = '';
let searchRun = 0;
async function runSearch(text) {
  query = String(text || '').trim();
  const run = ++searchRun;
  if (!query) { store.setSearchHits(null); return; }
  let hits = [];
  try {
    const reply = await action('searchPhotos', { query });
    const results = reply && Array.isArray(reply.results) ? reply.results : [];
    hits = results.filter((r) => r && typeof r.id === 'string').map((r) => ({ id: r.id, score: r.searchScore }));
  } catch (e) { /* the log shows the failure; no hits */ }
  if (run === searchRun) store.setSearchHits(hits);
}

// Every photo in the grid again: no search, no folder.
export function showAll() {
  $('search').value = '';
  if (query) runSearch('');
  store.setFolderFilter('');
}

function wireSearch() {
  const field = $('search');
  field.addEventListener('keydown', (ev) => {
    if (ev.key !== 'Enter') return;
    ev.preventDefault();
    runSearch(field.value);
  });
  field.addEventListener('input', () => { if (!field.value.trim() && query) runSearch(''); });
}

// ——— import ———
// The progress bar shows only once the import has files (not while the
// chooser is open): the first per-file call brings it up. After every
// import a summary says what came in, what was left out and why, and
// offers to import the duplicates anyway.
let importing = 0;
function showProgress(done, total) {
  if (!(total > 0)) return;
  // Other work reports through the same call (a strip sheet's frames): only an import shows the bar.
  $('progress').hidden = !importing || done >= total;
  $('progressBar').max = Math.max(1, total);
  $('progressBar').value = Math.min(done || 0, total);
  $('progressText').textContent = t('importing') + ' ' + (done || 0) + ' / ' + total;
}

let summaryFacts = null;   // the last import's reply, to say again in another language

function summaryPart(cls, text, items) {
  const part = document.createElement('div');
  part.className = 'part ' + cls;
  const head = document.createElement('div');
  head.textContent = text;
  part.appendChild(head);
  if (items && items.length) {
    const list = document.createElement('ul');
    for (const item of items.slice(0, 12)) {
      const li = document.createElement('li');
      li.textContent = item;
      list.appendChild(li);
    }
    if (items.length > 12) {
      const li = document.createElement('li');
      li.textContent = t('andMore').replace('{n}', String(items.length - 12));
      list.appendChild(li);
    }
    part.appendChild(list);
  }
  return part;
}

// The host gives its reasons in Spanish: the ones it is known to give are
// said in the page's language, any other as it came.
function refusalText(motivo) {
  const m = typeof motivo === 'string' ? motivo : '';
  return /UTF-8/.test(m) ? t('importNotUtf8') : tooLargeText(m) || m;
}
function cappedText(aviso) {
  const cap = /primeros (\d+) archivos/.exec(aviso);
  return cap ? t('importCapped').replace('{n}', cap[1]) : aviso;
}

function paintSummary() {
  const box = $('importSummary');
  const r = summaryFacts;
  box.replaceChildren();
  box.hidden = !r;
  if (!r) return;
  const strings = (v) => (Array.isArray(v) ? v : []);
  if (r.unanswered === true) {
    box.append(summaryPart('bad', t('importDiskSilent').replace('{n}', String(Number(r.faltan) || 0))
      .replace('{total}', String(Number(r.total) || 0)), typeof r.donde === 'string' && r.donde ? [r.donde] : []));
  } else if (r.error === 'sin_acceso') {
    box.append(summaryPart('bad', t('importNoAccess').replace('{n}', String(Number(r.faltan) || 0))
      .replace('{total}', String(Number(r.total) || 0)), typeof r.donde === 'string' && r.donde ? [r.donde] : []));
  } else if (r.error) {
    box.append(summaryPart('bad', t('importFailed') + ': ' + String(r.error)));
  } else {
    const added = strings(r.files).length;
    box.append(summaryPart('ok', t('importAdded').replace('{n}', String(added))));
    const dups = strings(r.duplicates).filter((d) => d && typeof d.path === 'string');
    if (dups.length) {
      const part = summaryPart('warn', t('importDuplicates').replace('{n}', String(dups.length)),
        dups.map((d) => (typeof d.filename === 'string' ? d.filename : d.path)));
      const again = document.createElement('button');
      again.id = 'importAnyway';
      again.textContent = t('importAnyway');
      again.onclick = () => runImport('importForcePaths', { paths: dups.map((d) => d.path), modo: 'auto' });
      part.appendChild(again);
      box.append(part);
    }
    const failed = strings(r.failed).filter((f) => typeof f === 'string');
    if (failed.length) box.append(summaryPart('bad', t('importUnreadable').replace('{n}', String(failed.length)), failed));
    const refused = strings(r.rechazados).filter((f) => f && typeof f.path === 'string');
    if (refused.length) {
      box.append(summaryPart('bad', t('importRefused').replace('{n}', String(refused.length)),
        refused.map((f) => f.path + ' \u2014 ' + refusalText(f.motivo))));
    }
    const silent = strings(r.sinRespuesta).filter((p) => typeof p === 'string');
    if (silent.length) box.append(summaryPart('bad', t('importDiskStopped').replace('{n}', String(silent.length)), silent));
    if (typeof r.aviso === 'string' && r.aviso) box.append(summaryPart('warn', cappedText(r.aviso)));
  }
  const close = document.createElement('button');
  close.className = 'close';
  close.textContent = t('close');
  close.onclick = () => { summaryFacts = null; paintSummary(); };
  box.append(close);
}

export async function runImport(name, params) {
  importing++;
  let reply = null;
  try {
    reply = await action(name, params, { whole: true });
    if (reply && Array.isArray(reply.files) && reply.files.length) store.setSelection([], null);
    return reply && reply.error ? null : reply;
  } catch (e) {
    reply = { error: e && e.message ? e.message : String(e) };
    return null;
  } finally {
    importing--;
    if (!importing) $('progress').hidden = true;
    // A chooser closed without files says nothing.
    const empty = reply && !reply.error && !(reply.files || []).length && !(reply.duplicates || []).length &&
      !(reply.failed || []).length && !(reply.rechazados || []).length && !(reply.sinRespuesta || []).length &&
      !reply.aviso;
    if (reply && !empty) { summaryFacts = reply; paintSummary(); }
    await store.refresh().catch(() => {});
    const ids = store.get().lastImportIds;
    if (ids.length && !store.get().selection.length) store.setSelection([ids[0]], ids[0]);
  }
}

// A catalog restored from a backup (because it was damaged, or missing: then
// nothing was set aside), or started empty because neither the file nor its
// backups could be read, is said once, when the listing says so; so is each
// older backup kept under a name of its own because it held photos that no
// newer file holds (type "kept" when nothing else happened).
function paintRecovery() {
  const r = store.get().recovery;
  const box = $('notice');
  box.hidden = !r;
  if (!r) return;
  box.replaceChildren();
  const text = document.createElement('span');
  const said = [];
  if (r.type !== 'kept') {
    const file = typeof r.file === 'string' ? r.file : '';
    const key = r.type !== 'backup' ? 'recoveredEmpty' : file ? 'recoveredBackup' : 'recoveredMissing';
    said.push(t(key).replace('{n}', String(Number(r.count) || 0)).replace('{file}', file));
  }
  for (const k of Array.isArray(r.kept) ? r.kept : []) {
    if (!k || typeof k.file !== 'string') continue;
    said.push(t('keptBackup').replace('{n}', String(Number(k.count) || 0)).replace('{file}', k.file));
  }
  if (typeof r.otherCopy === 'string' && r.otherCopy) said.push(t('keptOtherCopy').replace('{file}', r.otherCopy));
  text.textContent = said.join(' ');
  const close = document.createElement('button');
  close.textContent = t('close');
  close.onclick = () => { store.get().recovery = null; box.hidden = true; };
  box.append(text, close);
}

// Everything the view wrote in words, written again in the language now
// chosen. The cells' words carry their keys and were relabelled with the
// page; only the composed titles are written here, so a large grid is not
// built again.
export function relabelView() {
  for (const [id, cell] of cells) {
    const score = store.searchScore(id);
    if (score !== undefined) cell.title = t('score') + ': ' + score;
  }
  const empty = $('empty');
  empty.textContent = t(empty.dataset.t);
  renderFolders();
  paintSelection();
  paintSummary();
  paintRecovery();
}

export function init(h) {
  hooks = h;
  observer = new IntersectionObserver((entries) => {
    for (const e of entries) {
      if (!e.isIntersecting) continue;
      e.target.dataset.seen = '1';
      loadThumb(e.target);
      observer.unobserve(e.target);
    }
  }, { root: $('gridWrap'), rootMargin: '300px 0px' });
  const grid = $('grid');
  grid.addEventListener('click', clickCell);
  grid.addEventListener('dblclick', (ev) => {
    const cell = ev.target.closest('.thumb');
    if (cell) hooks.openDevelop(cell.dataset.id);
  });
  wireFolders();
  wireSearch();
  $('import').onclick = () => runImport('importPhotos', { modo: 'auto' });
  $('importFolder').onclick = () => runImport('importFolder', { modo: 'auto' });
  on('_orvProgress', showProgress);
  on('_orvImportProgress', (done, total) => showProgress(done, total));
  on('_orvThumbRegenerated', (id) => { if (typeof id === 'string') bumpThumb(id); });
  on('_orvHandleDrop', (paths) => {
    if (Array.isArray(paths) && paths.length) runImport('importDroppedPaths', { paths, modo: 'auto' });
  });
  store.subscribe((what) => {
    if (what === 'catalog' || what === 'filter') render();
    if (what === 'catalog' && store.get().recovery) paintRecovery();
    if (what === 'catalog' && query) runSearch(query);
    else if (what === 'selection' || what === 'current') paintSelection();
    else if (what === 'patch') paintSelection();
  });
  onLangChange(relabelView);
}
