// The develop view: the photo rendered by fastPreview at the size of its box
// in device pixels, drafts while a slider moves (one request in flight, the
// newest value wins) and a full render on release, the histogram of each
// answer, every slider of the edit vocabulary, straightening, quarter turns
// and the crop with its handles, before/after, and undo/redo over the
// page's own history. Edits reach the record through updatePhotoMeta a
// moment after the last change, then the thumbnail is made again. Panels
// beside the view read and change the same edits through panelEdits and
// setPanelEdits, and reach its renders and pointer through developSeam.js.
import { action } from './bridge.js';
import * as store from './store.js';
import { t, onLangChange } from './i18n.js';
import { SLIDERS, GROUPS, TOGGLES, STRAIGHTEN, VIEW_AIDS, clampTo, parseEdits, compact, parseCrop, parseRotate90 } from './edits.js';
import { LatestLane } from './latest.js';
import { bumpThumb, fileName } from './library.js';
import * as seam from './developSeam.js';
import * as zoom from './devZoom.js';
import { fullMessage } from './fullRender.js';
import { sliderRow, fieldRow } from './ui/row.js';
import { previewFailureText } from './hostWords.js';

const $ = (id) => document.getElementById(id);
const PERSIST_DELAY_MS = 500;
const DRAFT_SCALE = 0.5;
// A draft's long side at most: on a large screen a draft costs no more than
// on a laptop's, so drags keep their pace whatever the box.
const DRAFT_MAX_SIDE = 640;

const dev = {
  id: null,
  edits: {},
  crop: null,          // [x, y, w, h] or with the angle as fifth number
  rotate90: 0,
  before: false,
  cropping: false,
  undo: [],
  redo: [],
  dragBase: null,      // the state when the current slider drag began
  persistTimer: null,
  persistChain: Promise.resolve(),
  renderKey: '',       // what of the record besides the edits the render depends on
  lastGood: null,      // the last answer shown
  shownId: null,       // the photo whose picture the view holds
  following: false,    // the render after a first look is on its way
  silent: false,       // the status says the photo's disk does not answer
  renders: 0,          // answers shown, for the benchmark and the tests
  view: { showClipping: false, healVis: 0 },   // what the picture shows (healVis: the spot view's strength), never stored
  spotStrength: 1,     // the spot view's strength when V shows it again
  grid: false,         // the geometry grid over the picture while a geometry slider moves
};
const inputs = new Map();   // key → { row, get, labelKey }
// Edits the record has not taken yet (a write that failed or is still on its
// way), by photo id: a photo opened again shows them, so nothing is lost.
const unsaved = new Map();
let lastBox = '';           // the box size of the last request, in device pixels
let hooks = { back: () => {}, openViewer: () => {} };

// ——— state ———
function snapshot() { return JSON.stringify({ e: compact(dev.edits), c: dev.crop, r: dev.rotate90 }); }
function restore(text) {
  const s = JSON.parse(text);
  dev.edits = s.e; dev.crop = s.c; dev.rotate90 = s.r;
  syncControls();
}

function angle() { return dev.crop && dev.crop.length === 5 ? dev.crop[4] : 0; }

// ——— rendering ———
function box() {
  const el = $('devBox');
  const dpr = window.devicePixelRatio || 1;
  return { w: Math.max(1, Math.round(el.clientWidth * dpr)), h: Math.max(1, Math.round(el.clientHeight * dpr)), dpr };
}

function previewParams(draft) {
  const p = store.photo(dev.id);
  const b = box();
  lastBox = b.w + 'x' + b.h;
  let crop = dev.crop;
  // While the crop is being drawn the whole (straightened) picture shows.
  if (dev.cropping) crop = Math.abs(angle()) > 0.05 ? [0, 0, 1, 1, angle()] : null;
  const msg = {
    path: p.path, filmStock: typeof p.filmStock === 'string' ? p.filmStock : '',
    isNegative: p.isNegative === true && store.showConverted(),
    params: dev.before ? {} : viewParams(compact(dev.edits)), rotate90: dev.rotate90,
    maxW: b.w, maxH: b.h, previewMaxDim: Math.max(b.w, b.h), draft, fiel: 0,
  };
  if (draft) {
    // Drafts at half the box's size cost a quarter of the pixels; the view
    // shows them stretched to the box until the full render replaces them.
    const k = Math.min(DRAFT_SCALE, DRAFT_MAX_SIDE / Math.max(b.w, b.h));
    msg.maxW = Math.max(1, Math.round(b.w * k));
    msg.maxH = Math.max(1, Math.round(b.h * k));
    msg.previewMaxDim = Math.max(msg.maxW, msg.maxH);
  }
  if (crop) msg.crop = crop;
  // Zoomed, the full render is the whole picture at full size, faithful
  // once its base is built; drafts stay at the box's size.
  if (!draft && zoom.wantsFull() && !dev.cropping) return fullMessage(msg, 1, false);
  return msg;
}

