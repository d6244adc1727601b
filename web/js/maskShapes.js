// The local masks as shapes on the picture: reading a mask's geometry from
// the edits, the handles a pointer can take, what a drag of each handle
// writes, and drawing them over the preview. Coordinates are fractions of
// the shown picture from its top left; radii are fractions of its width, as
// the pipeline reads them, so a circle stays round on any picture.
export const MAX_MASKS = 20;
export const MAX_DABS = 500;
export const ADJUSTMENTS = ['exposure', 'brightness', 'contrast', 'saturation', 'temp', 'clarity', 'highlights', 'shadows'];
export const KIND = { radial: 0, linear: 1, brush: 2 };
const MIN_R = 0.02;
const HANDLE_HIT = 0.025;     // in picture widths
const HANDLE_HIT_PX = 32;     // at most, in CSS pixels on screen

const num = (v, d) => (typeof v === 'number' && Number.isFinite(v) ? v : d);

export function maskCount(edits) { return Math.min(MAX_MASKS, Math.max(0, Math.trunc(num(edits.maskCount, 0)))); }

export function kindOf(edits, i) {
  const t = Math.trunc(num(edits[`mask${i}type`], 0));
  return t === 1 ? 'linear' : t === 2 ? 'brush' : 'radial';
}

export function shapeOf(edits, i) {
  const k = (f) => edits[`mask${i}${f}`];
  const kind = kindOf(edits, i);
  if (kind === 'radial') {
    return { kind, cx: num(k('cx'), 0.5), cy: num(k('cy'), 0.5), rx: Math.max(MIN_R, num(k('rx'), 0.3)),
             ry: Math.max(MIN_R, num(k('ry'), 0.3)), feather: Math.min(0.95, num(k('feather'), 0.5)), invert: num(k('invert'), 0) > 0 };
  }
  if (kind === 'linear') {
    return { kind, x0: num(k('x0'), 0.5), y0: num(k('y0'), 0), x1: num(k('x1'), 0.5), y1: num(k('y1'), 1), invert: num(k('invert'), 0) > 0 };
  }
  const dabs = [];
  const n = Math.min(MAX_DABS, Math.max(0, Math.trunc(num(k('strokeCount'), 0))));
  for (let j = 0; j < n; j++) {
    const x = edits[`mask${i}s${j}x`], y = edits[`mask${i}s${j}y`], r = edits[`mask${i}s${j}r`];
    if ([x, y, r].every((v) => typeof v === 'number' && Number.isFinite(v))) dabs.push({ x, y, r });
  }
  return { kind, dabs, count: n, invert: num(k('invert'), 0) > 0 };
}

// The handles of a mask, in picture fractions (hOverW: the picture's height over its width).
export function handlesOf(shape, hOverW) {
  if (shape.kind === 'radial') {
    return [
      { name: 'centre', x: shape.cx, y: shape.cy },
      { name: 'rx', x: shape.cx + shape.rx, y: shape.cy },
      { name: 'ry', x: shape.cx, y: shape.cy + shape.ry / hOverW },
    ];
  }
  if (shape.kind === 'linear') {
    return [
      { name: 'p0', x: shape.x0, y: shape.y0 },
      { name: 'p1', x: shape.x1, y: shape.y1 },
      { name: 'mid', x: (shape.x0 + shape.x1) / 2, y: (shape.y0 + shape.y1) / 2 },
    ];
  }
  return [];
}

// The handle of `shape` under the point (x, y), or null; inside a radial
// away from its handles is its centre, so the whole ellipse moves. `shownW`,
// the picture's width on screen in CSS pixels, keeps the reach to what it
// is on the fitted picture when the view is zoomed.
export function handleAt(shape, x, y, hOverW, shownW = 0) {
  let best = null, bestD = shownW > 0 ? Math.min(HANDLE_HIT, HANDLE_HIT_PX / shownW) : HANDLE_HIT;
  for (const h of handlesOf(shape, hOverW)) {
    const d = Math.hypot(x - h.x, (y - h.y) * hOverW);
    if (d <= bestD) { bestD = d; best = h.name; }
  }
  if (!best && shape.kind === 'radial' && Math.hypot((x - shape.cx) / shape.rx, (y - shape.cy) * hOverW / shape.ry) < 1) best = 'centre';
  return best;
}

const r4 = (v) => Math.round(v * 10000) / 10000;
const clamp = (v, lo, hi) => Math.min(hi, Math.max(lo, v));

// The patch a drag of `handle` from `start` (the shape when the press began)
// to (x, y) writes for mask i.
export function dragPatch(i, start, handle, from, x, y, hOverW) {
  const k = (f) => `mask${i}${f}`;
  const dx = x - from.x, dy = y - from.y;
  if (start.kind === 'radial') {
    if (handle === 'centre') return { [k('cx')]: r4(clamp(start.cx + dx, 0, 1)), [k('cy')]: r4(clamp(start.cy + dy, 0, 1)) };
    if (handle === 'rx') return { [k('rx')]: r4(clamp(Math.abs(x - start.cx), MIN_R, 2)) };
    if (handle === 'ry') return { [k('ry')]: r4(clamp(Math.abs(y - start.cy) * hOverW, MIN_R, 2)) };
  }
  if (start.kind === 'linear') {
    if (handle === 'p0') return { [k('x0')]: r4(clamp(x, -0.5, 1.5)), [k('y0')]: r4(clamp(y, -0.5, 1.5)) };
    if (handle === 'p1') return { [k('x1')]: r4(clamp(x, -0.5, 1.5)), [k('y1')]: r4(clamp(y, -0.5, 1.5)) };
    if (handle === 'mid') {
      return { [k('x0')]: r4(start.x0 + dx), [k('y0')]: r4(start.y0 + dy), [k('x1')]: r4(start.x1 + dx), [k('y1')]: r4(start.y1 + dy) };
    }
  }
  return {};
}

