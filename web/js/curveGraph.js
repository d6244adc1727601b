// The tone curves as a graph: one square canvas per channel (RGB, R, G, B)
// with the last render's histogram behind the curve. A click on the graph
// adds a point, a drag moves one, a double-click or a drag off the graph
// removes it. The pipeline reads each curve as exactly five points in index
// order and joins them with straight segments, so the points a photographer
// placed (two ends and up to three between) are written as five: the free
// places go on the curve's own segments, where they change nothing, and are
// recognised as such when the curve is read back.
export const CHANNELS = [
  { prefix: 'cm', label: 'RGB', colour: '#e6e2da' },
  { prefix: 'cr', label: 'R', colour: '#e0564a' },
  { prefix: 'cg', label: 'G', colour: '#5cc46a' },
  { prefix: 'cb', label: 'B', colour: '#5f8ff0' },
];
const SLOTS = 5;
const IDENTITY = [0, 0.25, 0.5, 0.75, 1];
const ACTIVE = 0.001;        // the pipeline's own threshold for a moved point
const COLLINEAR = 0.002;     // a stored point this close to its neighbours' line is a filler
const HIT_PX = 9;            // pointer distance that grabs a point, in CSS pixels
const OUT_PX = 24;           // a point dragged this far off the graph is removed
const MIN_GAP = 0.01;        // points keep this much x apart

const round4 = (v) => Math.round(v * 10000) / 10000;
const clamp01 = (v) => Math.min(1, Math.max(0, v));

// The five stored points of a curve (identity for missing coordinates).
export function storedPoints(edits, prefix) {
  const pts = [];
  for (let i = 0; i < SLOTS; i++) {
    const x = edits[`${prefix}${i}x`], y = edits[`${prefix}${i}y`];
    pts.push({ x: Number.isFinite(x) ? x : IDENTITY[i], y: Number.isFinite(y) ? y : IDENTITY[i] });
  }
  return pts;
}

// The points a photographer works with: the stored ones without those that
// only fill a slot (lying on the line between their neighbours), ends kept.
export function userPoints(stored) {
  const pts = stored.slice();
  for (let i = 1; i < pts.length - 1;) {
    const a = pts[i - 1], b = pts[i], c = pts[i + 1];
    const t = c.x > a.x ? (b.x - a.x) / (c.x - a.x) : -1;
    const onLine = t >= 0 && t <= 1 && Math.abs(a.y + (c.y - a.y) * t - b.y) <= COLLINEAR;
    if (onLine) pts.splice(i, 1); else i++;
  }
  return pts;
}

// `points` (2…5) → the five the pipeline reads: sorted by x, the free slots
// splitting the longest segments.
export function slotPoints(points) {
  const pts = points.map((p) => ({ x: clamp01(p.x), y: clamp01(p.y) })).sort((a, b) => a.x - b.x).slice(0, SLOTS);
  while (pts.length < SLOTS) {
    let at = 0, longest = -1;
    for (let i = 0; i + 1 < pts.length; i++) {
      const len = pts[i + 1].x - pts[i].x;
      if (len > longest) { longest = len; at = i; }
    }
    const a = pts[at], b = pts[at + 1];
    pts.splice(at + 1, 0, { x: (a.x + b.x) / 2, y: (a.y + b.y) / 2 });
  }
  return pts;
}

// The patch of the curve's ten keys; keys at their identity value are
// removed, so an untouched curve leaves no keys behind.
export function curvePatch(prefix, points) {
  const pts = slotPoints(points);
  const identity = pts.every((p, i) => Math.abs(p.x - IDENTITY[i]) <= ACTIVE && Math.abs(p.y - IDENTITY[i]) <= ACTIVE);
  const patch = {};
  pts.forEach((p, i) => {
    patch[`${prefix}${i}x`] = identity ? null : round4(p.x);
    patch[`${prefix}${i}y`] = identity ? null : round4(p.y);
  });
  return patch;
}

// The master curve's value at x: the pipeline runs a monotone cubic through
// its points (Fritsch and Carlson), straight on beyond the ends.
export function smoothCurveAt(points, x) {
  const v = clamp01(x);
  const pts = points.filter((p, i) => i === 0 || p.x > points[i - 1].x);
  const n = pts.length;
  if (n < 2) return v;
  const d = [], m = new Array(n).fill(0);
  for (let k = 0; k < n - 1; k++) d.push((pts[k + 1].y - pts[k].y) / (pts[k + 1].x - pts[k].x));
  m[0] = d[0]; m[n - 1] = d[n - 2];
  for (let k = 1; k < n - 1; k++) m[k] = d[k - 1] * d[k] <= 0 ? 0 : (d[k - 1] + d[k]) / 2;
  for (let k = 0; k < n - 1; k++) {
    if (d[k] === 0) { m[k] = 0; m[k + 1] = 0; continue; }
    const a = m[k] / d[k], b = m[k + 1] / d[k], h = a * a + b * b;
    if (h > 9) { const t = 3 / Math.sqrt(h); m[k] = t * a * d[k]; m[k + 1] = t * b * d[k]; }
  }
  if (v <= pts[0].x) return clamp01(pts[0].y + m[0] * (v - pts[0].x));
  if (v >= pts[n - 1].x) return clamp01(pts[n - 1].y + m[n - 1] * (v - pts[n - 1].x));
  let k = 0;
  while (k < n - 2 && v > pts[k + 1].x) k++;
  const hx = pts[k + 1].x - pts[k].x, t = (v - pts[k].x) / hx;
  const h00 = 2 * t * t * t - 3 * t * t + 1, h10 = t * t * t - 2 * t * t + t, h01 = -2 * t * t * t + 3 * t * t, h11 = t * t * t - t * t;
  return clamp01(h00 * pts[k].y + h10 * hx * m[k] + h01 * pts[k + 1].y + h11 * hx * m[k + 1]);
}