// The clipping and spot views are aids for the eye: they go into the render
// the view asks for, never into the stored edits or an export.
function viewParams(params) {
  for (const k of VIEW_AIDS) delete params[k];
  if (dev.view.showClipping) params.showClipping = 1;
  if (dev.view.healVis > 0) params.healVis = dev.view.healVis;
  return params;
}

// The whole reply of a failed preview is kept with its error: one that says
// the photo's stored analysis is damaged brings the re-analysis with it.
function previewOf(msg) {
  return action('fastPreview', msg, { quiet: msg.draft, whole: true }).then((reply) => {
    if (reply && reply.error) {
      const err = new Error(String(reply.error));
      err.reply = reply;
      throw err;
    }
    return reply;
  });
}

const lane = new LatestLane({
  run: previewOf,
  // A full render never waits behind a draft: on release it goes out at once.
  jumps: (msg, inFlight) => !msg.draft && !!inFlight.draft,
  show: (reply, msg) => showPreview(reply, msg),
  fail: (err) => showError(err && err.message ? err.message : String(err), err && err.reply),
});

export function render(draft = false) {
  if (!dev.id || !store.photo(dev.id)) return;
  // A hidden view has no box to fit; the resize observer renders once it has one.
  if (!$('devBox').clientWidth || !$('devBox').clientHeight) return;
  if (!draft) setStatus(t('rendering'), false);
  zoom.asked();
  lane.request(previewParams(draft));
}

function setStatus(text, bad) {
  dev.silent = false;
  const s = $('devStatus');
  s.textContent = text || '';
  s.classList.toggle('err', !!bad);
}

function showError(text, reply) {
  // The last good picture of this photo stays; only the status tells what
  // went wrong. A picture of another photo never stays under this one's
  // words, nor any picture under the words that this photo cannot be
  // converted until it is analysed again.
  const damaged = !!reply && reply.analisisDanado === true;
  if (damaged || dev.shownId !== dev.id) hidePicture();
  if (reply && reply.unanswered === true) {
    sayDiskSilent();
    return;
  }
  setStatus(t('previewFailed') + ': ' + (reply && reply.unreadable === true ? t('fileUnreadable') : previewFailureText(text)), true);
  if (damaged) offerReanalysis();
}

// The photo's disk does not answer: said until another status takes its
// place (a language switch relabels it), with the render asked again beside
// it for when the disk answers (the host does not watch the disk for the page).
function sayDiskSilent() {
  setStatus('', true);
  const words = document.createElement('span');
  words.id = 'devDiskSilent';
  words.dataset.t = 'photoDiskSilent';
  words.textContent = t('photoDiskSilent');
  const b = document.createElement('button');
  b.type = 'button';
  b.id = 'devRetry';
  b.dataset.t = 'tryAgain';
  b.textContent = t('tryAgain');
  b.addEventListener('click', () => render(false));
  $('devStatus').append(words, ' ', b);
  dev.silent = true;
}

// The thumbnail of an edited photo made again. When its disk does not answer
// the status says so: the host makes the thumbnail once the disk answers and
// tells the library then.
async function refreshThumbAfterEdit(id) {
  try {
    const reply = await action('refreshThumbnail', { photoId: id }, { whole: true });
    if (reply && reply.unanswered === true && id === dev.id) sayThumbWaitsForDisk();
    bumpThumb(id);
  } catch (e) { /* logged */ }
}

// Beside the words that the disk does not answer when they are there (the
// render of the edit met the silent disk too), else on their own.
function sayThumbWaitsForDisk() {
  if ($('devThumbWaits')) return;
  const key = dev.silent ? 'thumbWaitsToo' : 'thumbWaitsForDisk';
  if (!dev.silent) setStatus('', true);
  const words = document.createElement('span');
  words.id = 'devThumbWaits';
  words.dataset.t = key;
  words.textContent = t(key);
  $('devStatus').append(dev.silent ? ' ' : '', words);
}

// No picture in the view: the image, its histogram and the panels' layers go.
function hidePicture() {
  const img = $('devImg');
  img.hidden = true;
  img.removeAttribute('src');
  dev.lastGood = null;
  dev.shownId = null;
  drawHistogram(null);
  placeOverlays();
}

// Beside the words that say the stored analysis is damaged: the photo's
// re-analysis (the frame panel's Re-analyse), then its thumbnail and picture
// again.
function offerReanalysis() {
  const id = dev.id;
  const b = document.createElement('button');
  b.type = 'button';
  b.id = 'devReanalyse';
  b.textContent = t('reanalyse');
  b.addEventListener('click', async () => {
    b.disabled = true;
    setStatus(t('reanalysing'), false);
    try {
      const reply = await action('volverAAnalizar', { photoIds: [id] });
      if (reply && Number(reply.fallos) > 0) throw new Error(t('reanalyseFailed'));
      try { await action('refreshThumbnail', { photoId: id }); bumpThumb(id); } catch (e) { /* logged */ }
      await store.refresh();
      if (dev.id === id) render(false);
    } catch (e) {
      setStatus(t('previewFailed') + ': ' + (e && e.message ? e.message : String(e)), true);
    }
  });
  $('devStatus').append(' ', b);
}

