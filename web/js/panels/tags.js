// Tags panel: the selected photo's tags as one editable comma-separated
// line ("Guardar etiquetas" replaces them), and tags added to or removed
// from every selected photo at once ("Etiquetar selección"). The native side
// cleans what is typed (blanks, repeats, over-long tags) and keeps the record
// of tags added and removed by hand. Data is shown as text only.
//
// The panel reads the listed records and follows the selection through the
// store, which is how it knows the tags of the photo being picked.
import { photo } from '../store.js';
import { notSavedText } from '../hostWords.js';

import { fieldRow, buttonRow } from '../ui/row.js';
const T = {
  es: {
    line: 'Etiquetas de la foto (separadas por comas)', save: 'Guardar etiquetas', add: 'Añadir', remove: 'Quitar',
    batch: 'Etiquetar selección', noneSelected: 'No hay ninguna foto elegida.', saved: 'Etiquetas guardadas.',
    changed: (n) => `${n} foto(s) cambiadas.`, datos: 'Entre 1 y 20.000 fotos, hasta 20 etiquetas que añadir y 20 que quitar.',
    failed: 'No se pudo completar.',
  },
  en: {
    line: 'Photo tags (comma-separated)', save: 'Save tags', add: 'Add', remove: 'Remove', batch: 'Tag selection',
    noneSelected: 'No photo is selected.', saved: 'Tags saved.', changed: (n) => `${n} photo(s) changed.`,
    datos: 'Between 1 and 20,000 photos, up to 20 tags to add and 20 to remove.', failed: 'Could not complete.',
  },
};

function el(tag, text, attrs = {}) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

const split = (line) => String(line || '').split(',').map((s) => s.trim()).filter(Boolean);

export default {
  id: 'tags',
  title: { es: 'Etiquetas', en: 'Tags' },
  view: 'library',
  mount(root, ctx) {
    const t = () => T[ctx.lang()] || T.es;
    const status = el('p', '', { class: 'tags-status', role: 'status' });
    const say = (text) => { status.textContent = text; };

    // The photo the line edits: the last one picked, else the current one.
    const target = () => {
      const sel = ctx.selection() || [];
      if (sel.length) return photo(sel[sel.length - 1]);
      return ctx.current();
    };

    const line = el('input', null, { id: 'tagsLine', type: 'text' });
    const save = el('button', t().save, { id: 'tagsSave', type: 'button' });
    const addField = el('input', null, { id: 'tagsAdd', type: 'text' });
    const removeField = el('input', null, { id: 'tagsRemove', type: 'text' });
    const batch = el('button', t().batch, { id: 'tagsBatch', type: 'button' });

    let shownId = null;
    const show = () => {
      const p = target();
      shownId = p ? p.id : null;
      line.value = p && Array.isArray(p.tags) ? p.tags.filter((x) => typeof x === 'string').join(', ') : '';
      line.disabled = save.disabled = !p;
      batch.disabled = !(ctx.selection() || []).length;
      if (p && status.textContent === t().noneSelected) say('');
    };
    // A line being typed is not overwritten by a new listing of the same photo.
    ctx.subscribe((what) => {
      const p = target();
      if (document.activeElement === line && p && p.id === shownId) return;
      if (what !== 'patch') show();
    });
    show();

    save.addEventListener('click', async () => {
      const id = shownId;
      if (!id) return say(t().noneSelected);
      try {
        const reply = await ctx.action('setPhotoTags', { photoId: id, tags: split(line.value) });
        say(notSavedText(reply) || t().saved);
      } catch (e) {
        say(`${t().failed} ${e && e.message ? e.message : ''}`);
      }
      line.blur();
      await ctx.refresh().catch(() => {});
    });
    line.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); save.click(); } });

    batch.addEventListener('click', async () => {
      const ids = ctx.selection() || [];
      if (!ids.length) return say(t().noneSelected);
      try {
        const reply = await ctx.action('etiquetarFotos', { ids, poner: split(addField.value), quitar: split(removeField.value) });
        const n = reply && reply.tags && typeof reply.tags === 'object' ? Object.keys(reply.tags).length : 0;
        const unwritten = notSavedText(reply);
        say(unwritten ? `${t().changed(n)} ${unwritten}` : t().changed(n));
        addField.value = removeField.value = '';
      } catch (e) {
        say(e && e.message === 'datos' ? t().datos : `${t().failed} ${e && e.message ? e.message : ''}`);
      }
      await ctx.refresh().catch(() => {});
    });

    const lineBox = el('div', null, { class: 'tags-line' });
    lineBox.append(fieldRow(t().line, line, { wide: true }), buttonRow(save));
    const batchBox = el('div', null, { class: 'tags-batch' });
    batchBox.append(fieldRow(t().add, addField), fieldRow(t().remove, removeField), buttonRow(batch));
    root.append(lineBox, batchBox, status);
  },
};
