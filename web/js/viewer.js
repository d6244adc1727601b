// The full-window viewer: the photo's developed picture from the viewer
// cache (tetherPreviewLarge) at the window's size in device pixels, shown
// fitted; a click zooms to 100 % around the pointer and back; dragging pans.
// At 100 % the picture is the faithful one (converted at full resolution as
// the export converts it, with the edits the develop view holds), and once
// the view rests a moment the high-quality render of it replaces it in place.
import { action } from './bridge.js';
import * as store from './store.js';
import { t } from './i18n.js';
import { previewFailureText } from './hostWords.js';
import { withUnsaved } from './develop.js';
import { parseEdits, compact, parseCrop, parseRotate90 } from './edits.js';
import { requestFull } from './fullRender.js';

const IDLE_MS = 700;

const $ = (id) => document.getElementById(id);
const view = { id: null, scale: 1, fit: 1, x: 0, y: 0, zoomed: false, request: 0, big: '', high: false, idle: null };
let hooks = { closed: () => {} };

function apply() {
  const img = $('viewerImg');
  img.style.transform = `translate(${view.x}px, ${view.y}px) scale(${view.scale})`;
  $('viewer').classList.toggle('zoomed', view.zoomed);
}

function fitNow() {
  const img = $('viewerImg');
  const W = window.innerWidth, H = window.innerHeight;
  const w = img.naturalWidth, h = img.naturalHeight;
  if (!w || !h) return;
  view.fit = Math.min(W / w, H / h, 1 / (window.devicePixelRatio || 1));
  view.scale = view.fit;
  view.x = (W - w * view.scale) / 2;
  view.y = (H - h * view.scale) / 2;
  view.zoomed = false;
  apply();
}

function load(img, url) {
  return new Promise((resolve) => {
    if (img.getAttribute('src') === url && img.complete) { resolve(true); return; }
    img.onload = () => resolve(true);
    img.onerror = () => resolve(false);
    img.src = url;
  });
}

function viewerRequest(p, maxW, maxH) {
  return action('tetherPreviewLarge', {
    path: p.path, id: p.id, filmStock: typeof p.filmStock === 'string' && p.filmStock ? p.filmStock : 'generic', maxW, maxH });
}

// The full-size render of the photo as the develop view holds it.
function fullRequest(p, fiel, alta) {
  const rec = withUnsaved(p);
  return requestFull({
    path: p.path, filmStock: p.filmStock, isNegative: p.isNegative === true,
    params: compact(parseEdits(rec.edits)), rotate90: parseRotate90(rec.rotate90), crop: parseCrop(rec.crop),
  }, fiel, alta);
}

// Swaps the shown picture for `src` (the same picture at another size),
// keeping the point at the window's centre where it is.
async function swapKeeping(img, src, n) {
  const oldW = img.naturalWidth, cx = window.innerWidth / 2, cy = window.innerHeight / 2;
  const fx = (cx - view.x) / (oldW * view.scale), fy = (cy - view.y) / (img.naturalHeight * view.scale);
  if (!(await load(img, src)) || n !== view.request) return false;
  view.x = cx - fx * img.naturalWidth * view.scale;
  view.y = cy - fy * img.naturalHeight * view.scale;
  apply();
  return true;
}

// Resting at 100 %: the high-quality render takes the place of the faithful one.
function restSoon() {
  clearTimeout(view.idle);
  if (!view.zoomed || view.high) return;
  const n = view.request;
  view.idle = setTimeout(async () => {
    const p = store.photo(view.id);
    if (!p || !view.zoomed || n !== view.request) return;
    try {
      const r = await fullRequest(p, 2, true);
      if (!r || n !== view.request || !view.zoomed) return;
      if (await swapKeeping($('viewerImg'), r.src, n)) {
        view.high = true;
        view.big = r.src;
        $('viewerImg').dataset.quality = 'alta';
        $('viewerImg').dispatchEvent(new CustomEvent('orv-high'));
      }
    } catch (e) { /* the faithful picture stays */ }
  }, IDLE_MS);
}

