// Tone panel of the develop view: highlight recovery, tone mode and blacks,
// and skin tones. (Curves and HSL are the curves panel's, local masks the
// masks panel's, both worked on the picture.) Every change merges into the
// current photo's edits, stores them with updatePhotoMeta and reloads the
// catalog, which the develop view renders (and keeps as one step it can undo).
import { latest, storeEdits, errorText } from './photoEdits.js';
import { sliderRow, fieldRow } from '../ui/row.js';

const T = {
  tone: { es: 'Luces y negros', en: 'Highlights and blacks' },
  altas: { es: 'Recuperar altas luces', en: 'Highlight recovery' },
  tonoV: { es: 'Modo de tono 2', en: 'Tone mode 2' },
  blacks: { es: 'Negros', en: 'Blacks' },
  piel: { es: 'Tonos de piel', en: 'Skin tones' },
  failed: { es: 'No se pudieron guardar los ajustes', en: 'The edits could not be saved' },
};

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

    // Built again only when the photo or its edits changed; the sections
    // open before stay open.
    const render = (force = true) => {
      load();
      const key = JSON.stringify([photoId, edits]);
      if (!force && key === shown) return;
      shown = key;
      const open = new Set([...root.querySelectorAll('details[open]')].map((d) => d.dataset.section));
      opened = open;
      root.replaceChildren();
      if (!photoId) return;
      const tonoV = el('input', { type: 'checkbox', 'data-key': 'tonoV' });
      tonoV.checked = (edits.tonoV || 0) >= 2;
      tonoV.addEventListener('change', () => save({ tonoV: tonoV.checked ? 2 : null }));
      root.append(
        section('tone', slider(tr('altas'), 'altas', -2, 2, 0.01, 0),
          fieldRow(tr('tonoV'), tonoV), slider(tr('blacks'), 'blacks', -2, 2, 0.01, 0)),
        section('piel', slider(tr('piel'), 'piel', 0, 1.5, 0.01, 0)),
        status);
    };
    redraw = () => render(false);
    render();
  },
};
