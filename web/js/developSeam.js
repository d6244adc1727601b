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
// no click. Listeners that throw are logged and count as not taking it.
function offerDrag(ev) {
  for (const fn of [...dragFns]) {
    try { if (fn(ev) === true) return fn; } catch (e) { console.error('develop drag listener failed:', e && e.stack ? e.stack : e); }
  }
  return null;
}
function tellDrag(fn, ev) {
  try { fn(ev); } catch (e) { console.error('develop drag listener failed:', e && e.stack ? e.stack : e); }
}

export function replied(reply, info) { call(replyFns, reply, info); }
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

// ——— overlay layers ———
let placement = null;       // { x, y, w, h, dpr, photoId, visible } of the picture in its box

// A canvas over the picture, sized to it in device pixels. `draw(g, w, h)`
// paints it on a cleared canvas whenever the picture moves, changes size or
// shows another photo, and whenever the panel asks (`redraw()`); w and h are the canvas size, so a point at
// fractions (fx, fy) of the picture is at (fx·w, fy·h).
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
  canvas.hidden = !(p && p.visible && p.w > 0 && p.h > 0);
  if (canvas.hidden) return;
  Object.assign(canvas.style, { left: p.x + 'px', top: p.y + 'px', width: p.w + 'px', height: p.h + 'px' });
  const w = Math.max(1, Math.round(p.w * p.dpr)), h = Math.max(1, Math.round(p.h * p.dpr));
  if (canvas.width !== w) canvas.width = w;
  if (canvas.height !== h) canvas.height = h;
  const g = canvas.getContext('2d');
  g.clearRect(0, 0, w, h);
  try { layer.draw(g, w, h); } catch (e) { console.error('overlay drawing failed:', e && e.stack ? e.stack : e); }
}

// The view tells where its picture now is (null: nothing to draw on).
export function place(p) {
  // A draft in the same place changes nothing a layer draws (layers draw the
  // edits, and their panels redraw them when those change): repainting
  // picture-sized canvases on every draft would slow the drag itself.
  const same = p && placement && ['x', 'y', 'w', 'h', 'dpr', 'photoId', 'visible'].every((k) => p[k] === placement[k]);
  placement = p;
  if (!same) for (const layer of layers) paintLayer(layer);
}

// ——— clicks and drags on the picture ———
// `view` = { box, img, photoId(), active(), aspect() }: active() is false
// while the view's own tools (the crop) hold the pointer; aspect() is the
// picture's height over its width.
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
    const { fx, fy, r } = at(ev);
    if (!(r.width > 0 && r.height > 0) || fx < 0 || fx > 1 || fy < 0 || fy > 1) return;
    ev.preventDefault();
    try { box.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer that is gone by now */ }
    press = { id: ev.pointerId, cx: ev.clientX, cy: ev.clientY, moved: false, path: [{ x: fx, y: fy }], photoId: view.photoId() };
    const mods = { alt: ev.altKey, shift: ev.shiftKey, ctrl: ev.ctrlKey, meta: ev.metaKey };
    press.taker = offerDrag(Object.assign({ phase: 'down', photoId: press.photoId, x: fx, y: fy, hOverW: view.aspect() }, mods));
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
