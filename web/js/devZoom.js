// The develop view's own zoom: the picture fitted to its box, or shown at a
// scale of the full-size render (1 = one picture pixel per screen pixel),
// in a scrolling frame. While zoomed the view's full renders are the
// full-size faithful one; drafts keep coming at the box's size and show
// stretched to the zoomed size until the next full render replaces them;
// once the view rests (no render asked, no pan) the high-quality render of
// the same picture takes its place. The image element itself is sized and
// scrolled, so everything placed from its on-screen box (the panels'
// layers, their pointer fractions) follows without knowing of the zoom.
import { action } from './bridge.js';
import { fullPicture } from './fullRender.js';

const IDLE_MS = 700;
const MAX_LEVEL = 4;
const STEPS = [0.25, 0.5, 1, 2, 4];
const WHEEL_RATE = 0.0025;    // scale factor per wheel pixel, as e^(-k·Δ)
const CLICK_SLOP_PX = 3;      // a press that moves less than this is a click

const z = {
  level: null,        // null: fitted; else device pixels per full-size picture pixel
  full: null,         // { w, h } of the last full-size render of this photo
  anchor: null,       // { fx, fy, vx, vy }: the picture point to keep at a place of the frame
  gen: 0,             // renders asked so far; an answer for an older one is stale for the rest
  fullMsg: null,      // the request of the full-size render shown, and its gen
  fullGen: -1,
  high: false,        // the high-quality render of fullGen is shown
  idle: null,
  space: false,       // Space held: a drag pans whatever tool holds the pointer
  pan: null,
};
let el = null;        // { box, scroll, img }
let hooks = { moved: () => {}, rerender: () => {}, allowed: () => true, claimed: () => false, busy: () => false };

const dpr = () => window.devicePixelRatio || 1;

// Zoomed (or asked to be): the view's full renders are then the full-size ones.
export function wantsFull() { return z.level !== null; }
export function zoomed() { return z.level !== null && !!z.full; }
export function level() { return z.level; }

// The scale at which the whole picture fits the box (never above 1:1).
function fitLevel() {
  if (!z.full) return 1;
  const d = dpr();
  return Math.min(el.box.clientWidth * d / z.full.w, el.box.clientHeight * d / z.full.h, 1);
}

// The frame's visible part, in pixels of the page from the box's top left.
export function viewport() {
  return { x: el.scroll.offsetLeft, y: el.scroll.offsetTop, w: el.scroll.clientWidth, h: el.scroll.clientHeight };
}

// Whether a pointer event falls on the picture's frame rather than its scroll bars.
export function inside(ev) {
  const r = el.scroll.getBoundingClientRect();
  return ev.clientX - r.left < el.scroll.clientWidth && ev.clientY - r.top < el.scroll.clientHeight;
}

// The picture point under (clientX, clientY), and where that is in the frame.
function anchorAt(clientX, clientY) {
  const r = el.img.getBoundingClientRect(), s = el.scroll.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return null;
  const cx = clientX ?? s.left + el.scroll.clientWidth / 2, cy = clientY ?? s.top + el.scroll.clientHeight / 2;
  const fx = Math.min(1, Math.max(0, (cx - r.left) / r.width)), fy = Math.min(1, Math.max(0, (cy - r.top) / r.height));
  return { fx, fy, vx: cx - s.left, vy: cy - s.top };
}

// Sizes and scrolls the picture for the zoom in force.
export function layout() {
  const zoomedNow = zoomed();
  el.box.classList.toggle('zoomed', zoomedNow);
  if (!zoomedNow) return;
  const d = dpr();
  const w = z.full.w * z.level / d, h = z.full.h * z.level / d;
  el.img.style.width = w + 'px';
  el.img.style.height = h + 'px';
  const a = z.anchor;
  if (a) {
    const offX = Math.max(0, (el.scroll.clientWidth - w) / 2), offY = Math.max(0, (el.scroll.clientHeight - h) / 2);
    el.scroll.scrollLeft = a.fx * w + offX - a.vx;
    el.scroll.scrollTop = a.fy * h + offY - a.vy;
    z.anchor = null;
  }
  paintLevel();
  hooks.moved();
}