function showPreview(reply, msg) {
  const src = reply && (typeof reply.preview === 'string' ? reply.preview : reply.url);
  if (typeof src !== 'string' || !/^(data:image\/|file:)/.test(src)) { showError(t('previewNoPicture')); return; }
  const img = $('devImg');
  const b = box();
  const sized = zoom.shown(reply, msg, img);
  if (sized) {
    img.style.width = sized.w + 'px';
    img.style.height = sized.h + 'px';
  } else if (reply.w > 0 && reply.h > 0) {
    // One picture pixel per device pixel; a draft is shown at the size its
    // full render will have, a full-size render fitted to the box.
    const k = msg.draft ? Math.min(msg.maxW ? b.w / msg.maxW : 1, msg.maxH ? b.h / msg.maxH : 1)
                        : Math.min(b.w / reply.w, b.h / reply.h, 1);
    img.style.width = reply.w * k / b.dpr + 'px';
    img.style.height = reply.h * k / b.dpr + 'px';
  }
  img.src = src;
  img.hidden = false;
  dev.shownId = dev.id;
  img.dataset.draft = msg.draft ? '1' : '0';
  img.dataset.before = dev.before ? '1' : '0';
  dev.lastGood = reply;
  dev.renders++;
  drawHistogram(reply.histo);
  placeOverlays();
  const used = Object.assign({}, msg.params);
  for (const k of VIEW_AIDS) delete used[k];
  seam.replied(reply, { photoId: dev.id, draft: !!msg.draft, edits: used });

  // A first look converted before the photo's own analysis was measured is
  // followed at once by the photo's picture (the host waits for that
  // measurement), once: a follow-up that is itself a first look is not.
  const follow = reply.provisional === true && !dev.following && !lane.busy();
  dev.following = follow;
  if (follow) render(false);
  setStatus(lane.busy() ? t('rendering') : '', false);
  if (!lane.busy()) img.dispatchEvent(new CustomEvent('orv-rendered', { detail: { draft: msg.draft } }));
  if (dev.cropping) placeCropFrame();
}

// The panels' layers follow the picture; they are hidden while the crop is
// drawn and in the before view, where what they mark is not shown.
function placeOverlays() {
  if (!dev.id || !dev.lastGood) { seam.place(null); return; }
  const r = imgRect();
  seam.place({ x: r.x, y: r.y, w: r.w, h: r.h, dpr: box().dpr, photoId: dev.id, visible: !dev.before && !dev.cropping,
               clip: zoom.viewport() });
}

function drawHistogram(h) {
  const c = $('histogram');
  const g = c.getContext('2d');
  g.clearRect(0, 0, c.width, c.height);
  if (!h || !Array.isArray(h.r) || h.r.length !== 256) return;
  let peak = 1;
  for (const ch of ['r', 'g', 'b']) for (let i = 1; i < 255; i++) peak = Math.max(peak, h[ch][i] || 0);
  g.globalCompositeOperation = 'lighter';
  const colours = { r: 'rgba(220,60,50,0.8)', g: 'rgba(60,200,80,0.8)', b: 'rgba(70,110,235,0.8)' };
  for (const ch of ['r', 'g', 'b']) {
    g.fillStyle = colours[ch];
    g.beginPath();
    g.moveTo(0, c.height);
    // Square-root heights, so a spread-out histogram is not flattened by one tall bin.
    for (let i = 0; i < 256; i++) g.lineTo(i, c.height - Math.sqrt(Math.min(1, (h[ch][i] || 0) / peak)) * c.height);
    g.lineTo(255, c.height);
    g.closePath();
    g.fill();
  }
  g.globalCompositeOperation = 'source-over';
}

// ——— controls ———
function makeSlider(s, labelKey, get, set) {
  const row = sliderRow({
    label: t(labelKey), key: s.key, id: 'sl-' + s.key, min: s.min, max: s.max, step: s.step, neutral: s.neutral,
    value: get(), scale: s.scale || null, unit: s.unit || '',
    onInput: (v) => {
      if (!dev.id) return;
      begin();
      set(clampTo(s, v));
      render(true);
    },
    onChange: (v) => {
      if (!dev.id) return;
      begin();
      set(clampTo(s, v));
      commit();
    },
  });
  inputs.set(s.key, { row, get, labelKey });
  return row.el;
}

