// Layouts panel: the before/after curtain of the current photo, the double
// exposure of two selected photos (live preview, one request in flight) and
// the contact sheet of the selection (preview and save) and the strip sheet
// with its grease-pencil marks. Each part says its replies on its own line,
// under the buttons that asked. Answers the menu items "Hoja de contactos"
// (abrirHojaContactos) and "Doble exposición…" (doubleExposeSelected). Data
// is shown as text only.
import { LatestLane } from '../latest.js';
import { notSavedText } from '../hostWords.js';
import { sliderRow, fieldRow, buttonRow, statusLine } from '../ui/row.js';

const T = {
  es: {
    curtain: 'Antes/después', pos: 'Posición', beforeText: 'ANTES', afterText: 'DESPUÉS', before: 'Texto izquierdo', after: 'Texto derecho',
    save: 'Guardar…', double: 'Doble exposición', mode: 'Modo', mezcla: 'Mezcla', escalaA: 'Escala A',
    escalaB: 'Escala B', posX: 'Desplazamiento X', posY: 'Desplazamiento Y', addPhoto: 'Añadir al catálogo',
    sheet: 'Hoja de contactos', titulo: 'Título', subtitulo: 'Subtítulo', columnas: 'Columnas', anchoPx: 'Ancho (px)',
    papelOscuro: 'Papel oscuro', numeros: 'Números', nombres: 'Nombres', marco: 'Marco', preview: 'Vista previa',
    composing: 'Componiendo la hoja de contactos…',
    noneSelected: 'No hay ninguna foto elegida.', needTwo: 'Elige dos fotos.', saved: (p) => `Guardado: ${p}`,
    added: 'Doble exposición añadida al catálogo.', cancelled: 'Cancelado.', failed: (e) => `No se pudo: ${e}`,
    errors: { compose_failed: 'no se pudo componer la hoja', save_failed: 'no se pudo guardar el archivo',
      preview_failed: 'no se pudo mostrar la vista previa', sin_fotos: 'no hay ninguna foto elegida',
      ocupada: 'ya se está haciendo una hoja de tiras', foto: 'la foto no está en el catálogo',
      render: 'no se pudo revelar la foto', jpeg: 'no se pudo crear el JPEG', escribir: 'no se pudo escribir el archivo' },
    strips: 'Hoja de tiras', borde: 'Texto del borde', twincheck: 'Número de laboratorio', nota: 'Nota',
    porTira: 'Fotos por tira', papelClaro: 'Papel claro', conPelicula: 'Película',
    girarVerticales: 'Girar verticales', espacioFilas: 'Entre tiras',
    progress: (i, n) => `Foto ${i} de ${n}`,
    marks: 'Marcas de lápiz graso', marksOf: (name) => `Marcas de ${name}`, noPhoto: 'Ninguna foto elegida.',
    marked: (n) => `${n} foto(s) marcada(s)`,
    kinds: { ring: 'Círculo', cross: 'Cruz', brackets: 'Esquinas', scribble: 'Rayado', dot: 'Punto' },
    colours: { v: 'Granate', b: 'Blanco', a: 'Ámbar' },
    modes: { pantalla: 'Trama', multiplicar: 'Multiplicar', aclarar: 'Aclarar', superponer: 'Superponer' },
  },
  en: {
    curtain: 'Before/after', pos: 'Position', beforeText: 'BEFORE', afterText: 'AFTER', before: 'Left label', after: 'Right label', save: 'Save…',
    double: 'Double exposure', mode: 'Mode', mezcla: 'Blend', escalaA: 'Scale A', escalaB: 'Scale B',
    posX: 'Offset X', posY: 'Offset Y', addPhoto: 'Add to catalog', sheet: 'Contact sheet', titulo: 'Title',
    subtitulo: 'Subtitle', columnas: 'Columns', anchoPx: 'Width (px)', papelOscuro: 'Dark paper', numeros: 'Numbers',
    nombres: 'Names', marco: 'Frame', preview: 'Preview', composing: 'Composing the contact sheet…',
    noneSelected: 'No photo is selected.',
    needTwo: 'Choose two photos.', saved: (p) => `Saved: ${p}`, added: 'Double exposure added to the catalog.',
    cancelled: 'Cancelled.', failed: (e) => `Could not: ${e}`,
    errors: { compose_failed: 'the sheet could not be composed', save_failed: 'the file could not be saved',
      preview_failed: 'the preview could not be shown', sin_fotos: 'no photo is selected',
      ocupada: 'a strip sheet is already being made', foto: 'the photo is not in the catalog',
      render: 'the photo could not be developed', jpeg: 'the JPEG could not be made', escribir: 'the file could not be written' },
    strips: 'Strip sheet', borde: 'Edge text', twincheck: 'Lab number', nota: 'Note', porTira: 'Frames per strip',
    papelClaro: 'Light paper', conPelicula: 'Film',
    girarVerticales: 'Turn portraits', espacioFilas: 'Strip gap',
    progress: (i, n) => `Photo ${i} of ${n}`,
    marks: 'Grease-pencil marks', marksOf: (name) => `Marks on ${name}`, noPhoto: 'No photo chosen.',
    marked: (n) => `${n} photo(s) marked`,
    kinds: { ring: 'Ring', cross: 'Cross', brackets: 'Brackets', scribble: 'Scribble', dot: 'Dot' },
    colours: { v: 'Wine', b: 'White', a: 'Amber' },
    modes: { pantalla: 'Screen', multiplicar: 'Multiply', aclarar: 'Lighten', superponer: 'Overlay' },
  },
};