// A new mask drawn by a drag from `from` to (x, y): a radial centred where
// the press began; a linear from full effect at the press to none at the
// release.
export function drawnPatch(i, kind, from, x, y, hOverW, exposure) {
  const k = (f) => `mask${i}${f}`;
  const patch = { maskCount: i + 1, [k('type')]: KIND[kind] || null, [k('exposure')]: exposure };
  if (kind === 'radial') {
    // A circle as far out as the drag went (its handles then make it an
    // ellipse); a click without a drag gives one of a useful size.
    const r = Math.hypot(x - from.x, (y - from.y) * hOverW);
    const radius = r < MIN_R ? 0.15 : r;
    Object.assign(patch, { [k('cx')]: r4(from.x), [k('cy')]: r4(from.y), [k('rx')]: r4(radius), [k('ry')]: r4(radius) });
  } else if (kind === 'linear') {
    const still = Math.hypot(x - from.x, (y - from.y) * hOverW) < MIN_R;
    Object.assign(patch, { [k('x0')]: r4(from.x), [k('y0')]: r4(from.y), [k('x1')]: r4(still ? from.x : x), [k('y1')]: r4(still ? Math.min(1, from.y + 0.3) : y) });
  }
  return patch;
}

// The keys of mask i.
function keysOf(edits, i) {
  const prefix = `mask${i}`;
  return Object.keys(edits).filter((k) => k.startsWith(prefix) && !/^\d/.test(k.slice(prefix.length)));
}

// The patch that removes mask i and moves the later ones down a place.
export function removePatch(edits, i) {
  const count = maskCount(edits);
  const out = {};
  for (let j = i; j < count; j++) for (const k of keysOf(edits, j)) out[k] = null;
  for (let j = i + 1; j < count; j++) {
    for (const k of keysOf(edits, j)) out[`mask${j - 1}${k.slice(`mask${j}`.length)}`] = edits[k];
  }
  out.maskCount = count - 1 > 0 ? count - 1 : null;
  return out;
}

// Draws every mask, the selected one with its handles.
export function drawMasks(g, w, h, edits, selected, dpr) {
  const n = maskCount(edits);
  for (let i = 0; i < n; i++) {
    const s = shapeOf(edits, i);
    const on = i === selected;
    g.lineWidth = (on ? 1.5 : 1) * dpr;
    g.strokeStyle = on ? 'rgba(224,145,58,0.95)' : 'rgba(230,226,218,0.45)';
    g.setLineDash([]);
    if (s.kind === 'radial') {
      g.beginPath(); g.ellipse(s.cx * w, s.cy * h, s.rx * w, s.ry * w, 0, 0, Math.PI * 2); g.stroke();
      if (on) {
        g.setLineDash([4 * dpr, 4 * dpr]);
        const f = 1 - s.feather;
        g.beginPath(); g.ellipse(s.cx * w, s.cy * h, Math.max(1, s.rx * w * f), Math.max(1, s.ry * w * f), 0, 0, Math.PI * 2); g.stroke();
        g.setLineDash([]);
      }
    } else if (s.kind === 'linear') {
      // Full effect along the first line, none along the second, both across the drag.
      const ax = s.x1 * w - s.x0 * w, ay = s.y1 * h - s.y0 * h, len = Math.hypot(ax, ay) || 1;
      const nx = (-ay / len) * Math.max(w, h), ny = (ax / len) * Math.max(w, h);
      for (const [px, py, dash] of [[s.x0 * w, s.y0 * h, false], [s.x1 * w, s.y1 * h, true]]) {
        g.setLineDash(dash ? [6 * dpr, 4 * dpr] : []);
        g.beginPath(); g.moveTo(px - nx, py - ny); g.lineTo(px + nx, py + ny); g.stroke();
      }
      g.setLineDash([]);
      g.beginPath(); g.moveTo(s.x0 * w, s.y0 * h); g.lineTo(s.x1 * w, s.y1 * h); g.stroke();
    } else {
      g.fillStyle = on ? 'rgba(224,145,58,0.25)' : 'rgba(230,226,218,0.12)';
      for (const d of s.dabs) { g.beginPath(); g.arc(d.x * w, d.y * h, Math.max(1, d.r * w), 0, Math.PI * 2); g.fill(); }
    }
    if (!on) continue;
    for (const hd of handlesOf(s, h / w)) {
      g.beginPath(); g.arc(hd.x * w, hd.y * h, 5 * dpr, 0, Math.PI * 2);
      g.fillStyle = hd.name === 'centre' || hd.name === 'mid' ? 'rgba(224,145,58,0.95)' : '#141414';
      g.fill(); g.strokeStyle = 'rgba(224,145,58,0.95)'; g.stroke();
    }
  }
}
