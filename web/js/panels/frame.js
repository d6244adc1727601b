// Frame panel of the developing view: the automatic frame (with the border
// the scan shows), the automatic edge fix and the re-analysis of the current
// photo. Each answer is shown as text, then the photo's thumbnail is made
// again and the catalog reloaded so the page shows the new crop or edits.
import { fieldRow, buttonRow } from '../ui/row.js';
const TEXT = {
  border: { es: 'Borde', en: 'Border' },
  black: { es: 'negro', en: 'black' },
  none: { es: 'ninguno', en: 'none' },
  libre: { es: 'libre', en: 'free' },
  frame: { es: 'Encuadre auto', en: 'Auto frame' },
  edges: { es: 'Bordes auto', en: 'Auto edges' },
  reanalyse: { es: 'Re-analizar', en: 'Re-analyse' },
  noPhoto: { es: 'Ninguna foto seleccionada', en: 'No photo selected' },
  working: { es: 'Trabajando…', en: 'Working…' },
  found: { es: 'Encuadre: ', en: 'Frame: ' },
  notFound: { es: 'No se encontró encuadre', en: 'No frame found' },
  applied: { es: 'Bordes corregidos: ', en: 'Edges fixed: ' },
  notApplied: { es: 'Sin bordes claros', en: 'No bright edges' },
  redone: { es: 'Re-analizadas: ', en: 'Re-analysed: ' },
  loose: { es: ' · sin análisis fijo: ', en: ' · unfrozen: ' },
  failed: { es: ' · fallos: ', en: ' · failed: ' },
  error: { es: 'Error: ', en: 'Error: ' },
};

function t(ctx, key) {
  const e = TEXT[key];
  return ctx.lang() === 'en' ? e.en : e.es;
}

// The reply in words; data only ever goes in as text.
export function describe(ctx, name, reply) {
  if (!reply || typeof reply !== 'object') return t(ctx, 'error') + String(reply);
  if (typeof reply.error === 'string') return t(ctx, 'error') + reply.error;
  if (name === 'autoFrame') {
    return reply.detected ? t(ctx, 'found') + JSON.stringify(reply.crop) : t(ctx, 'notFound');
  }
  if (name === 'autoEdgeFix') {
    return reply.applied ? t(ctx, 'applied') + JSON.stringify(reply.sides) : t(ctx, 'notApplied');
  }
  const hechas = Array.isArray(reply.hechas) ? reply.hechas.length : 0;
  const sueltas = Array.isArray(reply.sueltas) ? reply.sueltas.length : 0;
  return t(ctx, 'redone') + hechas + t(ctx, 'loose') + sueltas + t(ctx, 'failed') + Number(reply.fallos || 0);
}

export default {
  id: 'frame',
  title: { es: 'Encuadre y bordes', en: 'Frame and edges' },
  view: 'develop',
  mount(el, ctx) {
    const row = buttonRow();
    const select = document.createElement('select');
    select.dataset.role = 'borderMode';
    for (const mode of ['black', 'none', 'libre']) {
      const opt = document.createElement('option');
      opt.value = mode;
      opt.textContent = t(ctx, mode);
      select.appendChild(opt);
    }

    const out = document.createElement('div');
    out.className = 'panel-reply';
    out.setAttribute('role', 'status');

    const buttons = [];
    const run = async (name, paramsOf) => {
      const photo = ctx.current();
      if (!photo || typeof photo.id !== 'string') {
        out.textContent = t(ctx, 'noPhoto');
        return;
      }
      buttons.forEach((b) => { b.disabled = true; });
      out.textContent = t(ctx, 'working');
      try {
        const reply = await ctx.action(name, paramsOf(photo));
        out.textContent = describe(ctx, name, reply);
        await ctx.action('refreshThumbnail', { photoId: photo.id }).catch(() => null);
        await ctx.refresh();
      } catch (e) {
        out.textContent = t(ctx, 'error') + String(e && e.message ? e.message : e);
      } finally {
        buttons.forEach((b) => { b.disabled = false; });
      }
    };

    const make = (key, name, paramsOf) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.action = name;
      b.textContent = t(ctx, key);
      b.addEventListener('click', () => run(name, paramsOf));
      buttons.push(b);
      row.appendChild(b);
    };
    make('frame', 'autoFrame', (p) => ({ photoId: p.id, borderMode: select.value }));
    make('edges', 'autoEdgeFix', (p) => ({ photoId: p.id }));
    make('reanalyse', 'volverAAnalizar', (p) => ({ photoIds: [p.id] }));

    el.append(fieldRow(t(ctx, 'border'), select), row, out);

    // What was said of the last photo is not said of the next.
    let shownId = ctx.current() && ctx.current().id;
    this.update = () => {
      const id = ctx.current() && ctx.current().id;
      if (id !== shownId) { shownId = id; out.textContent = ''; }
    };
  },
};
