// Frames panel of the developing view: colour borders, the mat and the film
// borders of the current photo (style, width, vertical mat width, rounded
// window, frame number, start of roll, light leak, product name, custom
// colour). Changes are merged into the photo's edits, stored as JSON text and
// the catalog reloaded; a framed preview of the photo is shown below.
// Data goes into the page as text only.
import { latest, storeEdits, renderFields, parseEdits, errorText } from './photoEdits.js';
import { fieldRow, buttonRow } from '../ui/row.js';
import { notSavedText } from '../hostWords.js';

const T = {
  es: {
    style: 'Estilo', width: 'Ancho %', widthV: 'Ancho vertical del paspartú %', round: 'Esquinas redondeadas',
    num: 'Número de fotograma', inicio: 'Principio del carrete', velado: 'Velado', nombre: 'Nombre del producto',
    custom: 'Color propio', apply: 'Aplicar', clear: 'Quitar marco', noPhoto: 'Ninguna foto seleccionada',
    working: 'Trabajando…', saved: 'Marco guardado', error: 'Error: ',
    leaks: ['Sin velado', 'Velado 1', 'Velado 2', 'Velado 3'],
    styles: ['Sin marco', 'Borde blanco', 'Borde negro', 'Borde granate', 'Paspartú', 'Medio formato',
      '35 mm', 'Gran formato', 'Instantánea', 'Color propio', 'Negativo color', 'Blanco y negro', 'Diapositiva'],
  },
  en: {
    style: 'Style', width: 'Width %', widthV: 'Vertical mat width %', round: 'Rounded corners',
    num: 'Frame number', inicio: 'Start of roll', velado: 'Light leak', nombre: 'Product name',
    custom: 'Custom colour', apply: 'Apply', clear: 'Remove frame', noPhoto: 'No photo selected',
    working: 'Working…', saved: 'Frame saved', error: 'Error: ',
    leaks: ['No leak', 'Leak 1', 'Leak 2', 'Leak 3'],
    styles: ['No frame', 'White border', 'Black border', 'Wine border', 'Mat', 'Medium format',
      '35 mm', 'Large format', 'Instant', 'Custom colour', 'Colour negative', 'Black and white', 'Slide'],
  },
};

// The film-stock styles, the only borders with edge print (frame number,
// start of roll, light leak, product name): the film formats draw the film's
// shape alone. Then the ones with rounded corners, and the ones a custom
// colour paints.
const STOCK_STYLES = new Set([10, 11, 12]);
const ROUNDED_STYLES = new Set([1, 2, 3, 4, 9]);
const COLOURED_STYLES = new Set([1, 2, 3, 9]);

const FRAME_KEYS = ['frameStyle', 'frameWidth', 'frameWidthV', 'frameRound', 'frameNum', 'frameInicio',
  'frameVelado', 'frameNombre', 'frameColR', 'frameColG', 'frameColB'];

// The photo's edits as an object; text that is not a JSON object counts as none.
export function editsOf(photo) {
  if (!photo || typeof photo.edits !== 'string' || !photo.edits) return {};
  try {
    const v = JSON.parse(photo.edits);
    return v && typeof v === 'object' && !Array.isArray(v) ? v : {};
  } catch (e) {
    return {};
  }
}

// The frame keys of the controls' values: only numbers, custom colour only
// when chosen. Keys not given are removed from the edits.
export function frameEdits(values) {
  const out = {};
  const style = Math.max(0, Math.min(12, Math.round(Number(values.style) || 0)));
  if (style < 1) return out;
  out.frameStyle = style;
  const num = (v, d) => (Number.isFinite(Number(v)) && String(v).trim() !== '' ? Number(v) : d);
  out.frameWidth = Math.max(0, Math.min(30, num(values.width, 3)));
  const wv = num(values.widthV, -1);
  if (wv > 0) out.frameWidthV = Math.min(30, wv);
  if (values.round) out.frameRound = 1;
  // Marks no border of this style prints are not stored with it.
  if (STOCK_STYLES.has(style)) {
    const n = Math.round(num(values.num, 0));
    if (n > 0) out.frameNum = n;
    if (values.inicio) out.frameInicio = 1;
    const leak = Math.max(0, Math.min(3, Math.round(num(values.velado, 0))));
    if (leak > 0) out.frameVelado = leak;
    if (values.nombre) out.frameNombre = 1;
  }
  const hex = typeof values.color === 'string' ? /^#([0-9a-f]{6})$/i.exec(values.color) : null;
  if (values.custom && hex) {
    const c = parseInt(hex[1], 16);
    out.frameColR = (c >> 16) & 255;
    out.frameColG = (c >> 8) & 255;
    out.frameColB = c & 255;
  }
  return out;
}

export function mergeFrame(edits, frame) {
  const merged = { ...edits };
  for (const k of FRAME_KEYS) delete merged[k];
  return { ...merged, ...frame };
}

function node(tag, text, attrs = {}) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

// The mounted panel's reload of its controls, for the host's update().
let reload = null;