// The slider groups fold like the panels below them, and stay as they were
// left between starts.
const GROUPS_KEY = 'orvDevelopGroups';
function groupSection(name) {
  let open = {};
  try { open = JSON.parse(localStorage.getItem(GROUPS_KEY) || '{}') || {}; } catch (e) { open = {}; }
  const g = document.createElement('details');
  g.className = 'group';
  g.dataset.group = name;
  // The enlarger's head, output levels and edges are for the last touches: closed until opened once.
  g.open = name in open ? open[name] !== false : !['colorHead', 'levels', 'edges'].includes(name);
  const h = document.createElement('summary');
  h.dataset.t = name;
  h.textContent = t(name);
  g.appendChild(h);
  g.addEventListener('toggle', () => {
    let now = {};
    try { now = JSON.parse(localStorage.getItem(GROUPS_KEY) || '{}') || {}; } catch (e) { now = {}; }
    now[name] = g.open;
    try { localStorage.setItem(GROUPS_KEY, JSON.stringify(now)); } catch (e) { /* kept for this run */ }
  });
  return g;
}

function buildControls() {
  const root = $('sliders');
  root.textContent = '';
  for (const group of GROUPS) {
    const g = groupSection(group);
    for (const s of SLIDERS.filter((x) => x.group === group)) g.appendChild(editSlider(s));
    if (group === 'edges') g.appendChild(autoEdgeButton());
    root.appendChild(g);
  }
  const geo = groupSection('geometry');
  geo.appendChild(gridWhileMoving(makeSlider(STRAIGHTEN, 'straighten', () => angle(), (v) => setAngle(v))));
  for (const s of SLIDERS.filter((x) => x.group === 'geometry')) geo.appendChild(gridWhileMoving(editSlider(s)));
  for (const s of TOGGLES.filter((x) => x.group === 'geometry')) geo.appendChild(editToggle(s));
  const row = document.createElement('div');
  row.className = 'buttons-row';
  const btn = (key, fn, id) => {
    const b = document.createElement('button');
    b.dataset.t = key; b.textContent = t(key); b.onclick = fn; if (id) b.id = id;
    row.appendChild(b);
    return b;
  };
  btn('rotateLeft', () => turn(-1), 'devRotL');
  btn('rotateRight', () => turn(1), 'devRotR');
  btn('crop', () => toggleCrop(), 'devCrop');
  btn('cropClear', () => { begin(); dev.crop = Math.abs(angle()) > 0.05 ? [0, 0, 1, 1, angle()] : null; commit(); }, 'devCropClear');
  geo.appendChild(row);
  root.appendChild(geo);
}

function editSlider(s) {
  return makeSlider(s, s.key, () => (s.key in dev.edits ? dev.edits[s.key] : s.neutral),
                    (v) => { if (v === s.neutral) delete dev.edits[s.key]; else dev.edits[s.key] = v; });
}

// An on/off key as a checkbox row: 1 when on, left out when off.
const toggles = new Map();
function editToggle(s) {
  const box = document.createElement('input');
  box.type = 'checkbox';
  box.id = 'tg-' + s.key;
  box.dataset.key = s.key;
  box.addEventListener('change', () => {
    if (!dev.id) return;
    begin();
    if (box.checked) dev.edits[s.key] = 1; else delete dev.edits[s.key];
    commit();
  });
  const row = fieldRow(t(s.key), box, { key: s.key });
  toggles.set(s.key, { box, row });
  return row;
}

// The grid shows over the picture while a geometry slider is held, so lines
// that should be straight can be lined up; it goes a moment after release.
const GRID_LINGER_MS = 700;
let gridLayer = null, gridTimer = null;
function gridWhileMoving(el) {
  const input = el.querySelector('input[type=range]');
  const show = (on) => {
    clearTimeout(gridTimer);
    // Made at first use, so it lies over the panels' layers.
    if (!gridLayer) gridLayer = seam.overlay(drawGrid);
    if (on) {
      // The grid does not depend on the slider's value: drawn once per hold.
      if (!dev.grid) { dev.grid = true; gridLayer.redraw(); }
      return;
    }
    gridTimer = setTimeout(() => { dev.grid = false; gridLayer.redraw(); }, GRID_LINGER_MS);
  };
  input.addEventListener('pointerdown', () => show(true));
  input.addEventListener('input', () => show(true));
  input.addEventListener('pointerup', () => show(false));
  input.addEventListener('change', () => show(false));
  return el;
}
function drawGrid(g, w, h) {
  if (!dev.grid) return;
  const dpr = window.devicePixelRatio || 1;
  const step = Math.max(24 * dpr, Math.min(w, h) / 8);
  g.lineWidth = 1;
  g.strokeStyle = 'rgba(255,255,255,0.35)';
  g.beginPath();
  for (let x = (w % step) / 2; x <= w; x += step) { g.moveTo(Math.round(x) + 0.5, 0); g.lineTo(Math.round(x) + 0.5, h); }
  for (let y = (h % step) / 2; y <= h; y += step) { g.moveTo(0, Math.round(y) + 0.5); g.lineTo(w, Math.round(y) + 0.5); }
  g.stroke();
  // The thirds a little stronger, for composing while turning.
  g.strokeStyle = 'rgba(0,0,0,0.35)';
  g.beginPath();
  for (const f of [1 / 3, 2 / 3]) { g.moveTo(f * w, 0); g.lineTo(f * w, h); g.moveTo(0, f * h); g.lineTo(w, f * h); }
  g.stroke();
}