function el(tag, text, attrs = {}) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

// What the photographer typed, ticked or chose in the panel (by the
// control's class), kept until the page reloads: a panel mounted again (a
// new language) shows it.
const typed = new Map();
// The strip sheet's choices (not its marks, kept on their own) are also kept
// between starts, the strip gap with the rest.
const CHOICES_KEY = 'orvStripChoices';
const isStripChoice = (cls) => cls.startsWith('strips-') && !cls.startsWith('strips-mark');
try {
  const kept = JSON.parse(localStorage.getItem(CHOICES_KEY) || '{}');
  if (kept && typeof kept === 'object' && !Array.isArray(kept)) {
    for (const [cls, v] of Object.entries(kept)) {
      if (isStripChoice(cls) && (typeof v === 'string' || typeof v === 'boolean')) typed.set(cls, v);
    }
  }
} catch (e) { /* no storage, or unreadable: the defaults */ }
function saveChoices() {
  const out = {};
  for (const [cls, v] of typed) if (isStripChoice(cls)) out[cls] = v;
  try { localStorage.setItem(CHOICES_KEY, JSON.stringify(out)); } catch (e) { /* kept for this run */ }
}

// The grease-pencil marks (photo id -> {flag, c, t, p, ko, kx, kc, kt, kp}),
// kept in the page's storage until the photographer clears them, so a
// relaunch finds them on their photos. What comes back is checked: only the
// members the sheet reads, with values the controls can show.
const MARKS_KEY = 'orvStripMarks';
const PENCILS = ['v', 'b', 'a'];
function markEntry(kept) {
  if (!kept || typeof kept !== 'object' || Array.isArray(kept)) return null;
  const entry = {};
  if (kept.flag === 'pick' || kept.flag === 'reject') entry.flag = kept.flag;
  for (const k of ['c', 't', 'p']) if (kept[k] === 1) entry[k] = 1;
  if (!Object.keys(entry).length) return null;
  for (const k of ['ko', 'kx', 'kc', 'kt', 'kp']) if (PENCILS.includes(kept[k])) entry[k] = kept[k];
  return entry;
}
function recallMarks() {
  const found = new Map();
  let kept = {};
  try { kept = JSON.parse(localStorage.getItem(MARKS_KEY) || '{}') || {}; } catch (e) { kept = {}; }
  if (typeof kept !== 'object' || Array.isArray(kept)) return found;
  for (const [id, value] of Object.entries(kept)) {
    const entry = markEntry(value);
    if (entry) found.set(id, entry);
  }
  return found;
}
const marks = recallMarks();
function keepMarks() {
  try { localStorage.setItem(MARKS_KEY, JSON.stringify(Object.fromEntries(marks))); } catch (e) { /* kept for this run */ }
}

