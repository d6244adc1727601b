// Tone panel of the develop view: the master and channel curves, the HSL
// colour bands, highlight recovery, tone mode and blacks, skin tones and the
// local masks. Every change merges into the current photo's edits, stores
// them with updatePhotoMeta and reloads the catalog, which the develop view
// renders (and keeps as one step it can undo).
import { latest, storeEdits, errorText } from './photoEdits.js';
import { sliderRow, fieldRow, buttonRow, rowHeading } from '../ui/row.js';

const T = {
  curves: { es: 'Curvas', en: 'Curves' },
  master: { es: 'General', en: 'Master' },
  red: { es: 'Rojo', en: 'Red' }, green: { es: 'Verde', en: 'Green' }, blue: { es: 'Azul', en: 'Blue' },
  hsl: { es: 'HSL por color', en: 'HSL by colour' },
  hue: { es: 'Tono', en: 'Hue' }, sat: { es: 'Saturación', en: 'Saturation' }, lum: { es: 'Luminosidad', en: 'Lightness' },
  tone: { es: 'Luces y negros', en: 'Highlights and blacks' },
  altas: { es: 'Recuperar altas luces', en: 'Highlight recovery' },
  tonoV: { es: 'Modo de tono 2', en: 'Tone mode 2' },
  blacks: { es: 'Negros', en: 'Blacks' },
  piel: { es: 'Tonos de piel', en: 'Skin tones' },
  masks: { es: 'Máscaras', en: 'Masks' },
  add: { es: 'Añadir máscara', en: 'Add mask' },
  remove: { es: 'Quitar', en: 'Remove' },
  type: { es: 'Tipo', en: 'Type' },
  radial: { es: 'Radial', en: 'Radial' }, linear: { es: 'Lineal', en: 'Linear' }, brush: { es: 'Pincel', en: 'Brush' },
  invert: { es: 'Invertir', en: 'Invert' },
  rx: { es: 'Radio horizontal', en: 'Horizontal radius' }, ry: { es: 'Radio vertical', en: 'Vertical radius' },
  feather: { es: 'Difuminado', en: 'Feather' },
  brushSize: { es: 'Tamaño del pincel', en: 'Brush size' },
  hint: { es: 'Clic en la foto: centro (radial), inicio y fin (lineal); arrastrar: pincel',
          en: 'Click the photo: centre (radial), start then end (linear); drag: brush' },
  exposure: { es: 'Exposición', en: 'Exposure' }, brightness: { es: 'Brillo', en: 'Brightness' },
  contrast: { es: 'Contraste', en: 'Contrast' }, saturation: { es: 'Saturación', en: 'Saturation' },
  temp: { es: 'Calidez', en: 'Warmth' }, clarity: { es: 'Claridad', en: 'Clarity' },
  highlights: { es: 'Altas luces', en: 'Highlights' }, shadows: { es: 'Sombras', en: 'Shadows' },
  reset: { es: 'Restablecer', en: 'Reset' },
  failed: { es: 'No se pudieron guardar los ajustes', en: 'The edits could not be saved' },
};

const BANDS = [
  ['red', 'Rojo', 'Red'], ['orange', 'Naranja', 'Orange'], ['yellow', 'Amarillo', 'Yellow'],
  ['green', 'Verde', 'Green'], ['aqua', 'Aguamarina', 'Aqua'], ['blue', 'Azul', 'Blue'],
  ['purple', 'Púrpura', 'Purple'], ['magenta', 'Magenta', 'Magenta'],
];
const MASK_ADJ = ['exposure', 'brightness', 'contrast', 'saturation', 'temp', 'clarity', 'highlights', 'shadows'];
const MAX_MASKS = 20;
const MAX_DABS = 500;

export function parseEdits(text) {
  if (typeof text !== 'string' || !text) return {};
  try {
    const v = JSON.parse(text);
    if (!v || typeof v !== 'object' || Array.isArray(v)) return {};
    const out = {};
    for (const [k, n] of Object.entries(v)) if (typeof n === 'number' && Number.isFinite(n)) out[k] = n;
    return out;
  } catch { return {}; }
}

// Merges `changes` into `edits`; null removes a key.
export function mergeEdits(edits, changes) {
  const out = { ...edits };
  for (const [k, v] of Object.entries(changes)) {
    if (v === null || v === undefined || !Number.isFinite(v)) delete out[k];
    else out[k] = v;
  }
  return out;
}

// The keys of mask i, for removal and renumbering.
function maskKeys(edits, i) {
  const prefix = `mask${i}`;
  return Object.keys(edits).filter((k) => k.startsWith(prefix) && !/^\d/.test(k.slice(prefix.length)));
}

export function removeMask(edits, i) {
  const count = Math.trunc(edits.maskCount || 0);
  const out = { ...edits };
  for (let j = i; j < count; j++) {
    for (const k of maskKeys(out, j)) delete out[k];
    if (j + 1 < count) {
      for (const k of maskKeys(edits, j + 1)) out[`mask${j}${k.slice(`mask${j + 1}`.length)}`] = edits[k];
    }
  }
  if (count - 1 > 0) out.maskCount = count - 1; else delete out.maskCount;
  return out;
}

