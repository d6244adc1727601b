// Migration panel of the library view: choose a catalog of the other
// cataloguing program, read its summary (new photos on disk, missing ones and
// where, photos already here, folders, collections, keywords, rated), then
// import the new photos with their ratings, flags, labels, days, keywords and
// collections. The grid and the folders are reloaded afterwards.
import { buttonRow } from '../ui/row.js';
const TEXT = {
  choose: { es: 'Elegir catálogo…', en: 'Choose catalog…' },
  reading: { es: 'Leyendo el catálogo…', en: 'Reading the catalog…' },
  cancelled: { es: 'Cancelado', en: 'Cancelled' },
  error: { es: 'Error: ', en: 'Error: ' },
  nuevas: { es: 'Nuevas en disco: ', en: 'New on disk: ' },
  faltan: { es: 'Faltan: ', en: 'Missing: ' },
  yaEstaba: { es: 'Ya en el catálogo: ', en: 'Already in the catalog: ' },
  carpetas: { es: 'Carpetas: ', en: 'Folders: ' },
  colecciones: { es: 'Colecciones: ', en: 'Collections: ' },
  palabras: { es: 'Palabras clave: ', en: 'Keywords: ' },
  conEstrellas: { es: 'Con estrellas: ', en: 'Rated: ' },
  import: { es: 'Importar {n} fotos', en: 'Import {n} photos' },
  importing: { es: 'Importando…', en: 'Importing…' },
  imported: { es: 'Importadas: ', en: 'Imported: ' },
  catalogSilent: { es: 'El disco de este catálogo no responde: vuelve a intentarlo cuando responda.',
                   en: 'The disk of this catalog does not answer: try again once it answers.' },
  photosSilent: { es: 'No se importó nada: el disco de {n} de {total} foto(s) no responde. Vuelve a importar cuando responda.',
                  en: 'Nothing was imported: the disk of {n} of {total} photo(s) does not answer. Import again once it answers.' },
};

function t(ctx, key) {
  const e = TEXT[key];
  return ctx.lang() === 'en' ? e.en : e.es;
}

function count(v) {
  return Number.isFinite(Number(v)) ? String(Number(v)) : '0';
}

// The summary as lines of text (data only ever goes in as text).
export function summaryLines(ctx, s) {
  const faltanDonde = Array.isArray(s.faltanDonde) ? s.faltanDonde.map(String) : [];
  const lines = [String(s.catalogo || '') + ' · ' + count(s.total)];
  lines.push(t(ctx, 'nuevas') + count(s.nuevas));
  lines.push(t(ctx, 'faltan') + count(s.faltan) + (faltanDonde.length ? ' — ' + faltanDonde.join(', ') : ''));
  for (const key of ['yaEstaba', 'carpetas', 'colecciones', 'palabras', 'conEstrellas']) {
    lines.push(t(ctx, key) + count(s[key]));
  }
  return lines;
}

export default {
  id: 'migration',
  title: { es: 'Migrar desde Lightroom', en: 'Migrate from Lightroom' },
  view: 'library',
  mount(el, ctx) {
    const choose = document.createElement('button');
    choose.type = 'button';
    choose.className = 'migration-choose';
    choose.textContent = t(ctx, 'choose');

    const summary = document.createElement('ul');
    summary.className = 'migration-summary';

    const importButton = document.createElement('button');
    importButton.type = 'button';
    importButton.className = 'migration-import';
    importButton.hidden = true;

    const out = document.createElement('div');
    out.className = 'panel-reply';
    out.setAttribute('role', 'status');

    const busy = (on) => {
      choose.disabled = on;
      importButton.disabled = on;
    };
    const fail = (e) => {
      out.textContent = t(ctx, 'error') + String(e && e.message ? e.message : e);
    };

    choose.addEventListener('click', async () => {
      busy(true);
      out.textContent = t(ctx, 'reading');
      try {
        const reply = await ctx.action('lrElegirCatalogo', {}, { whole: true });
        if (reply && reply.cancelado === true) {
          out.textContent = t(ctx, 'cancelled');
          return;
        }
        if (reply && reply.unanswered === true) {
          out.textContent = t(ctx, 'catalogSilent');
          return;
        }
        if (!reply || typeof reply !== 'object' || typeof reply.error === 'string') {
          fail(reply && typeof reply.error === 'string' ? reply.error : String(reply));
          return;
        }
        summary.replaceChildren(...summaryLines(ctx, reply).map((line) => {
          const li = document.createElement('li');
          li.textContent = line;
          return li;
        }));
        const n = Number(reply.nuevas) || 0;
        importButton.textContent = t(ctx, 'import').replace('{n}', String(n));
        importButton.hidden = n === 0;
        out.textContent = '';
      } catch (e) {
        fail(e);
      } finally {
        busy(false);
      }
    });

    importButton.addEventListener('click', async () => {
      busy(true);
      out.textContent = t(ctx, 'importing');
      try {
        const reply = await ctx.action('lrImportar', { modo: 'auto' }, { whole: true });
        // The same photos wait for the next try: the button stays.
        if (reply && reply.unanswered === true) {
          out.textContent = t(ctx, 'photosSilent').replace('{n}', count(reply.faltan)).replace('{total}', count(reply.total));
          return;
        }
        if (reply && typeof reply.error === 'string') {
          fail(reply.error);
          return;
        }
        const files = reply && Array.isArray(reply.files) ? reply.files.length : 0;
        out.textContent = t(ctx, 'imported') + files;
        importButton.hidden = true;
        await ctx.refresh();
      } catch (e) {
        fail(e);
      } finally {
        busy(false);
      }
    });

    el.append(buttonRow(choose), summary, buttonRow(importButton), out);
  },
};