function keepTyped(root, skip) {
  const mine = '[class^="sheets-"], [class^="strips-"]';
  for (const c of root.querySelectorAll(`input:is(${mine}), select:is(${mine})`)) {
    if (skip.contains(c)) continue;
    const cls = c.classList[0];
    if (typed.has(cls)) {
      if (c.type === 'checkbox') c.checked = typed.get(cls);
      else if (c.type !== 'range') c.value = typed.get(cls);
    }
    const note = () => {
      typed.set(cls, c.type === 'checkbox' ? c.checked : c.value);
      if (isStripChoice(cls)) saveChoices();
    };
    c.addEventListener('input', note);
    c.addEventListener('change', note);
  }
}

// A labelled input; `cls` names it for the page's tests.
function field(parent, label, cls, attrs) {
  const input = el('input', null, { class: cls, ...attrs });
  if (attrs.type === 'range') {
    const start = typed.has(cls) ? Number(typed.get(cls)) : Number(attrs.value || 0);
    const row = sliderRow({ label, min: Number(attrs.min), max: Number(attrs.max), step: 1, neutral: Number(attrs.value || 0),
      value: start });
    row.input.className = cls;
    parent.appendChild(row.el);
    return row.input;
  }
  const row = fieldRow(label, input);
  row.classList.add('sheets-field');
  parent.appendChild(row);
  return input;
}

function targets(ctx) {
  const sel = ctx.selection() || [];
  if (sel.length) return sel;
  const cur = ctx.current();
  return cur && cur.id ? [cur.id] : [];
}

// Shows the marks of the photo the panel now works on (set by mount).
let updateMarks = () => {};