function el(tag, attrs = {}, ...children) {
  const e = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) {
    if (k === 'class') e.className = v;
    else if (k.startsWith('on')) e.addEventListener(k.slice(2), v);
    else e.setAttribute(k, String(v));
  }
  for (const c of children) e.append(c instanceof Node ? c : document.createTextNode(String(c)));
  return e;
}

// The mounted panel's redraw, for the host's update().
let redraw = null;

export default {
  id: 'tone',
  title: { es: 'Tono y color', en: 'Tone and colour' },
  view: 'develop',
  update() { if (redraw) redraw(); },
  mount(root, ctx) {
    const tr = (key) => (T[key] ? T[key][ctx.lang()] || T[key].en : key);
    let edits = {};
    let photoId = null;
    let shown = null;  // the photo and edits the controls were built for
    let activeMask = -1;
    let linearStep = 0;
    let saving = Promise.resolve();
    const status = el('div', { class: 'tone-status panel-reply', role: 'status' });

    const load = () => {
      const cur = ctx.current();
      photoId = cur && typeof cur.id === 'string' ? cur.id : null;
      edits = cur ? parseEdits(cur.edits) : {};
    };

    // `change` is an object of keys (null removes one) or a function of the
    // edits. It applies to the edits as stored once the develop view has
    // written its own, so neither side's change is lost.
    const save = (change) => {
      if (!photoId) return Promise.resolve();
      const id = photoId;
      saving = saving.then(async () => {
        const photo = await latest(ctx, 'tone');
        if (!photo || photo.id !== id) return;
        const base = parseEdits(photo.edits);
        edits = typeof change === 'function' ? change(base) : mergeEdits(base, change);
        await storeEdits(ctx, id, edits);
        status.textContent = '';
      }).catch((e) => { status.textContent = `${tr('failed')}: ${errorText(e)}`; });
      return saving;
    };

    const slider = (label, key, min, max, step, neutral, onInput) => sliderRow({
      label, key, min, max, step, neutral, digits: step >= 0.01 ? 2 : 3,
      value: key in edits ? edits[key] : neutral,
      onChange: (v) => { if (onInput) onInput(v); else save({ [key]: v === neutral ? null : v }); },
    }).el;

    let opened = new Set();
    const section = (name, ...rows) => {
      const d = el('details', { class: 'tone-section', 'data-section': name }, el('summary', {}, tr(name)), ...rows);
      d.open = opened.has(name);
      return d;
    };

    const curveEditor = (prefix, label) => {
      const rows = [];
      for (let i = 0; i < 5; i++) {
        rows.push(slider(`${label} ${i + 1} x`, `${prefix}${i}x`, 0, 1, 0.01, i * 0.25));
        rows.push(slider(`${label} ${i + 1} y`, `${prefix}${i}y`, 0, 1, 0.01, i * 0.25));
      }
      const reset = el('button', { type: 'button', onclick: () => {
        const ch = {};
        for (let i = 0; i < 5; i++) { ch[`${prefix}${i}x`] = null; ch[`${prefix}${i}y`] = null; }
        save(ch).then(render);
      } }, tr('reset'));
      return el('fieldset', { class: 'tone-curve', 'data-curve': prefix }, el('legend', {}, label), ...rows, buttonRow(reset));
    };

    const maskEditor = (i) => {
      const k = (f) => `mask${i}${f}`;
      const type = Math.trunc(edits[k('type')] || 0);
      const typeSel = el('select', { 'data-key': k('type'), onchange: (e) => save({ [k('type')]: Number(e.target.value) || null }).then(render) },
        el('option', { value: 0 }, tr('radial')), el('option', { value: 1 }, tr('linear')), el('option', { value: 2 }, tr('brush')));
      typeSel.value = String(type === 1 || type === 2 ? type : 0);
      const inv = el('input', { type: 'checkbox', 'data-key': k('invert') });
      inv.checked = (edits[k('invert')] || 0) > 0;
      inv.addEventListener('change', () => save({ [k('invert')]: inv.checked ? 1 : null }));
      const rows = [fieldRow(tr('type'), typeSel), fieldRow(tr('invert'), inv)];
      if (type !== 1 && type !== 2) {
        rows.push(slider(tr('rx'), k('rx'), 0.02, 1, 0.01, 0.3), slider(tr('ry'), k('ry'), 0.02, 1, 0.01, 0.3),
          slider(tr('feather'), k('feather'), 0, 0.95, 0.01, 0.5));
      }
      if (type === 2) rows.push(slider(tr('brushSize'), `__brush${i}`, 0.005, 0.2, 0.005, brushR, (v) => { brushR = v; }));
      for (const a of MASK_ADJ) rows.push(slider(tr(a), k(a), -2, 2, 0.01, 0));
      rows.push(buttonRow(el('button', { type: 'button', onclick: () => { activeMask = -1; save((e) => removeMask(e, i)).then(render); } }, tr('remove'))));
      return el('fieldset', { class: 'tone-mask', 'data-mask': i },
        el('legend', {}, el('button', { type: 'button', onclick: () => { activeMask = i; linearStep = 0; render(); } }, `${tr('masks')} ${i + 1}${i === activeMask ? ' ●' : ''}`)),
        ...rows);
    };
    let brushR = 0.03;

    // Clicks and drags on the develop picture place the active mask.
    const pictureFraction = (ev) => {
      const img = ev.target && ev.target.closest && ev.target.closest('#devBox img');
      if (!img) return null;
      const r = img.getBoundingClientRect();
      if (r.width <= 0 || r.height <= 0) return null;
      return { x: (ev.clientX - r.left) / r.width, y: (ev.clientY - r.top) / r.height };
    };
    let dragging = false;
    let pendingDabs = [];
    const addDab = (p) => {
      const i = activeMask;
      const n = Math.trunc(edits[`mask${i}strokeCount`] || 0) + pendingDabs.length;
      if (n >= MAX_DABS) return;
      pendingDabs.push(p);
    };
    const flushDabs = () => {
      if (!pendingDabs.length || activeMask < 0) return;
      const i = activeMask, ch = {};
      let n = Math.trunc(edits[`mask${i}strokeCount`] || 0);
      for (const p of pendingDabs) {
        ch[`mask${i}s${n}x`] = p.x; ch[`mask${i}s${n}y`] = p.y; ch[`mask${i}s${n}r`] = brushR; n++;
      }
      ch[`mask${i}strokeCount`] = n;
      pendingDabs = [];
      save(ch);
    };
    const onDown = (ev) => {
      if (activeMask < 0) return;
      const p = pictureFraction(ev);
      if (!p) return;
      const i = activeMask, type = Math.trunc(edits[`mask${i}type`] || 0);
      if (type === 2) { dragging = true; addDab(p); ev.preventDefault(); return; }
      if (type === 1) {
        save(linearStep === 0 ? { [`mask${i}x0`]: p.x, [`mask${i}y0`]: p.y } : { [`mask${i}x1`]: p.x, [`mask${i}y1`]: p.y });
        linearStep = 1 - linearStep;
        return;
      }
      save({ [`mask${i}cx`]: p.x, [`mask${i}cy`]: p.y });
    };
    const onMove = (ev) => { if (dragging) { const p = pictureFraction(ev); if (p) addDab(p); } };
    const onUp = () => { if (dragging) { dragging = false; flushDabs(); } };
    ctx.listen(document, 'pointerdown', onDown);
    ctx.listen(document, 'pointermove', onMove);
    ctx.listen(document, 'pointerup', onUp);

    // Built again only when the photo or its edits changed; the sections
    // open before stay open.
    const render = (force = true) => {
      load();
      const key = JSON.stringify([photoId, edits, activeMask]);
      if (!force && key === shown) return;
      shown = key;
      const open = new Set([...root.querySelectorAll('details[open]')].map((d) => d.dataset.section));
      opened = open;
      root.replaceChildren();
      if (!photoId) return;
      const hsl = [];
      for (const [band, es, en] of BANDS) {
        const name = ctx.lang() === 'es' ? es : en;
        hsl.push(el('div', { class: 'tone-band' }, rowHeading(name),
          slider(tr('hue'), `hsl_${band}_h`, -1, 1, 0.01, 0),
          slider(tr('sat'), `hsl_${band}_s`, -1, 1, 0.01, 0),
          slider(tr('lum'), `hsl_${band}_l`, -1, 1, 0.01, 0)));
      }
      const tonoV = el('input', { type: 'checkbox', 'data-key': 'tonoV' });
      tonoV.checked = (edits.tonoV || 0) >= 2;
      tonoV.addEventListener('change', () => save({ tonoV: tonoV.checked ? 2 : null }));
      const count = Math.min(Math.trunc(edits.maskCount || 0), MAX_MASKS);
      const masks = [];
      for (let i = 0; i < count; i++) masks.push(maskEditor(i));
      const add = el('button', { type: 'button', onclick: () => {
        if (count >= MAX_MASKS) return;
        activeMask = count;
        save({ maskCount: count + 1, [`mask${count}exposure`]: 0.5 }).then(render);
      } }, tr('add'));
      root.append(
        section('curves', curveEditor('cm', tr('master')), curveEditor('cr', tr('red')),
          curveEditor('cg', tr('green')), curveEditor('cb', tr('blue'))),
        section('hsl', ...hsl),
        section('tone', slider(tr('altas'), 'altas', -2, 2, 0.01, 0),
          fieldRow(tr('tonoV'), tonoV), slider(tr('blacks'), 'blacks', -2, 2, 0.01, 0)),
        section('piel', slider(tr('piel'), 'piel', 0, 1.5, 0.01, 0)),
        section('masks', el('p', { class: 'tone-hint' }, tr('hint')), ...masks, buttonRow(add)),
        status);
    };
    redraw = () => render(false);
    render();
  },
};
