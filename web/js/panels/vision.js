// Vision panel: what the automatic index found in the selected photo (its
// colour names and printed text), its similar photos nearest first ("Parecidas",
// each titled with its distance), and tag suggestions for its file ("Sugerir
// etiquetas": a click adds one to the photo's tags). While photos are being
// indexed in the background it shows "Indexando done / total"; when a batch
// ends the catalog is listed again so new tags and colours appear. Data is
// shown as text only.
import { photo, setSelection } from '../store.js';

import { buttonRow } from '../ui/row.js';
const T = {
  es: {
    similar: 'Parecidas', suggest: 'Sugerir etiquetas', colors: 'Colores', text: 'Texto',
    indexing: (d, t) => `Indexando ${d} / ${t}`, ready: 'Índice IA al día.', noneSelected: 'No hay ninguna foto elegida.',
    noSimilar: 'No hay fotos parecidas.', noSuggestions: 'Sin sugerencias.', added: (t) => `Etiqueta «${t}» añadida.`,
    failed: 'No se pudo completar.', none: '—',
  },
  en: {
    similar: 'Similar', suggest: 'Suggest tags', colors: 'Colours', text: 'Text',
    indexing: (d, t) => `Indexing ${d} / ${t}`, ready: 'AI index up to date.', noneSelected: 'No photo is selected.',
    noSimilar: 'No similar photos.', noSuggestions: 'No suggestions.', added: (t) => `Tag “${t}” added.`,
    failed: 'Could not complete.', none: '—',
  },
};

function el(tag, text, attrs = {}) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

const strings = (v) => (Array.isArray(v) ? v.filter((x) => typeof x === 'string') : []);

export default {
  id: 'vision',
  title: { es: 'Parecidas y etiquetas IA', en: 'Similar photos and AI tags' },
  view: 'library',
  mount(root, ctx) {
    const t = () => T[ctx.lang()] || T.es;
    const progress = el('p', '', { id: 'visionProgress', role: 'status' });
    const status = el('p', '', { id: 'visionStatus', class: 'vision-status', role: 'status' });
    const say = (text) => { status.textContent = text; };
    const failed = (e) => say(`${t().failed} ${e && e.message ? e.message : ''}`.trim());

    const colorsLine = el('p', '', { id: 'visionColors' });
    const textLine = el('p', '', { id: 'visionText' });
    const similar = el('button', t().similar, { id: 'visionSimilar', type: 'button' });
    const suggest = el('button', t().suggest, { id: 'visionSuggest', type: 'button' });
    const grid = el('div', null, { id: 'visionGrid', style: 'display:flex;flex-wrap:wrap;gap:4px' });
    const suggestions = el('div', null, { id: 'visionSuggestions', style: 'display:flex;flex-wrap:wrap;gap:4px' });

    // The photo shown: the last one picked, else the current one.
    const target = () => {
      const sel = ctx.selection() || [];
      if (sel.length) return photo(sel[sel.length - 1]);
      return ctx.current();
    };

    let shownId = null;
    let keepLists = false;  // a similar photo picked from the grid keeps the grid shown
    const show = () => {
      const p = target();
      if ((p ? p.id : null) !== shownId && !keepLists) {
        grid.replaceChildren();
        suggestions.replaceChildren();
        say('');
      }
      shownId = p ? p.id : null;
      const colors = p ? strings(p.colors) : [];
      colorsLine.textContent = `${t().colors}: ${colors.length ? colors.join(', ') : t().none}`;
      const text = p && typeof p.ocrText === 'string' ? p.ocrText : '';
      textLine.textContent = `${t().text}: ${text || t().none}`;
      similar.disabled = suggest.disabled = !p;
      if (p && status.textContent === t().noneSelected) say('');
    };
    ctx.subscribe(() => show());
    show();

    similar.addEventListener('click', async () => {
      const id = shownId;
      if (!id) return say(t().noneSelected);
      grid.replaceChildren();
      try {
        const reply = await ctx.action('findSimilar', { photoId: id });
        const results = reply && Array.isArray(reply.results) ? reply.results : [];
        for (const r of results) {
          if (!r || typeof r.id !== 'string') continue;
          const other = photo(r.id);
          const name = other && typeof other.filename === 'string' ? other.filename : r.id;
          const d = typeof r.d === 'number' ? r.d.toFixed(4) : String(r.d);
          const item = el('button', null, { class: 'vision-similar', type: 'button', title: `d = ${d}` });
          item.dataset.id = r.id;
          const thumb = other && typeof other.thumbnailURL === 'string' && other.thumbnailURL.startsWith('file:')
            ? other.thumbnailURL : '';
          if (thumb) item.append(el('img', null, { src: thumb, alt: '', style: 'display:block;max-width:72px;max-height:72px' }));
          item.append(el('span', name));
          item.addEventListener('click', () => {
            keepLists = true;
            try { setSelection([r.id], r.id); } finally { keepLists = false; }
          });
          grid.append(item);
        }
        say(results.length ? '' : t().noSimilar);
      } catch (e) {
        failed(e);
      }
    });

    suggest.addEventListener('click', async () => {
      const p = target();
      if (!p) return say(t().noneSelected);
      suggestions.replaceChildren();
      try {
        const reply = await ctx.action('tagPhoto', { path: typeof p.path === 'string' ? p.path : '' });
        const tags = strings(reply && reply.tags);
        for (const tag of tags) {
          const b = el('button', tag, { class: 'vision-suggestion', type: 'button' });
          b.addEventListener('click', async () => {
            const now = photo(p.id) || p;
            try {
              await ctx.action('setPhotoTags', { photoId: p.id, tags: [...strings(now.tags), tag] });
              b.remove();
              say(t().added(tag));
            } catch (e) {
              failed(e);
            }
            await ctx.refresh().catch(() => {});
          });
          suggestions.append(b);
        }
        say(tags.length ? '' : t().noSuggestions);
      } catch (e) {
        failed(e);
      }
    });

    ctx.on('_orvTagProgress', (done, total) => {
      progress.textContent = t().indexing(Number(done) || 0, Number(total) || 0);
    });
    ctx.on('_orvTagsReady', () => {
      progress.textContent = t().ready;
      ctx.refresh().catch(() => {});
    });

    const column = 'display:flex;flex-direction:column;gap:4px;margin-bottom:10px';
    const box = el('div', null, { class: 'vision-found', style: column });
    box.append(colorsLine, textLine);
    const buttons = buttonRow(similar, suggest);
    root.append(progress, box, buttons, grid, suggestions, status);
  },
};