// The automatic edge fix writes the same keys as the sliders beside it.
function autoEdgeButton() {
  const b = document.createElement('button');
  b.type = 'button';
  b.id = 'devEdgeAuto';
  b.dataset.t = 'edgeAuto';
  b.textContent = t('edgeAuto');
  b.onclick = async () => {
    if (!dev.id) return;
    const id = dev.id;
    await flush();
    try {
      const r = await action('autoEdgeFix', { photoId: id });
      if (r && r.error) setStatus(String(r.error), true);
    } catch (e) { setStatus(t('previewFailed') + ': ' + (e && e.message ? e.message : e), true); }
    await store.refresh();
  };
  const row = document.createElement('div');
  row.className = 'buttons-row';
  row.appendChild(b);
  return row;
}

// The view aids: clipped shadows and highlights, and the spots the heal works on.
export function toggleView(which) {
  if (!dev.id || !Object.hasOwn(dev.view, which)) return;
  if (which === 'healVis') setViewAid(which, dev.view.healVis > 0 ? 0 : dev.spotStrength);
  else setViewAid(which, !dev.view[which]);
}

// A view aid as the panels read and set it: the clipping view on or off, the
// spot view's strength (0 is off). `live` renders a draft (a slider moving).
export function viewAid(which) {
  if (!Object.hasOwn(dev.view, which)) return null;
  return which === 'healVis' ? dev.view.healVis : dev.view[which] ? 1 : 0;
}
export function setViewAid(which, value, { live = false } = {}) {
  if (!dev.id || !Object.hasOwn(dev.view, which) || typeof value !== 'number' && typeof value !== 'boolean') return false;
  const v = Number(value);
  if (!Number.isFinite(v)) return false;
  if (which === 'healVis') {
    dev.view.healVis = Math.min(1, Math.max(0, v));
    if (dev.view.healVis > 0) dev.spotStrength = dev.view.healVis;
  } else {
    dev.view[which] = v > 0;
  }
  render(live);
  if (!live) {
    syncControls();
    seam.changed({ photoId: dev.id, reason: 'view' });
  }
  return true;
}

function setAngle(v) {
  const a = Math.abs(v) <= 0.05 ? 0 : v;
  const rect = dev.crop ? dev.crop.slice(0, 4) : [0, 0, 1, 1];
  const full = rect[0] === 0 && rect[1] === 0 && rect[2] === 1 && rect[3] === 1;
  dev.crop = a ? rect.concat(a) : (full ? null : rect);
}

// `labels` false: the values only, for edits, which change no text
// (rewriting every label would make the page lay itself out again on each
// step of a drag and delay the render of its release).
function syncControls({ labels = true } = {}) {
  for (const { row, get, labelKey } of inputs.values()) {
    row.set(get());
    if (labels) row.setLabel(t(labelKey));
  }
  for (const [key, { box, row }] of toggles) { box.checked = dev.edits[key] > 0.5; if (labels) row.setLabel(t(key)); }
  const clip = $('devClipping');
  if (clip) clip.classList.toggle('on', dev.view.showClipping);
  $('devUndo').disabled = !dev.undo.length;
  $('devRedo').disabled = !dev.redo.length;
  $('devBeforeAfter').classList.toggle('on', dev.before);
  $('devBefore').hidden = !dev.before;
  $('devCrop') && $('devCrop').classList.toggle('on', dev.cropping);
}

function begin() { if (dev.dragBase === null) dev.dragBase = snapshot(); }

// Ends one change: it joins the history, renders in full and is kept.
function commit() {
  const base = dev.dragBase;
  dev.dragBase = null;
  if (base !== null && base !== snapshot()) {
    dev.undo.push(base);
    if (dev.undo.length > 200) dev.undo.shift();
    dev.redo = [];
  }
  syncControls({ labels: false });
  render(false);
  schedulePersist();
  seam.changed({ photoId: dev.id, reason: 'edit' });
}

function turn(d) {
  begin();
  dev.rotate90 = (dev.rotate90 + d + 4) % 4;
  // The crop is measured on the turned picture, so it no longer fits.
  dev.crop = Math.abs(angle()) > 0.05 ? [0, 0, 1, 1, angle()] : null;
  commit();
}

// Moves one step through the history: the state now goes onto `to`, the
// last of `from` comes back.
function travel(from, to) {
  if (!dev.id || !from.length) return;
  to.push(snapshot());
  restore(from.pop());
  syncControls();
  render(false);
  schedulePersist();
  seam.changed({ photoId: dev.id, reason: 'history' });
}

