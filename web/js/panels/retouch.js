// Retouch panel of the developing view: automatic dust and hair removal,
// the heal patches' feather and opacity, the spot view, and the heal points
// of the current photo. Edits live in the photo record's `params` (numbers
// only); every change is announced with an 'orv-params-changed' event so the
// developing view renders again. The donors a render found (`healDon` of the
// fastPreview reply, announced by the view as 'orv-preview-reply') are kept
// as heal{i}dx/dy with heal{i}a = 1, so the next render keeps them.
// Clicks on the preview reach the panel as 'orv-preview-click' events
// ({ photoId, x, y } as fractions from the top left, `alt`; a drag carries
// `path`, its points, and `hOverW`, the picture's aspect); the chosen click
// mode turns them into heal or clone points (alt-click: the last point's
// donor), hair exclusion or inclusion points, or red-eye points.
const TEXT = {
  dustAuto: { es: 'Polvo automático', en: 'Auto dust' },
  hairAuto: { es: 'Pelos y defectos', en: 'Hair and defects' },
  hairMode: { es: 'Tipo de defecto', en: 'Defect kind' },
  hairShow: { es: 'Mostrar defectos', en: 'Show defects' },
  healFeather: { es: 'Difuminado', en: 'Feather' },
  healOpacity: { es: 'Opacidad', en: 'Opacity' },
  healVis: { es: 'Ver manchas', en: 'Spot view' },
  points: { es: 'Puntos de corrección', en: 'Heal points' },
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
};

