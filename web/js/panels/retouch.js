// Retouch panel of the develop view: automatic dust and hair removal, the
// heal patches' feather and opacity, the spot view, and the heal points of
// the photo being developed, each drawn over the picture with a line to
// its donor. Edits are the develop view's own (ctx.develop): every change
// goes through its undo history and is kept with the photo. The spot view is
// the view's aid to the eye (setViewAid): it goes with the renders only and
// is never kept, so no thumbnail or export shows it. The donors a
// render found (`healDon` of the fastPreview reply) are written back as
// heal{i}dx/dy with heal{i}a = 1, so the next render keeps them. While a
// click mode is chosen the panel holds the preview's pointer: a click adds
// a heal or clone point (alt-click: the last point's donor), a hair
// exclusion or inclusion point, or a red-eye point; a drag in heal or clone
// mode lays a stroke of dabs.
import { sliderRow, fieldRow, buttonRow, rowHeading, statusLine } from '../ui/row.js';

const TEXT = {
  dustAuto: { es: 'Polvo automático', en: 'Auto dust' },
  hairAuto: { es: 'Pelos y defectos', en: 'Hair and defects' },
  hairMode: { es: 'Tipo de defecto', en: 'Defect kind' },
  hairShow: { es: 'Mostrar defectos', en: 'Show defects' },
  healFeather: { es: 'Difuminado', en: 'Feather' },
  healOpacity: { es: 'Opacidad', en: 'Opacity' },
  healVis: { es: 'Ver manchas', en: 'Spot view' },
  points: { es: 'Puntos de corrección', en: 'Heal points' },
  redPoints: { es: 'Puntos de ojos rojos', en: 'Red-eye points' },
  none: { es: 'Sin puntos', en: 'No points' },
  remove: { es: 'Quitar', en: 'Remove' },
  clear: { es: 'Quitar todos', en: 'Remove all' },
  noPhoto: { es: 'Ninguna foto seleccionada', en: 'No photo selected' },
  modes: { es: ['ambos', 'pelos', 'motas'], en: ['both', 'hairs', 'specks'] },
  click: { es: 'Clic en la imagen', en: 'Click on the picture' },
  clickModes: {
    es: { off: 'nada', heal: 'corregir', clone: 'clonar', hairEx: 'respetar defecto', hairIn: 'incluir defecto', redeye: 'ojos rojos' },
    en: { off: 'nothing', heal: 'heal', clone: 'clone', hairEx: 'keep defect', hairIn: 'include defect', redeye: 'red eye' },
  },
  radius: { es: 'Radio', en: 'Radius' },
  nextDonor: { es: 'Otro donante (D)', en: 'Another donor (D)' },
  removePoint: { es: 'Quitar punto (Supr)', en: 'Remove point (Del)' },
  onPicture: { es: 'Arrastra un punto para moverlo y su donante (discontinuo) para elegirlo a mano',
               en: 'Drag a point to move it, and its donor (dashed) to choose it by hand' },
  needsHair: { es: 'Actúa cuando «Pelos y defectos» pasa de 0', en: 'Acts once “Hair and defects” is above 0' },
};

const SLIDERS = [
  { key: 'dustAuto', min: 0, max: 100, step: 1, neutral: 0 },
  { key: 'hairAuto', min: 0, max: 100, step: 1, neutral: 0 },
  { key: 'hairMode', min: 0, max: 2, step: 1, neutral: 0, labels: 'modes' },
  { key: 'hairShow', min: 0, max: 1, step: 1, neutral: 0, toggle: true },
  // No neutral: set once, they are kept; `shown` is what the renderer uses without them.
  { key: 'healFeather', min: 0, max: 1, step: 0.005, neutral: null, shown: 0 },
  { key: 'healOpacity', min: 0, max: 1, step: 0.005, neutral: null, shown: 1 },
  { key: 'healVis', min: 0, max: 1, step: 0.005, neutral: 0, view: true },
];

const HEAL_FIELDS = ['x', 'y', 'r', 's', 'dx', 'dy', 'a', 'v', 'm'];

function t(ctx, key) {
  const e = TEXT[key];
  return ctx.lang() === 'en' ? e.en : e.es;
}

function num(v) {
  return typeof v === 'number' && Number.isFinite(v) ? v : null;
}