// A channel curve's value at x, as the pipeline joins the points.
export function curveAt(points, x) {
  const v = clamp01(x);
  if (points.length < 2) return v;
  let i = 0;
  while (i < points.length - 2 && v > points[i + 1].x) i++;
  const a = points[i], b = points[i + 1];
  const t = a.x < b.x ? (v - a.x) / (b.x - a.x) : 0;
  return clamp01(a.y + (b.y - a.y) * t);
}

// A graph element. `host` = { edits() → object or null, setEdits(patch, opts),
// histogram() → {r, g, b} or null, text(key) → label }.
export function curveGraph(host) {
  const root = document.createElement('div');
  root.className = 'curve-graph';
  const tabs = document.createElement('div');
  tabs.className = 'curve-tabs';
  const canvas = document.createElement('canvas');
  canvas.className = 'curve-canvas';
  canvas.setAttribute('role', 'img');
  const hint = document.createElement('div');
  hint.className = 'curve-hint dim';
  root.append(tabs, canvas, hint);

  let channel = CHANNELS[0];
  let points = null;          // the points being dragged, while a drag lasts
  let drag = null;            // { index, id, removed }
  const tabButtons = CHANNELS.map((c) => {
    const b = document.createElement('button');
    b.type = 'button';
    b.textContent = c.label;
    b.dataset.channel = c.prefix;
    b.style.color = c.colour;
    b.onclick = () => { channel = c; draw(); };
    tabs.appendChild(b);
    return b;
  });
  const current = () => {
    if (points) return points;
    const e = host.edits();
    return e ? userPoints(storedPoints(e, channel.prefix)) : userPoints(storedPoints({}, channel.prefix));
  };

  // The width on screen as the resize observer last saw it: asking the
  // canvas would lay the page out again on every step of a drag.
  let shownWidth = null;
  new ResizeObserver((entries) => { shownWidth = entries[entries.length - 1].contentRect.width; }).observe(canvas);
  function size() {
    const dpr = window.devicePixelRatio || 1;
    const w = Math.max(60, Math.round(((shownWidth === null ? canvas.clientWidth : shownWidth) || 240) * dpr));
    if (canvas.width !== w) canvas.width = w;
    if (canvas.height !== w) canvas.height = w;
    return { w, dpr };
  }

  // A drag's moves can come faster than the page paints: the graph follows
  // them once a frame (drawSoon), and at once for everything else.
  let frame = 0;
  const drawSoon = () => { if (!frame) frame = requestAnimationFrame(() => { frame = 0; draw(); }); };

  function draw() {
    if (frame) { cancelAnimationFrame(frame); frame = 0; }
    const { w, dpr } = size();
    const g = canvas.getContext('2d');
    g.clearRect(0, 0, w, w);
    g.fillStyle = '#0c0c0c';
    g.fillRect(0, 0, w, w);
    drawHistogram(g, w);
    g.strokeStyle = '#2e2e2e';
    g.lineWidth = 1;
    for (let i = 1; i < 4; i++) {
      const p = Math.round((i * w) / 4) + 0.5;
      g.beginPath(); g.moveTo(p, 0); g.lineTo(p, w); g.moveTo(0, p); g.lineTo(w, p); g.stroke();
    }
    g.strokeStyle = '#444';
    g.beginPath(); g.moveTo(0, w); g.lineTo(w, 0); g.stroke();
    const pts = current();
    // Drawn through the five points the pipeline reads, as it joins them.
    const slots = slotPoints(pts);
    const at = channel.prefix === 'cm' ? smoothCurveAt : curveAt;
    g.strokeStyle = channel.colour;
    g.lineWidth = 2 * dpr;
    g.beginPath();
    for (let i = 0; i <= 128; i++) {
      const x = i / 128, y = at(slots, x);
      if (i) g.lineTo(x * w, (1 - y) * w); else g.moveTo(x * w, (1 - y) * w);
    }
    g.stroke();
    pts.forEach((p, i) => {
      g.beginPath();
      g.arc(p.x * w, (1 - p.y) * w, 5 * dpr, 0, Math.PI * 2);
      g.fillStyle = drag && drag.index === i ? channel.colour : '#141414';
      g.fill();
      g.strokeStyle = channel.colour;
      g.lineWidth = 1.5 * dpr;
      g.stroke();
    });
    // Written only when they change, so a drag's steps leave the page's layout alone.
    for (const b of tabButtons) b.classList.toggle('on', b.dataset.channel === channel.prefix);
    if (canvas.dataset.channel !== channel.prefix) canvas.dataset.channel = channel.prefix;
    if (canvas.dataset.points !== String(pts.length)) canvas.dataset.points = pts.length;
    const text = host.text(pts.length >= SLOTS ? 'curveFull' : 'curveHint');
    if (hint.textContent !== text) hint.textContent = text;
  }

  function drawHistogram(g, w) {
    const h = host.histogram();
    if (!h || !Array.isArray(h.r) || h.r.length !== 256) return;
    const bins = new Array(256).fill(0);
    const chans = { cm: ['r', 'g', 'b'], cr: ['r'], cg: ['g'], cb: ['b'] }[channel.prefix];
    for (const c of chans) for (let i = 0; i < 256; i++) bins[i] += h[c][i] || 0;
    let peak = 1;
    for (let i = 1; i < 255; i++) peak = Math.max(peak, bins[i]);
    g.fillStyle = channel.prefix === 'cm' ? 'rgba(200,196,188,0.18)' : channel.colour + '30';
    g.beginPath();
    g.moveTo(0, w);
    for (let i = 0; i < 256; i++) g.lineTo((i / 255) * w, w - Math.sqrt(Math.min(1, bins[i] / peak)) * w * 0.9);
    g.lineTo(w, w);
    g.closePath();
    g.fill();
  }

  const at = (ev) => {
    const r = canvas.getBoundingClientRect();
    return { x: (ev.clientX - r.left) / r.width, y: 1 - (ev.clientY - r.top) / r.height, r };
  };
  const hit = (pts, p) => {
    let best = -1, bestD = Infinity;
    pts.forEach((q, i) => {
      const d = Math.hypot((q.x - p.x) * p.r.width, (q.y - p.y) * p.r.height);
      if (d < bestD) { bestD = d; best = i; }
    });
    return bestD <= HIT_PX ? best : -1;
  };
  const write = (pts, live) => host.setEdits(curvePatch(channel.prefix, pts), live ? { live: true } : undefined);

  canvas.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || !host.edits()) return;
    ev.preventDefault();
    const p = at(ev);
    const pts = current().map((q) => ({ ...q }));
    let index = hit(pts, p);
    if (index < 0) {
      // A click between the ends adds a point on the curve's x, where the press is.
      if (pts.length >= SLOTS || p.x <= pts[0].x + MIN_GAP || p.x >= pts[pts.length - 1].x - MIN_GAP) { draw(); return; }
      index = pts.findIndex((q) => q.x > p.x);
      pts.splice(index, 0, { x: clamp01(p.x), y: clamp01(p.y) });
      write(pts, true);
    }
    points = pts;
    drag = { index, id: ev.pointerId, removed: false };
    try { canvas.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer that is gone by now */ }
    draw();
  });
  canvas.addEventListener('pointermove', (ev) => {
    if (!drag || ev.pointerId !== drag.id) return;
    const p = at(ev);
    const pts = points;
    const i = drag.index, end = i === 0 || i === pts.length - 1;
    const off = Math.max(-p.x, p.x - 1, -p.y, p.y - 1) * p.r.width;
    if (!end && off > OUT_PX) {
      // Pulled off the graph: the point goes (it comes back if the pointer does).
      if (!drag.removed) { drag.removed = pts.splice(i, 1)[0]; write(pts, true); drawSoon(); }
      return;
    }
    if (drag.removed) { pts.splice(i, 0, drag.removed); drag.removed = false; }
    const lo = i > 0 ? pts[i - 1].x + MIN_GAP : 0, hi = i < pts.length - 1 ? pts[i + 1].x - MIN_GAP : 1;
    pts[i] = { x: Math.min(hi, Math.max(lo, p.x)), y: clamp01(p.y) };
    write(pts, true);
    drawSoon();
  });
  const end = (ev) => {
    if (!drag || ev.pointerId !== drag.id) return;
    const pts = points;
    drag = null;
    points = null;
    write(pts, false);
    draw();
  };
  canvas.addEventListener('pointerup', end);
  canvas.addEventListener('pointercancel', end);
  canvas.addEventListener('dblclick', (ev) => {
    const p = at(ev);
    const pts = current().map((q) => ({ ...q }));
    const i = hit(pts, p);
    if (i > 0 && i < pts.length - 1) { pts.splice(i, 1); write(pts, false); }
    else if (i < 0) write([{ x: 0, y: 0 }, { x: 1, y: 1 }], false);   // double-click on the ground: straight again
    draw();
  });

  return { el: root, redraw: draw, redrawSoon: drawSoon, channel: () => channel.prefix, select: (prefix) => { channel = CHANNELS.find((c) => c.prefix === prefix) || channel; draw(); } };
}
