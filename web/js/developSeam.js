// What the develop view offers the panels shown beside it (ctx.develop): the
// answers of its renders, clicks and drags on the picture, and canvases laid
// over the picture. The edits themselves stay in develop.js; this module
// keeps the listeners, the pointer claims and the overlay layers, so a
// panel never reaches into the view's elements.
const replyFns = new Set();
const clickFns = new Set();
const changeFns = new Set();
const dragFns = new Set();
const layers = [];          // { canvas, draw }
const claims = new Set();   // tokens of the panels that hold the pointer now

const DRAG_SLOP_PX = 4;     // a press that moves less than this is a click

function listen(set, fn) {
  if (typeof fn !== 'function') throw new TypeError('a listener must be a function');
  set.add(fn);
  return () => set.delete(fn);
}

function call(set, ...args) {
  for (const fn of [...set]) {
    try { fn(...args); } catch (e) { console.error('develop panel listener failed:', e && e.stack ? e.stack : e); }
  }
}

export const onReply = (fn) => listen(replyFns, fn);
export const onClick = (fn) => listen(clickFns, fn);
export const onChange = (fn) => listen(changeFns, fn);
export const onDrag = (fn) => listen(dragFns, fn);

// A press is offered to the drag listeners first: the first whose `down`
// answers true takes it and gets its moves and its end; a press taken so is
// no click. The `down` also tells `shownW`, the picture's width on
// screen in CSS pixels, so a grab can keep its reach on screen when zoomed. Listeners that throw are logged and count as not taking it.
function offerDrag(ev) {
  for (const fn of [...dragFns]) {
    try { if (fn(ev) === true) return fn; } catch (e) { console.error('develop drag listener failed:', e && e.stack ? e.stack : e); }
  }
  return null;
}
function tellDrag(fn, ev) {
  try { fn(ev); } catch (e) { console.error('develop drag listener failed:', e && e.stack ? e.stack : e); }
}

let lastReplied = null;
export function replied(reply, info) { lastReplied = { reply, info }; call(replyFns, reply, info); }
// The newest render's answer and its { photoId, … }, for a panel mounted
// after it (a new language mounts every panel again).
export const lastReply = () => lastReplied;
export function changed(info) { call(changeFns, info); }

// A panel that turns clicks into edits claims the pointer while its mode is
// on: the picture then shows a crosshair and its presses become clicks and
// drags for onClick. The answer releases the claim (once).
let box = null;
export function claimPointer() {
  const token = {};
  claims.add(token);
  paintClaim();
  return () => { claims.delete(token); paintClaim(); };
}
function paintClaim() { if (box) box.style.cursor = claims.size ? 'crosshair' : ''; }
export function claimed() { return claims.size > 0; }

// ——— overlay layers ———
// { x, y, w, h, dpr, photoId, visible, clip } of the picture in its box; `clip`
// is the part of the box the picture shows through (zoomed, the picture is
// larger than the box).
let placement = null;

// A canvas over the picture, sized to it in device pixels. `draw(g, w, h)`
// paints it on a cleared canvas whenever the picture moves, changes size or
// shows another photo, and whenever the panel asks (`redraw()`); w and h are
// the picture's size in device pixels, so a point at fractions (fx, fy) of
// the picture is at (fx·w, fy·h). Zoomed, the canvas covers only the part
// of the picture in view and the context is shifted to match, so a layer
// never holds more pixels than the box.
export function overlay(draw) {
  const canvas = document.createElement('canvas');
  canvas.className = 'dev-overlay';
  Object.assign(canvas.style, { position: 'absolute', pointerEvents: 'none', left: '0', top: '0' });
  canvas.hidden = true;
  const layer = { canvas, draw: typeof draw === 'function' ? draw : () => {} };
  layers.push(layer);
  if (box) box.appendChild(canvas);
  paintLayer(layer);
  return { canvas, redraw: () => paintLayer(layer) };
}

// Takes a layer away (its panel is being built again).
export function removeOverlay(canvas) {
  const i = layers.findIndex((l) => l.canvas === canvas);
  if (i >= 0) layers.splice(i, 1);
  canvas.remove();
}

function paintLayer(layer) {
  const { canvas } = layer;
  const p = placement;
  const v = p && shownPart(p);
  canvas.hidden = !(p && p.visible && v);
  if (canvas.hidden) return;
  Object.assign(canvas.style, { left: v.x + 'px', top: v.y + 'px', width: v.w + 'px', height: v.h + 'px' });
  const w = Math.max(1, Math.round(v.w * p.dpr)), h = Math.max(1, Math.round(v.h * p.dpr));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const g = canvas.getContext('2d');
  g.setTransform(1, 0, 0, 1, 0, 0);
  g.clearRect(0, 0, w, h);
  g.translate((p.x - v.x) * p.dpr, (p.y - v.y) * p.dpr);
  try { layer.draw(g, Math.max(1, Math.round(p.w * p.dpr)), Math.max(1, Math.round(p.h * p.dpr))); }
  catch (e) { console.error('overlay drawing failed:', e && e.stack ? e.stack : e); }
}