// The heal points of an edit, in index order: { i, x, y, r, s, donor }.
export function healPoints(params) {
  const out = [];
  const n = Math.min(Math.trunc(num(params && params.healCount) || 0), 1500);
  for (let i = 0; i < n; i++) {
    const x = num(params['heal' + i + 'x']);
    const y = num(params['heal' + i + 'y']);
    const r = num(params['heal' + i + 'r']);
    if (x === null || y === null || r === null) continue;
    const dx = num(params['heal' + i + 'dx']);
    const dy = num(params['heal' + i + 'dy']);
    out.push({ i, x, y, r, s: num(params['heal' + i + 's']) || 0, donor: dx !== null && dy !== null ? [dx, dy] : null });
  }
  return out;
}

// Writes a reply's donors back into the edit: heal{i}dx/dy, heal{i}a = 1.
// Entries that are not [index, dx, dy] with an index in range are ignored.
export function applyHealDon(params, healDon) {
  if (!params || !Array.isArray(healDon)) return false;
  const n = Math.min(Math.trunc(num(params.healCount) || 0), 1500);
  let changed = false;
  for (const d of healDon) {
    if (!Array.isArray(d) || d.length !== 3) continue;
    const [i, dx, dy] = d;
    if (!Number.isInteger(i) || i < 0 || i >= n || num(dx) === null || num(dy) === null) continue;
    params['heal' + i + 'dx'] = dx;
    params['heal' + i + 'dy'] = dy;
    params['heal' + i + 'a'] = 1;
    changed = true;
  }
  return changed;
}

// Adds a click of `mode` at (x, y), fractions of the width and height from
// the top left; `r` is a fraction of the width. Returns false when the click
// or the mode cannot be used.
export function addClick(params, mode, x, y, r, alt) {
  if (!params || num(x) === null || num(y) === null || x < 0 || x > 1 || y < 0 || y > 1) return false;
  if (mode === 'heal' || mode === 'clone') {
    const n = Math.min(Math.trunc(num(params.healCount) || 0), 1500);
    if (alt) {
      // The donor of the last point: an offset the next render keeps as given.
      if (n === 0) return false;
      const i = n - 1;
      const px = num(params['heal' + i + 'x']);
      const py = num(params['heal' + i + 'y']);
      if (px === null || py === null) return false;
      params['heal' + i + 'dx'] = x - px;
      params['heal' + i + 'dy'] = y - py;
      delete params['heal' + i + 'a'];
      return true;
    }
    if (n >= 1500) return false;
    params['heal' + n + 'x'] = x;
    params['heal' + n + 'y'] = y;
    params['heal' + n + 'r'] = r;
    if (mode === 'clone') params['heal' + n + 'm'] = 1;
    params.healCount = n + 1;
    return true;
  }
  if (mode === 'hairEx' || mode === 'hairIn') {
    const count = mode + 'Count';
    const n = Math.min(Math.trunc(num(params[count]) || 0), 500);
    if (n >= 500) return false;
    params[mode + n + 'x'] = x;
    params[mode + n + 'y'] = y;
    params[count] = n + 1;
    return true;
  }
  if (mode === 'redeye') {
    const n = Math.min(Math.trunc(num(params.redeyeCount) || 0), 64);
    if (n >= 64) return false;
    params['redeye' + n + 'x'] = x;
    params['redeye' + n + 'y'] = 1 - y;  // red-eye points count from the bottom
    params['redeye' + n + 'r'] = r;
    params.redeyeCount = n + 1;
    return true;
  }
  return false;
}

// Adds a brush stroke along `path` ([{x, y}, …], fractions from the top
// left): dabs every r/2 along it (measured in widths, y scaled by the picture's
// aspect `hOverW`), all sharing one new stroke number. Returns the dabs added.
export function addStroke(params, mode, path, r, hOverW) {
  if (!params || !Array.isArray(path) || path.length === 0 || !(r > 0)) return 0;
  const aspect = num(hOverW) && hOverW > 0 ? hOverW : 1;
  let s = 0;
  const n0 = Math.min(Math.trunc(num(params.healCount) || 0), 1500);
  for (let i = 0; i < n0; i++) s = Math.max(s, num(params['heal' + i + 's']) || 0);
  s = Math.floor(s) + 1;
  const dabs = [];
  let last = null;
  for (const q of path) {
    if (!q || num(q.x) === null || num(q.y) === null) continue;
    if (!last) { dabs.push(q); last = q; continue; }
    const dist = Math.hypot(q.x - last.x, (q.y - last.y) * aspect);
    const steps = Math.floor(dist / (r / 2) + 1e-9);
    for (let k = 1; k <= steps; k++) {
      const f = (k * r / 2) / dist;
      dabs.push({ x: last.x + f * (q.x - last.x), y: last.y + f * (q.y - last.y) });
    }
    if (steps > 0) last = dabs[dabs.length - 1];
  }
  let added = 0;
  for (const d of dabs) {
    if (!addClick(params, mode, d.x, d.y, r, false)) break;
    params['heal' + (Math.trunc(params.healCount) - 1) + 's'] = s;
    added++;
  }
  return added;
}

