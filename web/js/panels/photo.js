// Photo panel: rating, pick/reject, colour label and notes of the selected
// photos; a virtual copy; deletion (optionally sending the originals to the
// trash) after a confirmation inside the panel; relinking originals that were
// moved, each match shown with a picture of the found file before anything
// changes; the review of photos marked positive that look like negatives. The
// Photo menu's flag and rating items are the page's own; this panel answers
// the menu's relinking and review items (reconectarFotos,
// repasarClasificacion). Data is shown as text only.
import { fieldRow, buttonRow } from '../ui/row.js';
import { lazyPreviews, problemText } from '../ui/filePreview.js';
import { photo } from '../store.js';
import { fileName } from '../library.js';

const T = {
  es: {
    title: 'Foto', rating: 'Estrellas', copyOf: 'Copia virtual: comparte el original y lleva ajustes propios.', none: 'Sin estrellas', flag: 'Marca', pick: 'Elegida',
    reject: 'Rechazada', unflag: 'Quitar marca', label: 'Etiqueta de color', notes: 'Notas',
    duplicate: 'Duplicar', del: 'Eliminar', trashToo: 'mover también los originales a la papelera',
    confirmDel: (n, names) => `¿Eliminar ${n === 1 ? '1 foto' : `${n} fotos`} del catálogo: ${names}?`,
    confirmTrash: (n, names) => `¿Eliminar ${n === 1 ? '1 foto' : `${n} fotos`} del catálogo y mover ${n === 1 ? 'su original' : 'sus originales'} a la papelera: ${names}?`,
    andMore: (n) => ` y ${n} más`, copyMark: 'copia virtual', cancel: 'Cancelar', noneSelected: 'No hay ninguna foto elegida.',
    relink: 'Reconectar…', missing: (n) => `${n} original(es) no se encuentran.`, nothingMissing: 'No falta ningún original.',
    choose: 'Elegir la carpeta…',
    found: (n, r, where) => `${n} de ${r.revisadas} encontradas en ${where}. Comprueba cada una antes de reconectar.`,
    foundNone: (where) => `Ninguna de las fotos que faltan está en ${where}.`,
    leftOut: (r) => `Sin encontrar ${r.noEncontradas}; no cuadran de tamaño ${r.noCuadran}.`,
    folderSilent: (where) => `El disco de ${where} no responde: no se ha reconectado nada. Vuelve a elegir la carpeta cuando responda.`,
    wasAt: 'Estaba en', nowAt: 'Ahora en', loadingLook: 'Cargando vista…',
    relinkN: (n) => (n === 1 ? 'Reconectar 1 foto' : `Reconectar ${n} fotos`),
    relinked: (r) => `Reconectadas ${r.reconectadas} de ${r.revisadas}; sin encontrar ${r.noEncontradas}; no cuadran ${r.noCuadran}.`,
    changedSince: (names) => `${names.length === 1 ? 'Este archivo cambió' : `${names.length} archivos cambiaron`} después de la revisión y no se reconectaron: ${names.join(', ')}. Vuelve a elegir la carpeta para revisar${names.length === 1 ? 'lo' : 'los'}.`,
    notTrashed: (n) => `${n} original(es) no se pudieron mover a la papelera y siguen en su sitio.`,
    trashUnanswered: (n) => `${n} original(es) iban camino de la papelera cuando su disco dejó de responder: cuando vuelva a responder estarán en la papelera o en su sitio.`,
    failed: 'No se pudo completar.',
    suspects: (n) => `${n} foto(s) marcadas como positivo parecen negativos.`,
    noSuspects: 'Ninguna foto marcada como positivo parece un negativo.',
    markNegative: 'Marcar como negativos', marked: (n) => `${n} foto(s) marcadas como negativo.`,
    why: { raw: 'archivo raw', carrete: 'su carrete es de negativos' },
    labels: { '': 'Ninguna', red: 'Rojo', yellow: 'Amarillo', green: 'Verde', blue: 'Azul', purple: 'Morado' },
    starsOf: (n) => (n === 1 ? '1 estrella' : `${n} estrellas`),
  },
  en: {
    title: 'Photo', rating: 'Stars', copyOf: 'Virtual copy: shares the original and has its own edits.', none: 'No stars', flag: 'Flag', pick: 'Pick', reject: 'Reject',
    unflag: 'Clear flag', label: 'Colour label', notes: 'Notes', duplicate: 'Duplicate', del: 'Delete',
    trashToo: 'also move the originals to the trash',
    confirmDel: (n, names) => `Remove ${n === 1 ? '1 photo' : `${n} photos`} from the catalog: ${names}?`,
    confirmTrash: (n, names) => `Remove ${n === 1 ? '1 photo' : `${n} photos`} from the catalog and move ${n === 1 ? 'its original' : 'their originals'} to the trash: ${names}?`,
    andMore: (n) => ` and ${n} more`, copyMark: 'virtual copy', cancel: 'Cancel',
    noneSelected: 'No photo is selected.', relink: 'Relink…', missing: (n) => `${n} original(s) cannot be found.`,
    nothingMissing: 'No original is missing.', choose: 'Choose the folder…',
    found: (n, r, where) => `${n} of ${r.revisadas} found in ${where}. Check each one before relinking.`,
    foundNone: (where) => `None of the missing photos is in ${where}.`,
    leftOut: (r) => `Not found ${r.noEncontradas}; size mismatch ${r.noCuadran}.`,
    folderSilent: (where) => `The disk of ${where} does not answer: nothing was relinked. Choose the folder again once it answers.`,
    wasAt: 'Was in', nowAt: 'Now in', loadingLook: 'Loading preview…',
    relinkN: (n) => (n === 1 ? 'Relink 1 photo' : `Relink ${n} photos`),
    relinked: (r) => `Relinked ${r.reconectadas} of ${r.revisadas}; not found ${r.noEncontradas}; size mismatch ${r.noCuadran}.`,
    changedSince: (names) => `${names.length === 1 ? 'This file' : `${names.length} files`} changed after the review and ${names.length === 1 ? 'was' : 'were'} not relinked: ${names.join(', ')}. Choose the folder again to review ${names.length === 1 ? 'it' : 'them'}.`,
    notTrashed: (n) => `${n} original(s) could not be moved to the trash and stay in place.`,
    trashUnanswered: (n) => `${n} original(s) were on their way to the trash when their disk stopped answering: once it answers again they will be in the trash or in place.`,
    failed: 'Could not complete.',
    suspects: (n) => `${n} photo(s) marked positive look like negatives.`,
    noSuspects: 'No photo marked positive looks like a negative.',
    markNegative: 'Mark as negatives', marked: (n) => `${n} photo(s) marked negative.`,
    why: { raw: 'raw file', carrete: 'its roll is of negatives' },
    labels: { '': 'None', red: 'Red', yellow: 'Yellow', green: 'Green', blue: 'Blue', purple: 'Purple' },
    starsOf: (n) => (n === 1 ? '1 star' : `${n} stars`),
  },
};