export default {
  id: 'frames',
  title: { es: 'Marcos y película', en: 'Frames and film' },
  view: 'develop',
  update() { if (reload) reload(); },
  mount(el, ctx) {
    const t = () => T[ctx.lang()] || T.es;
    const rows = {};
    const field = (label, input) => {
      const row = fieldRow(label, input);
      rows[input.dataset.key] = row;
      el.appendChild(row);
      return input;
    };
    const style = field(t().style, node('select', null, { 'data-key': 'frameStyle' }));
    t().styles.forEach((name, i) => style.appendChild(node('option', `${i} · ${name}`, { value: String(i) })));
    const width = field(t().width, node('input', null, { type: 'number', min: '0', max: '30', step: '0.5', value: '3', 'data-key': 'frameWidth' }));
    const widthV = field(t().widthV, node('input', null, { type: 'number', min: '0', max: '30', step: '0.5', value: '0', 'data-key': 'frameWidthV' }));
    const round = field(t().round, node('input', null, { type: 'checkbox', 'data-key': 'frameRound' }));
    const num = field(t().num, node('input', null, { type: 'number', min: '0', step: '1', value: '0', 'data-key': 'frameNum' }));
    const inicio = field(t().inicio, node('input', null, { type: 'checkbox', 'data-key': 'frameInicio' }));
    const velado = field(t().velado, node('select', null, { 'data-key': 'frameVelado' }));
    t().leaks.forEach((name, i) => velado.appendChild(node('option', name, { value: String(i) })));
    const nombre = field(t().nombre, node('input', null, { type: 'checkbox', 'data-key': 'frameNombre' }));
    const custom = field(t().custom, node('input', null, { type: 'checkbox', 'data-key': 'frameCustom' }));
    const color = node('input', null, { type: 'color', value: '#ffffff', 'data-key': 'frameColor', 'aria-label': t().custom });
    custom.parentElement.appendChild(color);
    // Each option shows only with the styles that draw it.
    const showFor = () => {
      const s = Math.round(Number(style.value) || 0);
      const film = STOCK_STYLES.has(s);
      const visible = {
        frameWidth: s > 0, frameWidthV: s === 4, frameRound: ROUNDED_STYLES.has(s), frameNum: film, frameInicio: film,
        frameVelado: film, frameNombre: film, frameCustom: COLOURED_STYLES.has(s),
      };
      for (const [key, on] of Object.entries(visible)) rows[key].hidden = !on;
    };
    style.addEventListener('change', showFor);

    const apply = node('button', t().apply, { type: 'button', 'data-action': 'applyFrame' });
    const clear = node('button', t().clear, { type: 'button', 'data-action': 'clearFrame' });
    const status = node('div', '', { class: 'panel-reply', role: 'status' });
    const picture = node('img', null, { alt: '', 'data-role': 'framePreview', hidden: '' });
    el.append(buttonRow(apply, clear), status, picture);

    // The controls show the current photo's frame (again only when another
    // photo becomes current or its frame changed, not while being set).
    let loaded = null;
    let shownFor = null;  // the photo the status and the preview are of
    const load = () => {
      const photo = ctx.current();
      const e = editsOf(photo);
      const key = JSON.stringify([photo && photo.id, FRAME_KEYS.map((k) => e[k])]);
      if (key === loaded) return;
      // Another photo: what was said and shown of the last one goes.
      if (!loaded || JSON.parse(loaded)[0] !== (photo && photo.id)) {
        status.textContent = '';
        picture.removeAttribute('src');
        picture.hidden = true;
        shownFor = photo && photo.id;
      }
      loaded = key;
      style.value = String(Math.max(0, Math.min(12, Math.round(Number(e.frameStyle) || 0))));
      width.value = String(Number.isFinite(e.frameWidth) ? e.frameWidth : 3);
      widthV.value = String(Number(e.frameWidthV) > 0 ? e.frameWidthV : 0);
      round.checked = Number(e.frameRound) >= 0.5;
      num.value = String(Math.max(0, Math.round(Number(e.frameNum) || 0)));
      inicio.checked = Number(e.frameInicio) >= 0.5;
      velado.value = String(Math.max(0, Math.min(3, Math.round(Number(e.frameVelado) || 0))));
      nombre.checked = Number(e.frameNombre) >= 0.5;
      const has = ['frameColR', 'frameColG', 'frameColB'].every((k) => Number.isFinite(e[k]));
      custom.checked = has;
      if (has) {
        const hex = (v) => Math.max(0, Math.min(255, Math.round(v))).toString(16).padStart(2, '0');
        color.value = `#${hex(e.frameColR)}${hex(e.frameColG)}${hex(e.frameColB)}`;
      }
      showFor();
    };

    // The frame goes into the edits as stored once the develop view has
    // written its own, so no edit made there is lost.
    const save = async (frame) => {
      apply.disabled = clear.disabled = true;
      status.textContent = t().working;
      try {
        const photo = await latest(ctx, 'frames');
        if (!photo) {
          status.textContent = t().noPhoto;
          return;
        }
        const edits = mergeFrame(parseEdits(photo.edits), frame);
        const stored = await storeEdits(ctx, photo.id, edits);
        status.textContent = notSavedText(stored) || t().saved;
        const p = await ctx.action('fastPreview', { ...renderFields(photo), params: edits, draft: false,
          maxW: 1200, maxH: 1200 }).catch(() => null);
        const url = p && typeof p.preview === 'string' ? p.preview : '';
        // A reply for a photo no longer current is not shown.
        if ((url.startsWith('data:image/') || url.startsWith('file:')) && shownFor === photo.id) {
          picture.src = url;
          picture.hidden = false;
        }
      } catch (e) {
        status.textContent = t().error + errorText(e);
      } finally {
        apply.disabled = clear.disabled = false;
      }
    };

    apply.addEventListener('click', () => save(frameEdits({
      style: style.value, width: width.value, widthV: widthV.value, round: round.checked, num: num.value,
      inicio: inicio.checked, velado: velado.value, nombre: nombre.checked, custom: custom.checked, color: color.value,
    })));
    clear.addEventListener('click', () => save({}));
    reload = load;
    load();
  },
};