// The red-eye points of an edit, in index order: { i, x, y, r }, y from the
// top as the picture shows it (the edit counts it from the bottom).
export function redEyePoints(params) {
  const out = [];
  const n = Math.min(Math.trunc(num(params && params.redeyeCount) || 0), 64);
  for (let i = 0; i < n; i++) {
    const x = num(params['redeye' + i + 'x']), y = num(params['redeye' + i + 'y']), r = num(params['redeye' + i + 'r']);
    if (x === null || y === null || r === null) continue;
    out.push({ i, x, y: 1 - y, r });
  }
  return out;
}

// Removes red-eye point `index` and renumbers the ones after it.
export function removeRedEyePoint(params, index) {
  const n = Math.min(Math.trunc(num(params.redeyeCount) || 0), 64);
  const kept = [];
  for (let i = 0; i < n; i++) {
    const p = {};
    for (const f of ['x', 'y', 'r']) {
      if (('redeye' + i + f) in params) p[f] = params['redeye' + i + f];
      delete params['redeye' + i + f];
    }
    if (i !== index) kept.push(p);
  }
  kept.forEach((p, i) => { for (const f of Object.keys(p)) params['redeye' + i + f] = p[f]; });
  if (kept.length) params.redeyeCount = kept.length;
  else delete params.redeyeCount;
}

// Removes heal point `index` and renumbers the ones after it.
export function removeHealPoint(params, index) {
  const pts = [];
  const n = Math.min(Math.trunc(num(params.healCount) || 0), 1500);
  for (let i = 0; i < n; i++) {
    const p = {};
    for (const f of HEAL_FIELDS) {
      const key = 'heal' + i + f;
      if (key in params) p[f] = params[key];
      delete params[key];
    }
    if (i !== index) pts.push(p);
  }
  pts.forEach((p, i) => {
    for (const f of Object.keys(p)) params['heal' + i + f] = p[f];
  });
  if (pts.length) params.healCount = pts.length;
  else delete params.healCount;
}

// The patch that turns `before` into `after`: changed keys, removed ones as null.
export function editsPatch(before, after) {
  const patch = {};
  for (const k of Object.keys(after)) if (after[k] !== before[k]) patch[k] = after[k];
  for (const k of Object.keys(before)) if (!(k in after)) patch[k] = null;
  return patch;
}

// The donors of a reply that still belong to the edits: a point whose place
// or size changed since the render asked (removed, renumbered) is left out.
export function currentDonors(edits, rendered, healDon) {
  if (!Array.isArray(healDon) || !rendered) return [];
  const same = (i) => ['x', 'y', 'r'].every((f) => rendered['heal' + i + f] === edits['heal' + i + f]);
  return healDon.filter((d) => Array.isArray(d) && Number.isInteger(d[0]) && same(d[0]));
}

const GRAB = 0.012;   // the least reach of a grab, in picture widths
const GRAB_PX = 16;   // and at most this many CSS pixels on screen

// What of the heal points is under (x, y): { i, part: 'point' | 'donor' },
// the donor first (it may lie over another point), or null.
export function healAt(params, x, y, hOverW, shownW = 0) {
  const pts = healPoints(params);
  // Zoomed, the least reach stays what it is on screen on the fitted picture.
  const grab = shownW > 0 ? Math.min(GRAB, GRAB_PX / shownW) : GRAB;
  const near = (px, py, r) => Math.hypot(x - px, (y - py) * hOverW) <= Math.max(r, grab);
  for (let k = pts.length - 1; k >= 0; k--) {
    const pt = pts[k];
    if (pt.donor && near(pt.x + pt.donor[0], pt.y + pt.donor[1], pt.r)) return { i: pt.i, part: 'donor' };
  }
  for (let k = pts.length - 1; k >= 0; k--) if (near(pts[k].x, pts[k].y, pts[k].r)) return { i: pts[k].i, part: 'point' };
  return null;
}