function el(tag, text, attrs = {}) {
  const e = document.createElement(tag);
  if (text !== undefined && text !== null) e.textContent = String(text);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, v);
  return e;
}

// The photos an operation applies to: the selection, else the current photo.
function targets(ctx) {
  const sel = ctx.selection() || [];
  if (sel.length) return sel;
  const cur = ctx.current();
  return cur && cur.id ? [cur.id] : [];
}

// The photos a question is about, as the photographer knows them: the first
// few file names (a virtual copy said so), and how many more there are.
const NAMED = 3;
function namesOf(ids, tx) {
  const names = ids.slice(0, NAMED).map((id) => {
    const p = photo(id);
    if (!p) return id;
    return fileName(p) + (p.isVirtualCopy === true ? ` (${tx.copyMark})` : '');
  });
  return names.join(', ') + (ids.length > NAMED ? tx.andMore(ids.length - NAMED) : '');
}

// Every value goes as text, as the action reads it; a refused change rejects.
async function setField(ctx, ids, field, value) {
  for (const id of ids) await ctx.action('updatePhotoMeta', { photoId: id, field, value: String(value) });
}

export default {
  id: 'photo',
  title: { es: 'Foto', en: 'Photo' },
  view: 'library',
  mount(el0, ctx) {
    const section = el0.closest('details');
    const t = () => T[ctx.lang()] || T.es;
    const status = el('p', '', { class: 'photo-status', role: 'status' });
    const say = (text) => { status.textContent = text; };
    const guard = async (work) => {
      try { await work(); } catch (e) { say(`${t().failed} ${e && e.message ? e.message : ''}`); }
    };

    const applyRating = (n) => guard(async () => {
      const ids = targets(ctx);
      if (!ids.length) return say(t().noneSelected);
      await setField(ctx, ids, 'rating', Math.max(0, Math.min(5, Number(n) | 0)));
      await ctx.refresh();
    });
    const applyFlag = (flag) => guard(async () => {
      const ids = targets(ctx);
      if (!ids.length) return say(t().noneSelected);
      await setField(ctx, ids, 'flag', flag === 'pick' || flag === 'reject' ? flag : '');
      await ctx.refresh();
    });

    // Stars
    const stars = el('div', null, { class: 'photo-stars', role: 'group', 'aria-label': t().rating });
    // Five stars lit up to the photo's rating; the lit last one clears it.
    const starButtons = [];
    for (let n = 1; n <= 5; n++) {
      const b = el('button', '★', { type: 'button', 'data-rating': String(n), class: 'star', title: t().starsOf(n) });
      b.addEventListener('click', () => {
        const cur = ctx.current();
        applyRating(cur && Number(cur.rating) === n ? 0 : n);
      });
      stars.append(b);
      starButtons.push(b);
    }
    const noStars = el('button', '✕', { type: 'button', 'data-rating': '0', class: 'star-none', title: t().none });
    noStars.addEventListener('click', () => applyRating(0));
    stars.append(noStars);

    // Pick / reject
    const flags = el('div', null, { class: 'photo-flags', role: 'group', 'aria-label': t().flag });
    const flagButtons = [];
    for (const [flag, label] of [['pick', t().pick], ['reject', t().reject], ['', t().unflag]]) {
      const b = el('button', label, { type: 'button', 'data-flag': flag });
      b.addEventListener('click', () => applyFlag(flag));
      flags.append(b);
      flagButtons.push(b);
    }

    // Colour label
    const label = el('select', null, { 'aria-label': t().label, class: 'photo-label' });
    for (const [value, name] of Object.entries(t().labels)) label.append(el('option', name, { value }));
    label.addEventListener('change', () => guard(async () => {
      const ids = targets(ctx);
      if (!ids.length) return say(t().noneSelected);
      await setField(ctx, ids, 'colorLabel', label.value);
      await ctx.refresh();
    }));

    // Notes of the current photo
    const notes = el('textarea', null, { rows: '3', 'aria-label': t().notes, class: 'photo-notes' });
    notes.addEventListener('change', () => guard(async () => {
      const cur = ctx.current();
      if (!cur || !cur.id) return say(t().noneSelected);
      await setField(ctx, [cur.id], 'notes', notes.value);
      await ctx.refresh();
    }));

    // Duplicate
    const dup = el('button', t().duplicate, { type: 'button', class: 'photo-duplicate' });
    dup.addEventListener('click', () => guard(async () => {
      const cur = ctx.current();
      if (!cur || !cur.id) return say(t().noneSelected);
      await ctx.action('duplicatePhoto', { photoId: cur.id });
      await ctx.refresh();
    }));

    // Delete, with the originals only when asked
    const trashToo = el('input', null, { type: 'checkbox', class: 'photo-trash-too' });
    const trashRow = fieldRow(t().trashToo, trashToo);
    // The page's host shows no script dialogs, so the question is asked here.
    const del = el('button', t().del, { type: 'button', class: 'photo-delete' });
    const ask = el('div', null, { class: 'photo-confirm', hidden: '' });
    const question = el('span', '', { class: 'photo-confirm-text' });
    const yes = el('button', t().del, { type: 'button', class: 'photo-delete-yes' });
    const no = el('button', t().cancel, { type: 'button', class: 'photo-delete-no' });
    ask.append(question, yes, no);
    let pending = [];
    // Each delete asks afresh: the originals go only when ticked for it.
    const closeAsk = () => { pending = []; ask.hidden = true; trashToo.checked = false; };
    // The question says what Delete will do, the originals included.
    const askText = () => {
      question.textContent = (trashToo.checked ? t().confirmTrash : t().confirmDel)(pending.length, namesOf(pending, t())) + ' ';
    };
    trashToo.addEventListener('change', () => { if (!ask.hidden) askText(); });
    del.addEventListener('click', () => {
      pending = targets(ctx);
      if (!pending.length) { closeAsk(); return say(t().noneSelected); }
      askText();
      ask.hidden = false;
      yes.focus();
    });
    no.addEventListener('click', closeAsk);
    yes.addEventListener('click', () => guard(async () => {
      const ids = pending, originals = trashToo.checked;
      closeAsk();
      if (!ids.length) return;
      const r = await ctx.action('deletePhotos', { photoIds: ids, deleteOriginals: originals });
      const count = (list) => (r && Array.isArray(list) ? list.length : 0);
      say([
        count(r && r.noPapelera) ? t().notTrashed(count(r.noPapelera)) : '',
        count(r && r.papeleraSinRespuesta) ? t().trashUnanswered(count(r.papeleraSinRespuesta)) : '',
      ].filter(Boolean).join(' '));
      await ctx.refresh();
    }));

    // Relink moved originals: where they were, then the folder they are in
    // now, searched first: each match is listed with a picture of the found
    // file so the photographer sees it is the same photo, and only the
    // confirmation changes the catalog.
    const sites = el('ul', null, { class: 'photo-sites' });
    const choose = el('button', t().choose, { type: 'button', class: 'photo-relink-apply', hidden: '' });
    const review = el('div', null, { class: 'photo-relink-review', hidden: '' });
    const found = el('p', '', { class: 'photo-relink-summary' });
    const leftOut = el('p', '', { class: 'panel-hint photo-relink-left' });
    const matches = el('ul', null, { class: 'photo-relink-list' });
    const confirm = el('button', '', { type: 'button', class: 'photo-relink-confirm' });
    const dismiss = el('button', t().cancel, { type: 'button', class: 'photo-relink-cancel' });
    review.append(found, leftOut, matches, buttonRow(confirm, dismiss));
    let reviewed = null;     // the folder being checked
    let looks = null;        // its pictures, asked for as they come into view
    const closeReview = () => {
      if (looks) looks.stop();
      looks = null;
      reviewed = null;
      matches.textContent = '';
      review.hidden = true;
    };
    const matchItem = (m) => {
      const li = el('li', null, { class: 'photo-relink-item' });
      const look = el('div', t().loadingLook, { class: 'photo-relink-look', 'data-state': 'loading' });
      const words = el('div', null, { class: 'photo-relink-words' });
      words.append(el('div', m.filename || m.id, { class: 'photo-relink-name' }),
        el('div', `${t().wasAt} ${m.antes}`, { class: 'photo-relink-was', title: m.antes }),
        el('div', `→ ${t().nowAt} ${m.ahora}`, { class: 'photo-relink-now', title: m.ahora }));
      li.append(look, words);
      looks.watch(look, m.ahora, (res) => {
        look.textContent = '';
        if (res.error) {
          look.dataset.state = 'failed';
          look.dataset.error = res.error;
          look.textContent = problemText(res.error, ctx.lang());
          return;
        }
        const img = el('img', null, { alt: m.filename || '' });
        img.src = res.src;
        look.append(img);
        look.dataset.state = 'shown';
      });
      return li;
    };
    const reconectarFotos = () => guard(async () => {
      closeReview();
      sites.textContent = '';
      say('');
      const r = await ctx.action('reconectarBuscar', {});
      if (!r || !r.total) { choose.hidden = true; return say(t().nothingMissing); }
      say(t().missing(r.total));
      for (const s of r.sitios || []) sites.append(el('li', `${s.sitio} (${s.n})`));
      choose.hidden = false;
    });
    choose.addEventListener('click', () => guard(async () => {
      closeReview();
      const r = await ctx.action('reconectarAplicar', { revisar: true });
      if (!r || r.cancelled) return;
      if (typeof r.carpeta !== 'string') return say(t().failed);  // a reply the host could not write
      // Nothing there can be told missing: no review, the words instead.
      if (r.unanswered === true) return say(t().folderSilent(r.carpeta));
      const list = Array.isArray(r.candidatas)
        ? r.candidatas.filter((m) => m && typeof m.ahora === 'string' && typeof m.antes === 'string') : [];
      reviewed = r.carpeta;
      looks = lazyPreviews(ctx.action, { few: 3 });
      found.textContent = list.length ? t().found(list.length, r, r.carpeta) : t().foundNone(r.carpeta);
      leftOut.textContent = r.noEncontradas || r.noCuadran ? t().leftOut(r) : '';
      for (const m of list) matches.append(matchItem(m));
      confirm.textContent = t().relinkN(list.length);
      confirm.hidden = !list.length;
      review.hidden = false;
      say('');
      review.scrollIntoView({ block: 'nearest' });
    }));
    confirm.addEventListener('click', () => guard(async () => {
      const folder = reviewed;
      if (!folder) return;
      confirm.hidden = true;
      let r;
      try { r = await ctx.action('reconectarAplicar', { carpeta: folder }); } catch (e) { confirm.hidden = false; throw e; }
      closeReview();
      choose.hidden = true;
      sites.textContent = '';
      // Files that changed since the photographer saw them were left as they were.
      const changed = Array.isArray(r.cambiadas)
        ? r.cambiadas.map((m) => (m && typeof m.filename === 'string' ? m.filename : '')).filter(Boolean) : [];
      say(t().relinked(r) + (changed.length ? ' ' + t().changedSince(changed) : ''));
      await ctx.refresh();
    }));
    dismiss.addEventListener('click', closeReview);
    const relink = el('button', t().relink, { type: 'button', class: 'photo-relink' });
    relink.addEventListener('click', reconectarFotos);

    // The current photo's values shown in the controls; notes being typed are kept.
    const copyNote = el('p', t().copyOf, { class: 'photo-copy-note', hidden: '' });
    const show = () => {
      const cur = ctx.current();
      const rating = cur ? Math.max(0, Math.min(5, Number(cur.rating) | 0)) : 0;
      starButtons.forEach((b, i) => b.classList.toggle('on', i < rating));
      const flag = cur && (cur.flag === 'pick' || cur.flag === 'reject') ? cur.flag : '';
      flagButtons.forEach((b) => b.classList.toggle('on', !!flag && b.dataset.flag === flag));
      copyNote.hidden = !(cur && cur.isVirtualCopy === true);
      label.value = cur && typeof cur.colorLabel === 'string' ? cur.colorLabel : '';
      if (document.activeElement !== notes) notes.value = cur && typeof cur.notes === 'string' ? cur.notes : '';
      // A question about photos no longer picked (a search hid them, another
      // was chosen) goes: Delete acts only on what the photographer sees.
      const now = targets(ctx);
      if (!ask.hidden && (now.length !== pending.length || now.some((id, i) => id !== pending[i]))) closeAsk();
      if (now.length && status.textContent === t().noneSelected) say('');
    };
    show();
    this.update = show;

    // The review of the classification: the suspects, each with its reason,
    // and one button that marks them all negative.
    const suspects = el('ul', null, { class: 'photo-suspects' });
    const markNegative = el('button', t().markNegative, { type: 'button', class: 'photo-mark-negative', hidden: '' });
    let suspectIds = [];
    const repasarClasificacion = (automatic) => guard(async () => {
      suspects.textContent = '';
      markNegative.hidden = true;
      const r = await ctx.action('auditarClasificacion', {});
      const items = r && Array.isArray(r.sospechosas) ? r.sospechosas.filter((s) => s && typeof s.id === 'string') : [];
      suspectIds = items.map((s) => s.id);
      if (!items.length) { if (automatic !== true) say(t().noSuspects); return; }
      say(t().suspects(items.length));
      for (const s of items) {
        const why = t().why[s.motivo] || String(s.motivo || '');
        suspects.append(el('li', `${s.filename || s.id} · ${s.roll || ''} · ${why}`));
      }
      markNegative.hidden = false;
    });
    markNegative.addEventListener('click', () => guard(async () => {
      const ids = suspectIds;
      if (!ids.length) return;
      const r = await ctx.action('setNegativeBatch', { photoIds: ids, value: true });
      suspectIds = [];
      suspects.textContent = '';
      markNegative.hidden = true;
      say(t().marked(r && Number.isFinite(r.hechas) ? r.hechas : 0));
      await ctx.refresh();
    }));

    el0.append(copyNote, fieldRow(t().rating, stars), fieldRow(t().flag, flags), fieldRow(t().label, label),
      fieldRow(t().notes, notes, { wide: true }), buttonRow(dup, del), trashRow, ask, buttonRow(relink), sites,
      buttonRow(choose), review, suspects, buttonRow(markNegative), status);

    // The Photo menu's "Reconectar fotos movidas…" opens this panel's relinking.
    ctx.on('reconectarFotos', () => {
      if (section) section.open = true;
      relink.scrollIntoView({ block: 'nearest' });
      return reconectarFotos();
    });
    ctx.on('repasarClasificacion', (automatic) => {
      if (section) section.open = true;
      suspects.scrollIntoView({ block: 'nearest' });
      return repasarClasificacion(automatic);
    });
  },
};