function paintLevel() {
  const label = document.getElementById('devZoomLevel');
  if (label) {
    label.hidden = !zoomed();
    if (zoomed()) label.textContent = Math.round(z.level * 100) + ' %';
  }
  const on = (id, yes) => { const b = document.getElementById(id); if (b) b.classList.toggle('on', yes); };
  on('devZoomFit', z.level === null);
  on('devZoom', z.level === 1);
  on('devZoom2', z.level === 2);
}

// Zooms to `to` (null: fit) keeping the picture point under (clientX, clientY),
// or the frame's centre, where it is.
export function zoomTo(to, clientX, clientY) {
  if (!hooks.allowed()) return;
  const next = to === null ? null : Math.min(MAX_LEVEL, Math.max(0.05, to));
  if (next !== null && z.full && next <= fitLevel() + 1e-6 && to < (z.level ?? fitLevel())) { fit(); return; }
  if (next === null) { fit(); return; }
  const wasFull = wantsFull();
  z.anchor = anchorAt(clientX, clientY);
  z.level = next;
  layout();
  // The full-size render is asked once; a change of scale only resizes it
  // (a wheel's many steps while it is on its way ask nothing more).
  if (!wasFull || (z.fullGen !== z.gen && !hooks.busy())) hooks.rerender();
  else restSoon();
}

// Back to the whole picture in its box; `rerender` false when the caller
// renders anyway.
export function fit(rerender = true) {
  const was = z.level !== null;
  clearTimeout(z.idle);
  z.level = null;
  z.anchor = null;
  el.box.classList.remove('zoomed');
  if (z.full) {
    const k = fitLevel(), d = dpr();
    el.img.style.width = z.full.w * k / d + 'px';
    el.img.style.height = z.full.h * k / d + 'px';
  }
  paintLevel();
  hooks.moved();
  if (was && rerender) hooks.rerender();
}

// Another photo: its scale stays, around the same place of the frame, once
// its own full-size render tells its size; nothing else of the last is kept.
export function reset() {
  clearTimeout(z.idle);
  z.anchor = zoomed() ? anchorAt() : null;
  z.full = null; z.fullMsg = null; z.fullGen = -1; z.high = false;
  if (!el) return;
  el.box.classList.remove('zoomed');
  // The last photo's size goes too: the picture keeps its shape until the next one's render sizes it.
  el.img.style.width = el.img.style.height = '';
  paintLevel();
}

// One step in (+1) or out (-1) through the usual scales.
export function stepLevel(dir, clientX, clientY) {
  const now = z.level ?? fitLevel();
  const fitAt = fitLevel();
  if (dir > 0) {
    const next = STEPS.find((s) => s > now + 1e-6 && s > fitAt + 1e-6);
    zoomTo(next ?? MAX_LEVEL, clientX, clientY);
  } else {
    const lower = STEPS.filter((s) => s < now - 1e-6 && s > fitAt + 1e-6);
    if (lower.length) zoomTo(lower[lower.length - 1], clientX, clientY); else fit();
  }
}

// The view asks for a render (every render, draft or full): what rests is
// over, and a high-quality answer still out is stale.
export function asked() { z.gen++; clearTimeout(z.idle); z.high = false; }

// A render was shown. Answers the size to give the picture in CSS pixels
// when the zoom decides it, else null.
export function shown(reply, msg, img) {
  const fullSize = !msg.draft && msg.previewMaxDim === 0;
  img.dataset.quality = msg.draft ? 'draft' : !fullSize ? 'preview' : msg.fiel >= 1 && reply.fiel !== false ? 'fiel' : 'rapida';
  if (fullSize && reply.w > 0 && reply.h > 0) {
    z.full = { w: reply.w, h: reply.h };
    z.fullMsg = msg;
    z.fullGen = z.gen;
  }
  if (!wantsFull()) return null;
  if (!z.full) return null;
  layout();
  if (fullSize) restSoon();
  return { w: z.full.w * z.level / dpr(), h: z.full.h * z.level / dpr() };
}