// Moves heal point i to (x, y). A donor the search found is searched again
// for the new place; one placed by hand keeps its offset and moves along.
export function moveHealPoint(params, i, x, y) {
  params['heal' + i + 'x'] = Math.min(1, Math.max(0, x));
  params['heal' + i + 'y'] = Math.min(1, Math.max(0, y));
  if ((num(params['heal' + i + 'a']) || 0) >= 0.5) {
    delete params['heal' + i + 'dx'];
    delete params['heal' + i + 'dy'];
    delete params['heal' + i + 'a'];
  }
  return true;
}

// Sets the donor of point i by hand at (x, y): an offset the renders keep.
export function placeDonor(params, i, x, y) {
  const px = num(params['heal' + i + 'x']), py = num(params['heal' + i + 'y']);
  if (px === null || py === null) return false;
  params['heal' + i + 'dx'] = Math.round((x - px) * 1e6) / 1e6;
  params['heal' + i + 'dy'] = Math.round((y - py) * 1e6) / 1e6;
  delete params['heal' + i + 'a'];
  return true;
}

// The next of the search's alternative donors for point i: its variant goes
// up by one and the donor is searched again.
export function nextDonor(params, i) {
  if (num(params['heal' + i + 'x']) === null) return false;
  params['heal' + i + 'v'] = Math.max(0, Math.round(num(params['heal' + i + 'v']) || 0)) + 1;
  delete params['heal' + i + 'dx'];
  delete params['heal' + i + 'dy'];
  delete params['heal' + i + 'a'];
  return true;
}

// Each heal point as a circle of its radius, its donor as a dashed circle
// joined to it by a line.
function drawPoints(g, w, h, pts, dpr, selected = -1) {
  g.lineWidth = Math.max(1, dpr);
  for (const pt of pts) {
    const x = pt.x * w, y = pt.y * h, r = Math.max(3 * dpr, pt.r * w);
    g.lineWidth = (pt.i === selected ? 2 : 1) * Math.max(1, dpr);
    g.strokeStyle = pt.i === selected ? 'rgba(224,145,58,1)' : 'rgba(255,255,255,0.9)';
    g.setLineDash([]);
    g.beginPath();
    g.arc(x, y, r, 0, 2 * Math.PI);
    g.stroke();
    if (!pt.donor) continue;
    const dx = x + pt.donor[0] * w, dy = y + pt.donor[1] * h;
    const len = Math.hypot(dx - x, dy - y);
    g.strokeStyle = 'rgba(255,210,64,0.95)';
    if (len > r) {
      g.beginPath();
      g.moveTo(x + (dx - x) * r / len, y + (dy - y) * r / len);
      g.lineTo(dx, dy);
      g.stroke();
    }
    g.setLineDash([4 * dpr, 3 * dpr]);
    g.beginPath();
    g.arc(dx, dy, r, 0, 2 * Math.PI);
    g.stroke();
  }
  g.setLineDash([]);
}

// Each red-eye point as a red ring with a cross at its centre.
function drawRedEyes(g, w, h, pts, dpr, selected = -1) {
  for (const pt of pts) {
    const x = pt.x * w, y = pt.y * h, r = Math.max(3 * dpr, pt.r * w);
    g.lineWidth = (pt.i === selected ? 2 : 1) * Math.max(1, dpr);
    g.strokeStyle = pt.i === selected ? 'rgba(224,145,58,1)' : 'rgba(255,80,80,0.95)';
    g.beginPath();
    g.arc(x, y, r, 0, 2 * Math.PI);
    g.moveTo(x - r / 2, y);
    g.lineTo(x + r / 2, y);
    g.moveTo(x, y - r / 2);
    g.lineTo(x, y + r / 2);
    g.stroke();
  }
}