export function undo() { travel(dev.undo, dev.redo); }
export function redo() { travel(dev.redo, dev.undo); }

export function resetAll() {
  if (!dev.id) return;
  begin();
  dev.edits = {};
  dev.crop = null;
  dev.rotate90 = 0;
  commit();
}

export function toggleBefore() {
  if (!dev.id) return;
  dev.before = !dev.before;
  syncControls();
  placeOverlays();
  render(false);
}

// ——— crop with handles ———
let cropRect = null;   // [x, y, w, h] in fractions while drawing
function toggleCrop() {
  if (!dev.id) return;
  if (!dev.cropping) {
    zoom.fit(false);
    dev.cropping = true;
    cropRect = dev.crop ? dev.crop.slice(0, 4) : [0.05, 0.05, 0.9, 0.9];
    $('devCrop').dataset.t = 'cropDone';
    $('devCrop').textContent = t('cropDone');
    $('cropFrame').hidden = false;
    syncControls();
    render(false);
    placeCropFrame();
  } else {
    begin();
    dev.cropping = false;
    $('cropFrame').hidden = true;
    $('devCrop').dataset.t = 'crop';
    $('devCrop').textContent = t('crop');
    const r = cropRect.map((v) => Math.round(v * 10000) / 10000);
    dev.crop = Math.abs(angle()) > 0.05 ? r.concat(angle()) : r;
    commit();
  }
}

function imgRect() {
  const img = $('devImg'), boxEl = $('devBox');
  const a = img.getBoundingClientRect(), b = boxEl.getBoundingClientRect();
  return { x: a.left - b.left, y: a.top - b.top, w: a.width, h: a.height };
}

function placeCropFrame() {
  if (!cropRect) return;
  const r = imgRect(), f = $('cropFrame');
  f.style.left = r.x + cropRect[0] * r.w + 'px';
  f.style.top = r.y + cropRect[1] * r.h + 'px';
  f.style.width = cropRect[2] * r.w + 'px';
  f.style.height = cropRect[3] * r.h + 'px';
}

function wireCropFrame() {
  const f = $('cropFrame');
  f.addEventListener('pointerdown', (ev) => {
    ev.preventDefault();
    const handle = ev.target.classList.contains('h') ? [...ev.target.classList].find((c) => c.length === 2) : 'move';
    const r = imgRect();
    const start = { x: ev.clientX, y: ev.clientY, rect: cropRect.slice() };
    try { f.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer that is gone by now */ }
    const moveFn = (e) => {
      const dx = (e.clientX - start.x) / r.w, dy = (e.clientY - start.y) / r.h;
      let [x, y, w, h] = start.rect;
      const min = 0.05;
      if (handle === 'move') {
        x = Math.min(1 - w, Math.max(0, x + dx)); y = Math.min(1 - h, Math.max(0, y + dy));
      } else {
        if (handle.includes('w')) { const nx = Math.min(x + w - min, Math.max(0, x + dx)); w += x - nx; x = nx; }
        if (handle.includes('e')) w = Math.min(1 - x, Math.max(min, w + dx));
        if (handle.includes('n')) { const ny = Math.min(y + h - min, Math.max(0, y + dy)); h += y - ny; y = ny; }
        if (handle.includes('s')) h = Math.min(1 - y, Math.max(min, h + dy));
      }
      cropRect = [x, y, w, h];
      placeCropFrame();
    };
    const up = () => { f.removeEventListener('pointermove', moveFn); f.removeEventListener('pointerup', up); };
    f.addEventListener('pointermove', moveFn);
    f.addEventListener('pointerup', up);
  });
}

// ——— keeping the edits ———
function schedulePersist() {
  clearTimeout(dev.persistTimer);
  const id = dev.id;
  dev.persistTimer = setTimeout(() => persist(id), PERSIST_DELAY_MS);
}

// Writes the edits, crop and quarter turns of the photo now; returns when done.
export function flush() {
  if (!dev.persistTimer) return dev.persistChain;
  clearTimeout(dev.persistTimer);
  return persist(dev.id);
}

function persist(id) {
  dev.persistTimer = null;
  if (!id) return dev.persistChain;
  const fields = {
    edits: JSON.stringify(compact(dev.edits)),
    crop: dev.crop ? JSON.stringify(dev.crop) : '',
    rotate90: String(dev.rotate90),
  };
  unsaved.set(id, fields);
  dev.persistChain = dev.persistChain.then(async () => {
    try {
      for (const [field, value] of Object.entries(fields))
        await action('updatePhotoMeta', { photoId: id, field, value });
      store.patch(id, { edits: fields.edits, crop: fields.crop, rotate90: parseRotate90(fields.rotate90) });
      if (unsaved.get(id) === fields) unsaved.delete(id);
    } catch (e) {
      if (id === dev.id) setStatus(t('saveFailed') + ': ' + (e && e.message), true);
      return;
    }
    await refreshThumbAfterEdit(id);
  });
  return dev.persistChain;
}