export default {
  id: 'sheets',
  title: { es: 'Composiciones', en: 'Layouts' },
  view: 'library',
  update() { updateMarks(); },
  mount(el0, ctx) {
    const t = () => T[ctx.lang()] || T.es;
    const L = t();
    // Each part's reply line, right under its buttons.
    const line = (cls) => {
      const status = statusLine(cls);
      const say = (text) => { status.textContent = text; };
      const fail = (e) => say(t().failed(said(e && e.message ? e.message : String(e))));
      // Saying that no photo is selected holds only until one is.
      ctx.subscribe(() => { if (status.textContent === t().noneSelected && targets(ctx).length) say(''); });
      return { status, say, fail };
    };
    const said = (e) => t().errors[e] || e;
    const num = (input) => Number(input.value);

    // Before/after curtain.
    const curtain = el('fieldset', null, { class: 'sheets-curtain' });
    curtain.appendChild(el('legend', L.curtain));
    const pos = field(curtain, L.pos, 'sheets-pos', { type: 'range', min: '5', max: '95', value: '50' });
    const before = field(curtain, L.before, 'sheets-before', { type: 'text', value: L.beforeText });
    const after = field(curtain, L.after, 'sheets-after', { type: 'text', value: L.afterText });
    const curtainSave = el('button', L.save, { type: 'button', class: 'sheets-curtain-save' });
    const curtainSays = line('sheets-curtain-status');
    curtain.append(buttonRow(curtainSave), curtainSays.status);
    curtainSave.addEventListener('click', async () => {
      const { say, fail } = curtainSays;
      const ids = targets(ctx);
      if (!ids.length) return say(t().noneSelected);
      try {
        const r = await ctx.action('exportCurtain', { photoId: ids[0], pos: num(pos), before: before.value, after: after.value });
        say(r && r.ok ? t().saved(r.path) : t().cancelled);
      } catch (e) { fail(e); }
    });

    // Double exposure of the first two selected photos.
    const dbl = el('fieldset', null, { class: 'sheets-double' });
    dbl.appendChild(el('legend', L.double));
    const mode = el('select', null, { class: 'sheets-mode' });
    for (const [value, label] of Object.entries(L.modes)) mode.appendChild(el('option', label, { value }));
    dbl.appendChild(fieldRow(L.mode, mode));
    const de = {
      deMezcla: field(dbl, L.mezcla, 'sheets-mezcla', { type: 'range', min: '0', max: '100', value: '100' }),
      deEscalaA: field(dbl, L.escalaA, 'sheets-escalaA', { type: 'range', min: '10', max: '300', value: '100' }),
      deEscalaB: field(dbl, L.escalaB, 'sheets-escalaB', { type: 'range', min: '10', max: '300', value: '100' }),
      dePosX: field(dbl, L.posX, 'sheets-posX', { type: 'range', min: '-100', max: '100', value: '0' }),
      dePosY: field(dbl, L.posY, 'sheets-posY', { type: 'range', min: '-100', max: '100', value: '0' }),
    };
    const dblPreview = el('img', null, { class: 'sheets-double-preview', alt: '' });
    const dblSave = el('button', L.addPhoto, { type: 'button', class: 'sheets-double-save' });
    const dblSays = line('sheets-double-status');
    dbl.append(dblPreview, buttonRow(dblSave), dblSays.status);
    let pair = [];
    const doubleParams = (previewOnly) => {
      const p = { idA: pair[0], idB: pair[1], deModo: mode.value, previewOnly };
      for (const [k, input] of Object.entries(de)) p[k] = num(input);
      return p;
    };
    const lane = new LatestLane({
      run: (p) => ctx.action('doubleExpose', p),
      show: (r) => { if (r && r.preview) dblPreview.src = r.preview; },
      fail: dblSays.fail,
    });
    const previewDouble = () => {
      if (pair.length < 2) return dblSays.say(t().needTwo);
      lane.request(doubleParams(true));
    };
    for (const input of [mode, ...Object.values(de)]) input.addEventListener('input', previewDouble);
    dblSave.addEventListener('click', async () => {
      const { say, fail } = dblSays;
      if (pair.length < 2) return say(t().needTwo);
      try {
        const r = await ctx.action('doubleExpose', doubleParams(false));
        await ctx.refresh();
        const unwritten = notSavedText(r);
        say(unwritten ? `${t().added} ${unwritten}` : t().added);
      } catch (e) { fail(e); }
    });

    // Contact sheet of the selection.
    const sheet = el('fieldset', null, { class: 'sheets-contact' });
    sheet.appendChild(el('legend', L.sheet));
    const h = {
      titulo: field(sheet, L.titulo, 'sheets-titulo', { type: 'text' }),
      subtitulo: field(sheet, L.subtitulo, 'sheets-subtitulo', { type: 'text' }),
      columnas: field(sheet, L.columnas, 'sheets-columnas', { type: 'number', min: '1', max: '12', value: '6' }),
      anchoPx: field(sheet, L.anchoPx, 'sheets-anchoPx', { type: 'number', min: '600', max: '12000', value: '4000' }),
      marco: field(sheet, L.marco, 'sheets-marco', { type: 'number', min: '0', max: '20', value: '5' }),
      papelOscuro: field(sheet, L.papelOscuro, 'sheets-papelOscuro', { type: 'checkbox' }),
      numeros: field(sheet, L.numeros, 'sheets-numeros', { type: 'checkbox' }),
      nombres: field(sheet, L.nombres, 'sheets-nombres', { type: 'checkbox' }),
    };
    h.numeros.checked = true;
    const sheetPreviewBtn = el('button', L.preview, { type: 'button', class: 'sheets-contact-preview' });
    const sheetSave = el('button', L.save, { type: 'button', class: 'sheets-contact-save' });
    const sheetPreview = el('img', null, { class: 'sheets-contact-img', alt: '' });
    // Composing takes seconds and says nothing on its way: a busy bar beside
    // the buttons, which wait, until the answer.
    const sheetBusy = el('progress', null, { class: 'sheets-contact-busy' });
    sheetBusy.hidden = true;
    const sheetSays = line('sheets-contact-status');
    sheet.append(buttonRow(sheetPreviewBtn, sheetSave, sheetBusy), sheetSays.status, sheetPreview);
    const sheetParams = (previewOnly) => ({
      photoIds: targets(ctx), titulo: h.titulo.value, subtitulo: h.subtitulo.value,
      columnas: num(h.columnas), anchoPx: num(h.anchoPx), marco: num(h.marco),
      papelOscuro: h.papelOscuro.checked, numeros: h.numeros.checked, nombres: h.nombres.checked, previewOnly,
    });
    let composing = false;
    const compose = async (previewOnly, shown) => {
      const { say, fail } = sheetSays;
      if (composing) return;
      if (!targets(ctx).length) return say(t().noneSelected);
      composing = true;
      sheetBusy.hidden = false;
      sheetPreviewBtn.disabled = sheetSave.disabled = true;
      say(t().composing);
      try {
        say(shown(await ctx.action('hojaContactos', sheetParams(previewOnly))));
      } catch (e) { fail(e); } finally {
        composing = false;
        sheetBusy.hidden = true;
        sheetPreviewBtn.disabled = sheetSave.disabled = false;
      }
    };
    const previewSheet = () => compose(true, (r) => {
      if (r && r.preview) sheetPreview.src = r.preview;
      return r && r.error ? t().failed(said(r.error)) : '';
    });
    sheetPreviewBtn.addEventListener('click', previewSheet);
    sheetSave.addEventListener('click', () => compose(false, (r) => {
      if (r && r.saved) return `${t().saved(r.saved)} (${r.w} × ${r.h})`;
      return r && r.error ? t().failed(said(r.error)) : t().cancelled;
    }));

    // Strip sheet of the selection: a proof of the roll, saved where the
    // panel answers, with the frames counted as they are drawn.
    const strips = el('fieldset', null, { class: 'sheets-strips' });
    strips.appendChild(el('legend', L.strips));
    const st = {
      titulo: field(strips, L.titulo, 'strips-titulo', { type: 'text' }),
      subtitulo: field(strips, L.subtitulo, 'strips-subtitulo', { type: 'text' }),
      borde: field(strips, L.borde, 'strips-borde', { type: 'text' }),
      twincheck: field(strips, L.twincheck, 'strips-twincheck', { type: 'text' }),
      nota: field(strips, L.nota, 'strips-nota', { type: 'text' }),
      porTira: field(strips, L.porTira, 'strips-porTira', { type: 'number', min: '2', max: '10', value: '6' }),
      anchoPx: field(strips, L.anchoPx, 'strips-anchoPx', { type: 'number', min: '600', max: '14000', value: '4200' }),
      papelClaro: field(strips, L.papelClaro, 'strips-papelClaro', { type: 'checkbox' }),
      conPelicula: field(strips, L.conPelicula, 'strips-conPelicula', { type: 'checkbox' }),
      girarVerticales: field(strips, L.girarVerticales, 'strips-girarVerticales', { type: 'checkbox' }),
      espacioFilas: field(strips, L.espacioFilas, 'strips-espacioFilas', { type: 'range', min: '0', max: '60', value: '20' }),
    };
    st.conPelicula.checked = true;
    st.girarVerticales.checked = true;

    // Grease-pencil marks, kept per photo until cleared: the controls show
    // and edit those of the photo the panel works on.
    const KINDS = [
      { key: 'ring', flag: 'pick', colourKey: 'ko' },
      { key: 'cross', flag: 'reject', colourKey: 'kx' },
      { key: 'brackets', on: 'c', colourKey: 'kc' },
      { key: 'scribble', on: 't', colourKey: 'kt' },
      { key: 'dot', on: 'p', colourKey: 'kp' },
    ];
    const marksBox = el('fieldset', null, { class: 'strips-marks' });
    marksBox.appendChild(el('legend', L.marks));
    const marksPhoto = el('p', '', { class: 'strips-marks-photo' });
    const marksCount = el('p', '', { class: 'strips-marks-count' });
    marksBox.appendChild(marksPhoto);
    const controls = {};
    for (const kind of KINDS) {
      const box = el('input', null, { type: 'checkbox', class: `strips-mark-${kind.key}` });
      const colour = el('select', null, { class: `strips-mark-${kind.key}-colour`, 'aria-label': L.kinds[kind.key] });
      for (const code of ['v', 'b', 'a']) colour.appendChild(el('option', L.colours[code], { value: code }));
      const pair = el('span', null, { class: 'strips-mark' });
      pair.append(box, colour);
      const row = fieldRow(L.kinds[kind.key], pair);
      row.classList.add('sheets-field');
      marksBox.appendChild(row);
      controls[kind.key] = { box, colour };
    }
    marksBox.appendChild(marksCount);
    let marksId = null;
    const showMarks = () => {
      const photo = ctx.current();
      marksId = photo && photo.id ? photo.id : null;
      marksPhoto.textContent = marksId ? t().marksOf(photo.filename || marksId) : t().noPhoto;
      const entry = (marksId && marks.get(marksId)) || {};
      for (const kind of KINDS) {
        const c = controls[kind.key];
        c.box.checked = kind.flag ? entry.flag === kind.flag : entry[kind.on] === 1;
        c.colour.value = entry[kind.colourKey] || 'v';
        c.box.disabled = c.colour.disabled = !marksId;
      }
      marksCount.textContent = t().marked(marks.size);
    };
    const storeMarks = (changed) => {
      if (!marksId) return;
      // A ring and a cross exclude each other: one flag per photo.
      if (changed === 'ring' && controls.ring.box.checked) controls.cross.box.checked = false;
      if (changed === 'cross' && controls.cross.box.checked) controls.ring.box.checked = false;
      const entry = {};
      for (const kind of KINDS) {
        const c = controls[kind.key];
        if (!c.box.checked) continue;
        if (kind.flag) entry.flag = kind.flag;
        else entry[kind.on] = 1;
        entry[kind.colourKey] = c.colour.value;
      }
      if (Object.keys(entry).length) marks.set(marksId, entry);
      else marks.delete(marksId);
      keepMarks();
      marksCount.textContent = t().marked(marks.size);
    };
    for (const kind of KINDS) {
      controls[kind.key].box.addEventListener('change', () => storeMarks(kind.key));
      controls[kind.key].colour.addEventListener('change', () => storeMarks(kind.key));
    }
    updateMarks = showMarks;
    showMarks();

    const stripsSave = el('button', L.strips, { type: 'button', class: 'sheets-strips-save' });
    const stripsSays = line('sheets-strips-status');
    strips.append(marksBox, buttonRow(stripsSave), stripsSays.status);
    let stripsBusy = false;
    ctx.on('_orvProgress', (i, n) => {
      if (stripsBusy) stripsSays.say(t().progress(i, n));
    });
    stripsSave.addEventListener('click', async () => {
      const { say, fail } = stripsSays;
      const photoIds = targets(ctx);
      if (!photoIds.length) return say(t().noneSelected);
      stripsBusy = true;
      stripsSave.disabled = true;
      try {
        const marcas = {};
        for (const id of photoIds) if (marks.has(id)) marcas[id] = marks.get(id);
        const r = await ctx.action('hojaTiras', {
          photoIds, titulo: st.titulo.value, subtitulo: st.subtitulo.value, borde: st.borde.value,
          twincheck: st.twincheck.value, nota: st.nota.value, porTira: num(st.porTira), anchoPx: num(st.anchoPx),
          papelClaro: st.papelClaro.checked ? 1 : 0, conPelicula: st.conPelicula.checked ? 1 : 0,
          girarVerticales: st.girarVerticales.checked ? 1 : 0, espacioFilas: num(st.espacioFilas), marcas,
        });
        if (r && r.saved) say(`${t().saved(r.saved)} (${r.w} × ${r.h})`);
        else if (r && r.ocupada) say(t().failed(said('ocupada')));
        else if (r && r.error) say(t().failed(said(r.error)));
        else say(t().cancelled);
      } catch (e) { fail(e); } finally {
        stripsBusy = false;
        stripsSave.disabled = false;
      }
    });

    el0.append(curtain, dbl, sheet, strips);
    // The marks' own controls follow the photo, not what was last ticked.
    keepTyped(el0, marksBox);

    const reveal = (part) => {
      for (let p = el0; p; p = p.parentElement) {
        if (p.hidden) p.hidden = false;
        if (p.tagName === 'DETAILS') p.open = true;
      }
      el0.dispatchEvent(new CustomEvent('orv-panel-open', { bubbles: true, detail: { id: 'sheets' } }));
      if (part.scrollIntoView) part.scrollIntoView({ block: 'start' });
    };
    // The menu items of the host.
    window.abrirHojaContactos = () => {
      reveal(sheet);
      previewSheet();
    };
    window.doubleExposeSelected = () => {
      reveal(dbl);
      pair = (ctx.selection() || []).slice(0, 2);
      if (pair.length < 2) return dblSays.say(t().needTwo);
      lane.reset();
      previewDouble();
    };
  },
};