export default {
  id: 'retouch',
  title: { es: 'Retoque', en: 'Retouch' },
  view: 'develop',
  mount(el, ctx) {
    const dev = ctx.develop;
    const status = statusLine();
    const inputs = {};

    // Applies `change` to a copy of the edits and hands the difference to the view.
    const edit = (change, opts) => {
      const before = dev.edits();
      if (!before) { status.textContent = t(ctx, 'noPhoto'); return false; }
      const after = Object.assign({}, before);
      if (!change(after)) return false;
      const patch = editsPatch(before, after);
      // Donors the edits already hold are no change worth keeping again.
      if (opts && opts.derived && !Object.keys(patch).length) return false;
      return dev.setEdits(patch, opts);
    };

    // The edit of one slider: its key set, or taken out at its neutral value.
    // A view aid is set on the view instead, never in the edits.
    const setKey = (s, v, live) => s.view ? dev.setViewAid(s.key, v, { live }) : edit((p) => {
      if (s.neutral !== null && v === s.neutral) delete p[s.key];
      else p[s.key] = v;
      return true;
    }, { live });
    for (const s of SLIDERS) {
      if (s.toggle) {
        const box = document.createElement('input');
        box.type = 'checkbox';
        box.dataset.key = s.key;
        box.addEventListener('change', () => setKey(s, box.checked ? 1 : 0, false));
        const row = fieldRow(t(ctx, s.key), box);
        inputs[s.key] = { s, set: (v) => { box.checked = v >= 0.5; }, disable: row.setDisabled };
        el.appendChild(row);
        continue;
      }
      const row = sliderRow({
        label: t(ctx, s.key), key: s.key, min: s.min, max: s.max, step: s.step, digits: s.step < 1 ? 2 : 0,
        neutral: s.neutral === null ? s.shown : s.neutral,
        labels: s.labels ? t(ctx, s.labels) : null,
        // Moving the slider shows drafts; letting go is one step of the history.
        onInput: (v) => setKey(s, v, true),
        onChange: (v) => setKey(s, v, false),
        onReset: s.neutral === null ? () => edit((p) => { delete p[s.key]; return true; }) : null,
      });
      inputs[s.key] = { s, set: (v) => row.set(v), disable: row.setDisabled };
      el.appendChild(row.el);
    }

    const clickMode = document.createElement('select');
    clickMode.dataset.role = 'clickMode';
    for (const [value, label] of Object.entries(t(ctx, 'clickModes'))) {
      const opt = document.createElement('option');
      opt.value = value;
      opt.textContent = label;
      clickMode.appendChild(opt);
    }
    const radius = sliderRow({ label: t(ctx, 'radius'), min: 0.002, max: 0.05, step: 0.001, neutral: 0.01, digits: 3 });
    radius.input.dataset.role = 'clickRadius';
    const pictureHint = document.createElement('div');
    pictureHint.className = 'panel-hint dim';
    pictureHint.textContent = t(ctx, 'onPicture');
    const donorBtn = document.createElement('button');
    donorBtn.type = 'button';
    donorBtn.dataset.act = 'nextDonor';
    donorBtn.textContent = t(ctx, 'nextDonor');
    donorBtn.addEventListener('click', () => stepDonor());
    const removeBtn = document.createElement('button');
    removeBtn.type = 'button';
    removeBtn.textContent = t(ctx, 'removePoint');
    removeBtn.addEventListener('click', () => removeSelected());
    el.append(fieldRow(t(ctx, 'click'), clickMode), radius.el, pictureHint, buttonRow(donorBtn, removeBtn));

    // Where the picture lies in what the view shows: inside a frame style's
    // border, as the render says ([x, y, w, h] fractions); the whole of it
    // without one. Points are kept on the picture, so clicks come in and
    // marks go out through it.
    let marco = null;
    const win = () => marco || [0, 0, 1, 1];
    const onPicture = (e) => {
      const [mx, my, mw, mh] = win();
      const out = Object.assign({}, e, { x: (e.x - mx) / mw, y: (e.y - my) / mh });
      if (Number.isFinite(e.hOverW)) out.hOverW = e.hOverW * mh / mw;
      if (Number.isFinite(e.shownW)) out.shownW = e.shownW * mw;
      if (Array.isArray(e.path)) out.path = e.path.map((q) => ({ x: (q.x - mx) / mw, y: (q.y - my) / mh }));
      return out;
    };

    // The pointer is the panel's only while a mode is chosen.
    let release = null;
    const claimForMode = () => {
      if (clickMode.value !== 'off' && !release) release = dev.claimPointer();
      else if (clickMode.value === 'off' && release) { release(); release = null; }
    };
    const setMode = (value) => { clickMode.value = value; claimForMode(); };
    clickMode.addEventListener('change', claimForMode);

    // A press on a point or its donor (heal or clone mode) drags it; any
    // other press is a click or a stroke below.
    let selected = -1, drag = null;
    dev.onDrag((ev0) => {
      const mode = clickMode.value;
      if (mode !== 'heal' && mode !== 'clone') return false;
      const ev = onPicture(ev0);
      if (ev.phase === 'down') {
        const p = dev.edits();
        const hit = p ? healAt(p, ev.x, ev.y, ev.hOverW, ev.shownW) : null;
        if (!hit) return false;
        selected = hit.i;
        drag = hit;
        layer.redraw();
        return true;
      }
      if (!drag) return false;
      const { i, part } = drag;
      if (ev.phase === 'cancel') { drag = null; return true; }
      if (ev.phase === 'move' || ev.moved) {
        edit((q) => (part === 'donor' ? placeDonor(q, i, ev.x, ev.y) : moveHealPoint(q, i, ev.x, ev.y)), { live: ev.phase === 'move' });
      }
      if (ev.phase === 'up') { drag = null; renderList(); }
      return true;
    });
    const stepDonor = () => { if (selected >= 0) edit((q) => nextDonor(q, selected)); };
    const removeSelected = () => {
      if (selected < 0) return;
      const i = selected;
      selected = -1;
      edit((q) => { removeHealPoint(q, i); return true; });
    };
    ctx.listen(document, 'keydown', (ev) => {
      if (!release || ev.ctrlKey || ev.metaKey || ev.altKey) return;
      const target = ev.target;
      if (target && target.closest && target.closest('input, textarea, select, [contenteditable]')) return;
      if (document.getElementById('app')?.dataset.view !== 'develop') return;
      if (ev.key === 'd' || ev.key === 'D') { stepDonor(); ev.preventDefault(); ev.stopImmediatePropagation(); }
      else if ((ev.key === 'Delete' || ev.key === 'Backspace') && selected >= 0) { removeSelected(); ev.preventDefault(); ev.stopImmediatePropagation(); }
      else if ((ev.key === 'Delete' || ev.key === 'Backspace') && redSelected >= 0) {
        const i = redSelected;
        redSelected = -1;
        edit((q) => { removeRedEyePoint(q, i); return true; });
        ev.preventDefault(); ev.stopImmediatePropagation();
      }
    }, true);

    dev.onClick((d0) => {
      const mode = clickMode.value;
      if (mode === 'off' || d0.photoId !== dev.photoId()) return;
      const d = onPicture(d0);
      // A click on the frame around the picture is on no point of it.
      if (d.x < 0 || d.x > 1 || d.y < 0 || d.y > 1) return;
      const r = radius.get();
      if (Array.isArray(d.path) && (mode === 'heal' || mode === 'clone')) edit((p) => addStroke(p, mode, d.path, r, d.hOverW) > 0);
      else if (edit((p) => addClick(p, mode, d.x, d.y, r, Boolean(d.alt))) && (mode === 'heal' || mode === 'clone') && !d.alt) {
        selected = Math.trunc(dev.edits().healCount) - 1;
      }
      // A red eye is one click: the mode ends with it, so a later click on
      // the picture (to judge it, to drag it) adds no point unseen.
      if (mode === 'redeye') setMode('off');
    });

    const listTitle = rowHeading(t(ctx, 'points'));
    const list = document.createElement('ol');
    list.dataset.role = 'healPoints';
    const clear = document.createElement('button');
    clear.type = 'button';
    clear.textContent = t(ctx, 'clear');
    clear.addEventListener('click', () => edit((p) => {
      const before = Object.keys(p).length;
      for (const k of Object.keys(p)) if (/^heal\d+[a-z]+$/.test(k)) delete p[k];
      delete p.healCount;
      return Object.keys(p).length !== before;
    }));
    // The red-eye points, each shown on the picture and listed with a way out.
    let redSelected = -1;
    const redTitle = rowHeading(t(ctx, 'redPoints'));
    const redList = document.createElement('ol');
    redList.dataset.role = 'redEyePoints';
    el.append(listTitle, list, buttonRow(clear), redTitle, redList, status);

    const dpr = () => window.devicePixelRatio || 1;
    const layer = dev.overlay((g, w, h) => {
      const p = dev.edits();
      if (!p) return;
      const [mx, my, mw, mh] = win();
      g.translate(mx * w, my * h);
      drawPoints(g, w * mw, h * mh, healPoints(p), dpr(), selected);
      drawRedEyes(g, w * mw, h * mh, redEyePoints(p), dpr(), redSelected);
    });

    // A list of points, each with its text, picked by a click on it and
    // removed by its button; "none" when there are none.
    const fillPointList = (listEl, pts, { isOn, label, pick, remove }) => {
      listEl.replaceChildren();
      if (!pts.length) {
        const li = document.createElement('li');
        li.className = 'none';
        li.textContent = t(ctx, 'none');
        listEl.appendChild(li);
        return;
      }
      for (const pt of pts) {
        const li = document.createElement('li');
        li.classList.toggle('on', isOn(pt));
        const text = document.createElement('span');
        text.textContent = label(pt);
        li.addEventListener('click', (ev) => { if (ev.target === li || ev.target === text) pick(pt); });
        const rm = document.createElement('button');
        rm.type = 'button';
        rm.textContent = t(ctx, 'remove');
        rm.addEventListener('click', () => remove(pt));
        li.append(text, ' ', rm);
        listEl.appendChild(li);
      }
    };
    const placeText = (pt) => `(${pt.x.toFixed(3)}, ${pt.y.toFixed(3)}) r ${pt.r.toFixed(4)}`;

    const renderRedList = () => {
      const p = dev.edits();
      const pts = p ? redEyePoints(p) : [];
      if (redSelected >= 0 && !pts.some((pt) => pt.i === redSelected)) redSelected = -1;
      fillPointList(redList, pts, {
        isOn: (pt) => pt.i === redSelected,
        label: placeText,
        pick: (pt) => { redSelected = pt.i === redSelected ? -1 : pt.i; renderRedList(); layer.redraw(); },
        remove: (pt) => { redSelected = -1; edit((q) => { removeRedEyePoint(q, pt.i); return true; }); },
      });
    };

    const renderList = () => {
      const p = dev.edits();
      const pts = p ? healPoints(p) : [];
      clear.disabled = !pts.length;
      fillPointList(list, pts, {
        isOn: (pt) => pt.i === selected,
        label: (pt) => placeText(pt) + (pt.s > 0 ? ` · ${pt.s}` : '') +
          (pt.donor ? ` → (${pt.donor[0].toFixed(4)}, ${pt.donor[1].toFixed(4)})` : ''),
        pick: (pt) => { selected = pt.i; renderList(); layer.redraw(); },
        remove: (pt) => edit((q) => { removeHealPoint(q, pt.i); return true; }),
      });
    };

    const sync = (info) => {
      const p = dev.edits() || {};
      if (info && info.reason === 'open') { selected = -1; marco = null; }
      if (selected >= Math.trunc(num(p.healCount) || 0)) selected = -1;
      donorBtn.disabled = removeBtn.disabled = selected < 0;
      for (const { s, set } of Object.values(inputs)) {
        const v = num(s.view ? dev.viewAid(s.key) : p[s.key]);
        set(v === null ? (s.neutral === null ? s.shown : s.neutral) : v);
      }
      // The kind of defect and its display act only with the hair removal on.
      const hairOff = !(num(p.hairAuto) > 0);
      for (const key of ['hairMode', 'hairShow']) inputs[key].disable(hairOff, t(ctx, 'needsHair'));
      status.textContent = dev.photoId() ? '' : t(ctx, 'noPhoto');
      renderList();
      renderRedList();
      layer.redraw();
    };

    dev.onReply((reply, info) => {
      if (!reply || info.photoId !== dev.photoId()) return;
      const m = Array.isArray(reply.marco) && reply.marco.length === 4 &&
        reply.marco.every((v) => Number.isFinite(v)) && reply.marco[2] > 0 && reply.marco[3] > 0 ? reply.marco : null;
      if (String(m) !== String(marco)) { marco = m; layer.redraw(); }
      const p = dev.edits();
      const donors = p ? currentDonors(p, info.edits, reply.healDon) : [];
      if (donors.length) edit((q) => applyHealDon(q, donors), { derived: true });
    });
    dev.onChange(sync);
    sync();
  },
};