// The record of the photo shown was changed by other work (an automatic
// tool, a panel, the Photo menu): its edits, crop and turns become one step
// of the history, and a change of what the render reads shows at once. Not
// while the page holds its own change of the photo still on its way.
function adoptRecord() {
  const p = store.photo(dev.id);
  if (!p || dev.persistTimer || unsaved.has(dev.id) || dev.dragBase !== null || dev.cropping) return;
  const key = renderKey(p);
  const theirs = { e: compact(parseEdits(p.edits)), c: parseCrop(p.crop), r: parseRotate90(p.rotate90) };
  const same = sameState(theirs, { e: compact(dev.edits), c: dev.crop, r: dev.rotate90 });
  if (same && key === dev.renderKey) return;
  dev.renderKey = key;
  if (!same) {
    dev.undo.push(snapshot());
    if (dev.undo.length > 200) dev.undo.shift();
    dev.redo = [];
    restore(JSON.stringify(theirs));
  }
  render(false);
}
// Equal edits in any key order, equal crop and turns.
function sameState(a, b) {
  const sorted = (e) => JSON.stringify(Object.keys(e).sort().map((k) => [k, e[k]]));
  return sorted(a.e) === sorted(b.e) && JSON.stringify(a.c) === JSON.stringify(b.c) && a.r === b.r;
}
function renderKey(p) {
  return JSON.stringify([p.path, p.isNegative === true, p.filmStock || '', p.convParams || '', p.convFrame || '',
    store.showConverted()]);
}

// The develop view says when negatives are shown as they are.
function paintConvertState() {
  const el = $('devConvertOff');
  el.hidden = store.showConverted();
  el.textContent = t('autoConvertOff');
}

// ——— opening photos ———
export function open(id) {
  const p = store.photo(id);
  if (!p) { setStatus(t('noPhoto'), false); return false; }
  if (dev.id && dev.id !== id) flush();
  lane.reset();
  zoom.reset();
  dev.id = id;
  const rec = unsaved.get(id) || p;
  dev.edits = parseEdits(rec.edits);
  dev.crop = parseCrop(rec.crop);
  dev.rotate90 = parseRotate90(rec.rotate90);
  dev.renderKey = renderKey(p);
  dev.undo = []; dev.redo = []; dev.dragBase = null; dev.before = false;
  dev.cropping = false; $('cropFrame').hidden = true;
  dev.lastGood = null;
  placeOverlays();
  $('devName').textContent = fileName(p) + (p.isVirtualCopy === true ? ' · ' + t('virtualCopy') : '');
  $('devName').title = typeof p.path === 'string' ? p.path : '';
  syncControls();
  seam.changed({ photoId: id, reason: 'open' });
  // The box has its size only once the view is laid out.
  requestAnimationFrame(() => render(false));
  return true;
}

export function step(delta) {
  const ids = store.visible().map((p) => p.id);
  const i = ids.indexOf(dev.id);
  if (i < 0 || !ids.length) return;
  const next = ids[Math.min(ids.length - 1, Math.max(0, i + delta))];
  if (next !== dev.id) {
    store.setSelection([next], next);
    store.setCurrent(next);
    open(next);
  }
}

export function currentId() { return dev.id; }

// The photo's record with the edits the page holds for it and the record has not taken yet.
export function withUnsaved(p) {
  const u = p && unsaved.get(p.id);
  return u ? Object.assign({}, p, u) : p;
}

// The key or button of a scale: to it, or back to fit when it is the one shown.
function toggleZoom(to) {
  if (zoom.level() === to) zoom.fit(); else zoom.zoomTo(to);
}

// Keys of the develop view; answers true when it used the key.
export function handleKey(ev) {
  const ctrl = ev.ctrlKey || ev.metaKey;
  if (ctrl) return false;
  switch (ev.key) {
    case 'Escape': case 'g': case 'G': hooks.back(); return true;
    case 'b': case 'B': toggleBefore(); return true;
    case 'ArrowRight': step(1); return true;
    case 'ArrowLeft': step(-1); return true;
    case ' ': if (zoom.spaceDown()) return true; if (dev.id) hooks.openViewer(dev.id); return true;
    case 'z': case 'Z': if (dev.id) hooks.openViewer(dev.id); return true;
    case '0': if (dev.id) zoom.fit(); return true;
    case '1': if (dev.id) toggleZoom(1); return true;
    case '2': if (dev.id) toggleZoom(2); return true;
    case '+': case '=': if (dev.id) zoom.stepLevel(1); return true;
    case '-': if (dev.id) zoom.stepLevel(-1); return true;
    case 'j': case 'J': toggleView('showClipping'); return true;
    case 'v': case 'V': toggleView('healVis'); return true;
  }
  return false;
}