// Resting zoomed on a full-size render: its high-quality version replaces it.
function restSoon() {
  clearTimeout(z.idle);
  if (!zoomed() || z.high || z.fullGen !== z.gen || !z.fullMsg) return;
  const gen = z.gen, msg = Object.assign({}, z.fullMsg, { fiel: 2, alta: true });
  z.idle = setTimeout(async () => {
    if (gen !== z.gen || !zoomed() || hooks.busy()) return;
    let pic = null;
    try { pic = fullPicture(await action('fastPreview', msg, { quiet: true })); } catch (e) { pic = null; }
    if (!pic || gen !== z.gen || !zoomed()) return;
    z.high = true;
    el.img.src = pic.src;
    el.img.dataset.quality = 'alta';
    el.img.dispatchEvent(new CustomEvent('orv-high'));
  }, IDLE_MS);
}

// ——— keys, wheel and panning ———
// Space held pans instead of opening the viewer while zoomed.
export function spaceDown() {
  if (!zoomed()) return false;
  z.space = true;
  paintCursor();
  return true;
}

function paintCursor() {
  const free = z.space || !hooks.claimed();
  el.scroll.style.cursor = z.pan && z.pan.moved ? 'grabbing' : !free ? '' : zoomed() ? 'grab' : hooks.allowed() ? 'zoom-in' : '';
}

export function init(elements, h) {
  el = elements;
  hooks = Object.assign(hooks, h);
  const { scroll } = el;
  scroll.addEventListener('wheel', (ev) => {
    // Ctrl+wheel (and a touchpad's pinch) zooms about the pointer; the plain
    // wheel scrolls the zoomed picture.
    if (!ev.ctrlKey) return;
    ev.preventDefault();
    const now = z.level ?? fitLevel();
    const dy = ev.deltaMode === 1 ? ev.deltaY * 40 : ev.deltaY;
    if (!z.full) { if (dy < 0) zoomTo(1, ev.clientX, ev.clientY); return; }
    const next = now * Math.exp(-dy * WHEEL_RATE);
    if (next <= fitLevel() + 1e-3) fit(); else zoomTo(next, ev.clientX, ev.clientY);
  }, { passive: false });
  scroll.addEventListener('scroll', () => { hooks.moved(); restSoon(); });
  // A drag pans while zoomed: with the middle button, with Space held, or
  // with the main button when no tool holds the pointer. The press then
  // never reaches the tools. A click of the main button that no tool holds
  // zooms to 1:1 at the pointer, and back to fit, as in the viewer.
  scroll.addEventListener('pointerdown', (ev) => {
    if (zoomed() && !inside(ev)) { ev.stopPropagation(); return; }
    const free = ev.button === 0 && (z.space || !hooks.claimed());
    if (!(free && hooks.allowed()) && !(zoomed() && ev.button === 1)) return;
    ev.stopPropagation();
    ev.preventDefault();
    z.pan = { id: ev.pointerId, x: ev.clientX, y: ev.clientY, sl: scroll.scrollLeft, st: scroll.scrollTop, moved: false, button: ev.button };
    try { scroll.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer that is gone by now */ }
  });
  scroll.addEventListener('pointermove', (ev) => {
    if (!z.pan || ev.pointerId !== z.pan.id) { paintCursor(); return; }
    const dx = ev.clientX - z.pan.x, dy = ev.clientY - z.pan.y;
    if (Math.abs(dx) + Math.abs(dy) > CLICK_SLOP_PX) z.pan.moved = true;
    if (!z.pan.moved || !zoomed()) return;
    scroll.scrollLeft = z.pan.sl - dx;
    scroll.scrollTop = z.pan.st - dy;
    paintCursor();
  });
  const endPan = (ev) => {
    if (!z.pan || ev.pointerId !== z.pan.id) return;
    const p = z.pan;
    z.pan = null;
    ev.stopPropagation();
    if (ev.type === 'pointerup' && !p.moved && p.button === 0 && !z.space) {
      if (z.level !== null) fit(); else zoomTo(1, ev.clientX, ev.clientY);
    }
    paintCursor();
  };
  scroll.addEventListener('pointerup', endPan);
  scroll.addEventListener('pointercancel', endPan);
  // The middle button's own actions (pasting, scrolling by itself) have no place here.
  scroll.addEventListener('auxclick', (ev) => { if (ev.button === 1) ev.preventDefault(); });
  const spaceUp = () => { if (z.space) { z.space = false; paintCursor(); } };
  document.addEventListener('keyup', (ev) => { if (ev.key === ' ') spaceUp(); });
  window.addEventListener('blur', spaceUp);
}