// The part of the picture in view, in the box's pixels; null when none is.
function shownPart(p) {
  if (!(p.w > 0 && p.h > 0)) return null;
  const c = p.clip || { x: p.x, y: p.y, w: p.w, h: p.h };
  const x0 = Math.max(p.x, c.x), y0 = Math.max(p.y, c.y);
  const x1 = Math.min(p.x + p.w, c.x + c.w), y1 = Math.min(p.y + p.h, c.y + c.h);
  return x1 > x0 && y1 > y0 ? { x: x0, y: y0, w: x1 - x0, h: y1 - y0 } : null;
}

const sameClip = (a, b) => (!a && !b) || (a && b && a.x === b.x && a.y === b.y && a.w === b.w && a.h === b.h);

// The view tells where its picture now is (null: nothing to draw on).
export function place(p) {
  // A draft in the same place changes nothing a layer draws (layers draw the
  // edits, and their panels redraw them when those change): repainting
  // picture-sized canvases on every draft would slow the drag itself.
  const same = p && placement && ['x', 'y', 'w', 'h', 'dpr', 'photoId', 'visible'].every((k) => p[k] === placement[k]) &&
    sameClip(p.clip, placement.clip);
  placement = p;
  if (!same) for (const layer of layers) paintLayer(layer);
}

// ——— clicks and drags on the picture ———
// `view` = { box, img, photoId(), active(), aspect(), inside(ev) }: active()
// is false while the view's own tools (the crop) hold the pointer; aspect()
// is the picture's height over its width; inside() is false for a press on
// the picture's scroll bars.
export function wirePointer(view) {
  box = view.box;
  for (const layer of layers) if (!layer.canvas.parentNode) box.appendChild(layer.canvas);
  paintClaim();
  view.img.draggable = false;
  let press = null;
  const at = (ev) => {
    const r = view.img.getBoundingClientRect();
    return { fx: (ev.clientX - r.left) / r.width, fy: (ev.clientY - r.top) / r.height, r };
  };
  const clamp = (v) => Math.min(1, Math.max(0, v));
  box.addEventListener('pointerdown', (ev) => {
    if (!claims.size || !view.active() || ev.button !== 0 || !view.photoId()) return;
    if (view.inside && !view.inside(ev)) return;
    const { fx, fy, r } = at(ev);
    if (!(r.width > 0 && r.height > 0) || fx < 0 || fx > 1 || fy < 0 || fy > 1) return;
    ev.preventDefault();
    try { box.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer that is gone by now */ }
    press = { id: ev.pointerId, cx: ev.clientX, cy: ev.clientY, moved: false, path: [{ x: fx, y: fy }], photoId: view.photoId() };
    const mods = { alt: ev.altKey, shift: ev.shiftKey, ctrl: ev.ctrlKey, meta: ev.metaKey };
    press.taker = offerDrag(Object.assign({ phase: 'down', photoId: press.photoId, x: fx, y: fy, hOverW: view.aspect(), shownW: r.width }, mods));
  });
  box.addEventListener('pointermove', (ev) => {
    if (!press || ev.pointerId !== press.id) return;
    if (Math.hypot(ev.clientX - press.cx, ev.clientY - press.cy) >= DRAG_SLOP_PX) press.moved = true;
    const { fx, fy } = at(ev);
    if (press.moved) press.path.push({ x: clamp(fx), y: clamp(fy) });
    // Moves go out as they come (fractions may leave 0…1: a handle pulled off the picture).
    if (press.taker && press.moved) tellDrag(press.taker, { phase: 'move', photoId: press.photoId, x: fx, y: fy, hOverW: view.aspect() });
  });
  const end = (ev, cancelled) => {
    if (!press || ev.pointerId !== press.id) return;
    const p = press;
    press = null;
    if (p.taker) {
      const { fx, fy } = at(ev);
      tellDrag(p.taker, { phase: cancelled || p.photoId !== view.photoId() ? 'cancel' : 'up', photoId: p.photoId, x: fx, y: fy,
                          moved: p.moved, hOverW: view.aspect() });
      return;
    }
    if (cancelled || p.photoId !== view.photoId()) return;
    if (p.moved) { const { fx, fy } = at(ev); p.path.push({ x: clamp(fx), y: clamp(fy) }); }
    const start = p.path[0];
    const click = {
      photoId: p.photoId, x: start.x, y: start.y,
      alt: ev.altKey, shift: ev.shiftKey, ctrl: ev.ctrlKey, meta: ev.metaKey,
      hOverW: view.aspect(),
    };
    if (p.moved) click.path = p.path;
    call(clickFns, click);
  };
  box.addEventListener('pointerup', (ev) => end(ev, false));
  box.addEventListener('pointercancel', (ev) => end(ev, true));
}
