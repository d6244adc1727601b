// The catalog as getCatalog lists it, plus what the page itself chooses:
// the selection, the photo being developed and the folder being shown.
// Views read from here and subscribe; only this module asks for the listing.
import { action } from './bridge.js';

const state = {
  photos: [],
  folders: [],
  lastImportIds: [],
  recovery: null,       // { type, count, file, kept? } once after a catalog was restored or started empty, or a backup was kept aside
  byId: new Map(),
  selection: [],        // photo ids in the order they were picked
  anchor: null,         // the photo shift-click ranges start from
  currentId: null,      // the photo shown by the develop view and the viewer
  folderFilter: '',     // '' shows every photo
  hits: null,           // [{id, score}] of the last search, best first; null shows every photo
  hitScore: new Map(),  // photo id → score of the search shown
  loaded: false,
};

const subscribers = new Set();
export function subscribe(fn) { subscribers.add(fn); return () => subscribers.delete(fn); }
function emit(what) {
  for (const fn of subscribers) {
    try { fn(what); } catch (e) { console.error('store listener failed:', e); }
  }
}

export function get() { return state; }

function adopt(listing) {
  const photos = listing && Array.isArray(listing.photos) ? listing.photos.filter((p) => p && typeof p.id === 'string') : [];
  state.photos = photos;
  state.folders = listing && Array.isArray(listing.folders) ? listing.folders.filter((f) => f && typeof f.id === 'string') : [];
  state.lastImportIds = listing && Array.isArray(listing.lastImportIds) ? listing.lastImportIds : [];
  // Sent once: kept until the user has read it.
  if (listing && listing.recovery && typeof listing.recovery === 'object') state.recovery = listing.recovery;
  state.byId = new Map(photos.map((p) => [p.id, p]));
  if (state.currentId && !state.byId.has(state.currentId)) state.currentId = null;
  if (state.folderFilter && !state.folders.some((f) => f.id === state.folderFilter)) state.folderFilter = '';
  keepToSight();
  state.loaded = true;
  emit('catalog');
  recheckSilentDisks();
}

// While some original's disk does not answer, the listing is asked again
// now and then, so its mark and words go once the disk answers without the
// photographer asking (no event says a share woke up).
const SILENT_RECHECK_MS = 15000;
let silentRecheck = null;
function recheckSilentDisks() {
  if (silentRecheck || !state.photos.some((p) => p.originalUnanswered === true)) return;
  silentRecheck = setTimeout(() => {
    silentRecheck = null;
    refresh().catch(() => {}).then(recheckSilentDisks);
  }, SILENT_RECHECK_MS);
}

let loading = null;
// Concurrent callers share one request. A call made while one is running
// answers with the listing asked for once that one ends: the running one may
// have been asked before the caller's change landed, and a caller that waits
// for its change to show must never be handed an older listing.
let following = null;
export function refresh() {
  if (loading) {
    if (!following) following = loading.catch(() => {}).then(() => { following = null; return refresh(); });
    return following;
  }
  loading = action('getCatalog', null, { quiet: true }).then(adopt, (e) => { if (!state.loaded) adopt(null); throw e; })
    .finally(() => { loading = null; });
  return loading;
}

// Thumbnails that went missing are made again; the answer is a new listing.
export function ensureThumbnails() {
  return action('ensureThumbnails', null, { quiet: true }).then(adopt);
}

export function photo(id) { return state.byId.get(id) || null; }

// Photos of the folder being shown: in catalog order, or in the order of
// the search hits while a search is shown.
export function visible() {
  const inFolder = (p) => !state.folderFilter || p.folder === state.folderFilter;
  if (state.hits) return state.hits.map((h) => state.byId.get(h.id)).filter((p) => p && inFolder(p));
  if (!state.folderFilter) return state.photos;
  return state.photos.filter(inFolder);
}

// The selection holds only photos the grid shows: a search or a folder that
// hides a selected photo takes it out of the selection, so no action (a
// copy, a deletion, the side panels, adding to a folder) reaches a photo the
// photographer cannot see. Answers whether the selection changed.
function keepToSight() {
  const seen = (id) => {
    const p = state.byId.get(id);
    return !!p && (!state.hits || state.hitScore.has(id)) && (!state.folderFilter || p.folder === state.folderFilter);
  };
  const before = state.selection.length;
  state.selection = state.selection.filter(seen);
  const anchorGone = !!state.anchor && !seen(state.anchor);
  if (anchorGone) state.anchor = null;
  return anchorGone || state.selection.length !== before;
}

// Shows only the hits of a search, in their order; null shows every photo.
export function setSearchHits(hits) {
  state.hits = Array.isArray(hits) ? hits.filter((h) => h && typeof h.id === 'string') : null;
  state.hitScore = new Map((state.hits || []).map((h) => [h.id, h.score]));
  const narrowed = keepToSight();
  emit('filter');
  if (narrowed) emit('selection');
}
// The score of a photo in the search shown; undefined when none is.
export function searchScore(id) { return state.hitScore.get(id); }

export function setFolderFilter(id) {
  state.folderFilter = id || '';
  const narrowed = keepToSight();
  emit('filter');
  if (narrowed) emit('selection');
}

export function setSelection(ids, anchor) {
  state.selection = ids.filter((id) => state.byId.has(id));
  if (anchor !== undefined) state.anchor = anchor;
  keepToSight();
  emit('selection');
}

export function setCurrent(id) {
  if (id && !state.byId.has(id)) return;
  state.currentId = id || null;
  emit('current');
}

export function current() { return state.currentId ? photo(state.currentId) : null; }
export function selection() { return [...state.selection]; }

// Keeps a local copy of a field the page has just written through
// updatePhotoMeta, so views do not wait for a new listing.
export function patch(id, fields) {
  const p = photo(id);
  if (!p) return;
  Object.assign(p, fields);
  emit('patch');
}

// Whether the develop view shows negatives converted (the Photo menu's
// automatic conversion switch); kept between starts.
let converted = (() => { try { return localStorage.getItem('orvAutoConvert') !== 'off'; } catch (e) { return true; } })();
export function showConverted() { return converted; }
export function setShowConverted(on) {
  converted = !!on;
  try { localStorage.setItem('orvAutoConvert', converted ? 'on' : 'off'); } catch (e) { /* kept for this run */ }
  emit('convert');
}