// Zooms to 100 % keeping the image point under (px, py) where it is.
export async function zoomAt(px, py) {
  const img = $('viewerImg');
  if (!img.naturalWidth) return;
  const fx = (px - view.x) / (img.naturalWidth * view.scale), fy = (py - view.y) / (img.naturalHeight * view.scale);
  const n = view.request;
  if (!view.big) {
    const p = store.photo(view.id);
    let big = null;
    try { big = p ? await fullRequest(p, 1, false) : null; } catch (e) { big = null; }
    view.big = big ? big.src : img.getAttribute('src');
    img.dataset.quality = big ? (big.fiel ? 'fiel' : 'rapida') : 'visor';
    if (n !== view.request) return;
    if (!(await load(img, view.big)) || n !== view.request) return;
  }
  const full = 1 / (window.devicePixelRatio || 1);
  view.scale = full;
  view.x = px - fx * img.naturalWidth * full;
  view.y = py - fy * img.naturalHeight * full;
  view.zoomed = true;
  apply();
  img.dispatchEvent(new CustomEvent('orv-zoomed'));
  restSoon();
}

export async function open(id) {
  const p = store.photo(id);
  if (!p) return;
  const dpr = window.devicePixelRatio || 1;
  const n = ++view.request;
  view.id = id;
  view.big = '';
  view.high = false;
  clearTimeout(view.idle);
  $('viewer').hidden = false;
  $('viewer').focus();
  $('viewerImg').removeAttribute('src');
  $('viewerStatus').textContent = t('rendering');
  try {
    const r = await viewerRequest(p, Math.round(window.innerWidth * dpr), Math.round(window.innerHeight * dpr));
    if (n !== view.request || $('viewer').hidden) return;
    if (!r || typeof r.url !== 'string' || !r.url.startsWith('file:')) {
      $('viewerStatus').textContent = t('previewFailed');
      return;
    }
    const img = $('viewerImg');
    img.onload = () => { if (n === view.request) { $('viewerStatus').textContent = ''; fitNow(); img.dispatchEvent(new CustomEvent('orv-shown')); } };
    img.src = r.url;
  } catch (e) {
    if (n === view.request) $('viewerStatus').textContent = t('previewFailed') + ': ' + previewFailureText(e && e.message);
  }
}

export function close() {
  if ($('viewer').hidden) return;
  view.request++;
  $('viewer').hidden = true;
  hooks.closed(view.id);
}

export function isOpen() { return !$('viewer').hidden; }

export function handleKey(ev) {
  if (ev.key === 'Escape' || ev.key === ' ' || ev.key === 'z' || ev.key === 'Z') { close(); return true; }
  return false;
}

export function init(h) {
  hooks = h;
  const v = $('viewer');
  let drag = null;
  v.addEventListener('pointerdown', (ev) => {
    drag = { x: ev.clientX, y: ev.clientY, vx: view.x, vy: view.y, moved: false };
    try { v.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer that is gone by now */ }
  });
  v.addEventListener('pointermove', (ev) => {
    if (!drag) return;
    const dx = ev.clientX - drag.x, dy = ev.clientY - drag.y;
    if (Math.abs(dx) + Math.abs(dy) > 3) drag.moved = true;
    if (drag.moved && view.zoomed) {
      v.classList.add('dragging');
      view.x = drag.vx + dx; view.y = drag.vy + dy;
      apply();
      restSoon();
    }
  });
  v.addEventListener('pointerup', (ev) => {
    const d = drag;
    drag = null;
    v.classList.remove('dragging');
    if (d && !d.moved) { if (view.zoomed) fitNow(); else zoomAt(ev.clientX, ev.clientY); }
  });
  window.addEventListener('resize', () => { if (isOpen() && !view.zoomed) fitNow(); });
}