const SLIDERS = [
  { key: 'dustAuto', min: 0, max: 100, step: 1, neutral: 0 },
  { key: 'hairAuto', min: 0, max: 100, step: 1, neutral: 0 },
  { key: 'hairMode', min: 0, max: 2, step: 1, neutral: 0, labels: 'modes' },
  { key: 'hairShow', min: 0, max: 1, step: 1, neutral: 0 },
  { key: 'healFeather', min: 0, max: 1, step: 0.01, neutral: null },
  { key: 'healOpacity', min: 0, max: 1, step: 0.01, neutral: null },
  { key: 'healVis', min: 0, max: 1, step: 0.01, neutral: 0 },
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

export default {
  id: 'retouch',
  title: { es: 'Retoque', en: 'Retouch' },
  view: 'develop',
  mount(el, ctx) {
    const status = document.createElement('div');
    status.className = 'panel-reply';
    status.setAttribute('role', 'status');
    const inputs = {};

    const paramsOf = () => {
      const photo = ctx.current();
      if (!photo || typeof photo.id !== 'string') return null;
      if (!photo.params || typeof photo.params !== 'object') photo.params = {};
      return photo.params;
    };
    const changed = () => {
      const photo = ctx.current();
      if (!photo) return;
      el.dispatchEvent(new CustomEvent('orv-params-changed', {
        bubbles: true, detail: { photoId: photo.id, params: photo.params },
      }));
    };

    for (const s of SLIDERS) {
      const row = document.createElement('label');
      row.className = 'panel-row';
      const name = document.createElement('span');
      name.textContent = t(ctx, s.key) + ' ';
      const input = document.createElement('input');
      input.type = 'range';
      input.min = String(s.min);
      input.max = String(s.max);
      input.step = String(s.step);
      input.dataset.key = s.key;
      const value = document.createElement('output');
      const show = () => {
        value.textContent = s.labels ? t(ctx, s.labels)[Number(input.value)] || '' : input.value;
      };
      input.addEventListener('input', () => {
        const p = paramsOf();
        if (!p) { status.textContent = t(ctx, 'noPhoto'); return; }
        const v = Number(input.value);
        if (s.neutral !== null && v === s.neutral) delete p[s.key];
        else p[s.key] = v;
        show();
        changed();
      });
      inputs[s.key] = { input, show, s };
      row.append(name, input, value);
      el.appendChild(row);
    }

    const clickRow = document.createElement('label');
    clickRow.className = 'panel-row';
    const clickName = document.createElement('span');
    clickName.textContent = t(ctx, 'click') + ' ';
    const clickMode = document.createElement('select');
    clickMode.dataset.role = 'clickMode';
    for (const [value, label] of Object.entries(t(ctx, 'clickModes'))) {
      const opt = document.createElement('option');
      opt.value = value;
      opt.textContent = label;
      clickMode.appendChild(opt);
    }
    const radius = document.createElement('input');
    radius.type = 'range';
    radius.min = '0.002';
    radius.max = '0.05';
    radius.step = '0.001';
    radius.value = '0.01';
    radius.dataset.role = 'clickRadius';
    radius.title = t(ctx, 'radius');
    clickRow.append(clickName, clickMode, radius);
    el.appendChild(clickRow);

    document.addEventListener('orv-preview-click', (ev) => {
      const d = ev.detail || {};
      const photo = ctx.current();
      if (!photo || d.photoId !== photo.id || clickMode.value === 'off') return;
      const mode = clickMode.value;
      if (Array.isArray(d.path) && (mode === 'heal' || mode === 'clone')) {
        if (addStroke(paramsOf(), mode, d.path, Number(radius.value), d.hOverW) > 0) {
          renderList();
          changed();
        }
        return;
      }
      if (addClick(paramsOf(), clickMode.value, d.x, d.y, Number(radius.value), Boolean(d.alt))) {
        renderList();
        changed();
      }
    });

    const listTitle = document.createElement('div');
    listTitle.textContent = t(ctx, 'points');
    const list = document.createElement('ol');
    list.dataset.role = 'healPoints';
    const clear = document.createElement('button');
    clear.type = 'button';
    clear.textContent = t(ctx, 'clear');
    clear.addEventListener('click', () => {
      const p = paramsOf();
      if (!p) return;
      for (const k of Object.keys(p)) if (/^heal\d+[a-z]+$/.test(k)) delete p[k];
      delete p.healCount;
      renderList();
      changed();
    });
    el.append(listTitle, list, clear, status);

    const renderList = () => {
      list.replaceChildren();
      const p = paramsOf();
      const pts = p ? healPoints(p) : [];
      if (!pts.length) {
        const li = document.createElement('li');
        li.textContent = t(ctx, 'none');
        list.appendChild(li);
        return;
      }
      for (const pt of pts) {
        const li = document.createElement('li');
        const text = document.createElement('span');
        text.textContent = `(${pt.x.toFixed(3)}, ${pt.y.toFixed(3)}) r ${pt.r.toFixed(4)}` +
          (pt.s > 0 ? ` · ${pt.s}` : '') +
          (pt.donor ? ` → (${pt.donor[0].toFixed(4)}, ${pt.donor[1].toFixed(4)})` : '');
        const rm = document.createElement('button');
        rm.type = 'button';
        rm.textContent = t(ctx, 'remove');
        rm.addEventListener('click', () => {
          removeHealPoint(p, pt.i);
          renderList();
          changed();
        });
        li.append(text, ' ', rm);
        list.appendChild(li);
      }
    };

    const sync = () => {
      const photo = ctx.current();
      const p = photo && photo.params && typeof photo.params === 'object' ? photo.params : {};
      for (const { input, show, s } of Object.values(inputs)) {
        const v = num(p[s.key]);
        input.value = String(v === null ? (s.neutral === null ? (s.key === 'healOpacity' ? 1 : 0) : s.neutral) : v);
        show();
      }
      status.textContent = photo ? '' : t(ctx, 'noPhoto');
      renderList();
    };

    document.addEventListener('orv-preview-reply', (ev) => {
      const d = ev.detail || {};
      const photo = ctx.current();
      if (!photo || d.photoId !== photo.id || !d.reply) return;
      if (applyHealDon(paramsOf(), d.reply.healDon)) renderList();
    });
    document.addEventListener('orv-current-changed', sync);
    sync();
  },
};