// ——— the panels' side of the edits ———
// Names of the edit vocabulary: letters and digits, and the underscores of the HSL keys (hsl_red_h).
const PANEL_KEY = /^[A-Za-z][A-Za-z0-9_]*$/;

// A copy of the photo's edits (numbers by key), or null with no photo open.
export function panelEdits() { return dev.id ? compact(dev.edits) : null; }

// Merges `patch` into the edits: a number sets its key, null or undefined
// removes it. Anything else (a non-number, a key that is not a plain name)
// refuses the whole patch, since one non-number voids the edits natively.
// By default the change is one step of the undo history, renders in full
// and is kept. `live`: one step of a change still going on (a slider being
// dragged): a draft renders and the history step closes with the next
// call that is not live. `derived`: values the render itself worked out
// (the donors a heal found): kept, but neither a history step nor a new
// render. Answers whether the patch was taken.
export function setPanelEdits(patch, { live = false, derived = false } = {}) {
  if (!dev.id || !patch || typeof patch !== 'object' || Array.isArray(patch)) return false;
  const entries = Object.entries(patch);
  for (const [k, v] of entries) {
    // The view aids are never edits: a panel sets them with setViewAid.
    if (!PANEL_KEY.test(k) || VIEW_AIDS.includes(k)) return false;
    if (v !== null && v !== undefined && !(typeof v === 'number' && Number.isFinite(v))) return false;
  }
  if (!derived) begin();
  for (const [k, v] of entries) {
    if (v === null || v === undefined) delete dev.edits[k];
    else dev.edits[k] = v;
  }
  if (derived) {
    schedulePersist();
    seam.changed({ photoId: dev.id, reason: 'derived' });
  } else if (live) {
    syncControls({ labels: false });
    render(true);
    seam.changed({ photoId: dev.id, reason: 'live' });
  } else {
    commit();
  }
  return true;
}

// What the window tests and the benchmark read.
export function stats() { return { renders: dev.renders, sent: lane.sent, busy: lane.busy(), edits: compact(dev.edits) }; }

export function init(h) {
  hooks = h;
  buildControls();
  wireCropFrame();
  seam.wirePointer({
    box: $('devBox'), img: $('devImg'), inside: zoom.inside,
    photoId: () => dev.id,
    active: () => !dev.cropping && !!dev.lastGood,
    aspect: () => (dev.lastGood && dev.lastGood.w > 0 && dev.lastGood.h > 0 ? dev.lastGood.h / dev.lastGood.w : 1),
  });
  $('devImg').addEventListener('load', placeOverlays);
  // A preview file the page cannot show goes to the preview-failure log.
  $('devImg').addEventListener('error', () => {
    const src = $('devImg').getAttribute('src') || '';
    if (src) action('logPrevia', { texto: 'la página no pudo mostrar ' + src.slice(0, 200) }).catch(() => {});
  });
  $('devBack').onclick = () => hooks.back();
  $('devBeforeAfter').onclick = toggleBefore;
  $('devUndo').onclick = undo;
  $('devRedo').onclick = redo;
  $('devReset').onclick = resetAll;
  $('devViewer').onclick = () => { if (dev.id) hooks.openViewer(dev.id); };
  if ($('devClipping')) $('devClipping').onclick = () => toggleView('showClipping');
  $('devZoomFit').onclick = () => { if (dev.id) zoom.fit(); };
  $('devZoom').onclick = () => { if (dev.id) toggleZoom(1); };
  $('devZoom2').onclick = () => { if (dev.id) toggleZoom(2); };
  zoom.init({ box: $('devBox'), scroll: $('devScroll'), img: $('devImg') }, {
    moved: placeOverlays,
    rerender: () => render(false),
    allowed: () => !!dev.id && !dev.cropping && !!dev.lastGood,
    claimed: seam.claimed,
    busy: () => lane.busy(),
  });
  let resizeTimer = null;
  new ResizeObserver(() => {
    clearTimeout(resizeTimer);
    resizeTimer = setTimeout(() => {
      const b = box();
      // Zoomed, the full-size picture stays: only its frame changed.
      if (zoom.wantsFull()) { zoom.layout(); return; }
      if (dev.id && $('devBox').clientWidth && b.w + 'x' + b.h !== lastBox) render(false);
    }, 150);
  }).observe($('devBox'));
  store.subscribe((what) => {
    if (what === 'catalog' && dev.id && !store.photo(dev.id)) { dev.id = null; lane.reset(); return; }
    if (what === 'catalog') adoptRecord();
  });
  onLangChange(() => {
    syncControls();
    const p = store.photo(dev.id);
    if (p) $('devName').textContent = fileName(p) + (p.isVirtualCopy === true ? ' · ' + t('virtualCopy') : '');
    paintConvertState();
    if (dev.id && !lane.busy() && !dev.silent) setStatus('', false);
  });
  store.subscribe((what) => { if (what === 'convert') { paintConvertState(); render(false); } });
  paintConvertState();
}
