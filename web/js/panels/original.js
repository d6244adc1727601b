// The original file of the current photo: where it is (copied to the
// clipboard with one click), a photo whose original is gone forgotten by
// the catalog without touching any file, once the photographer has said yes
// to losing its edits with it, and a look at a file before it is imported:
// converted as a negative when it is one, then imported if wanted. An
// original whose disk does not answer is not gone: that is said instead,
// and nothing is offered to forget.
import { fieldRow, buttonRow, rowHeading, statusLine } from '../ui/row.js';
import { filePreview, problemText } from '../ui/filePreview.js';
import { runImport } from '../library.js';

// A button the tests and the panel find by what it does.
function actButton(act, label) {
  const b = document.createElement('button');
  b.type = 'button';
  b.dataset.act = act;
  b.textContent = label;
  return b;
}

const T = {
  where: { es: 'Original', en: 'Original' },
  copy: { es: 'Copiar ruta', en: 'Copy path' },
  copied: { es: 'Ruta copiada', en: 'Path copied' },
  none: { es: 'Ninguna foto elegida', en: 'No photo chosen' },
  missing: { es: 'El original no está en su sitio', en: 'The original is not where it was' },
  forget: { es: 'Olvidar esta foto', en: 'Forget this photo' },
  forgetWhy: { es: 'La quita del catálogo; no toca ningún archivo', en: 'Takes it out of the catalog; no file is touched' },
  forgotten: { es: 'Foto olvidada', en: 'Photo forgotten' },
  silent: { es: 'El disco de este original no responde: la foto sigue en el catálogo tal como está',
            en: 'This original\'s disk does not answer: the photo stays in the catalog as it is' },
  forgetAsk: { es: '¿Olvidar {name}? Sus ajustes se van con ella; no se toca ningún archivo.',
               en: 'Forget {name}? Its edits go with it; no file is touched.' },
  forgetYes: { es: 'Olvidar', en: 'Forget' },
  cancel: { es: 'Cancelar', en: 'Cancel' },
  look: { es: 'Ver antes de importar', en: 'Look before importing' },
  file: { es: 'Archivo', en: 'File' },
  show: { es: 'Ver', en: 'Show' },
  importIt: { es: 'Importar', en: 'Import' },
  failed: { es: 'No se pudo', en: 'Could not' },
};

export default {
  id: 'original',
  title: { es: 'Archivo original', en: 'Original file' },
  view: 'library',
  mount(root, ctx) {
    const tr = (k) => (T[k] ? T[k][ctx.lang()] || T[k].en : k);
    const status = statusLine();
    const say = (text) => { status.textContent = text; };
    const failed = (e) => say(`${tr('failed')}: ${e && e.message ? e.message : e}`);

    const path = document.createElement('div');
    path.className = 'original-path';
    const copy = actButton('copyPath', tr('copy'));
    copy.onclick = () => {
      const p = ctx.current();
      if (!p || typeof p.path !== 'string') return;
      ctx.action('copyToClipboard', { text: p.path }).then(() => say(tr('copied')), failed);
    };
    const missing = document.createElement('div');
    missing.className = 'panel-hint original-state';
    const forget = actButton('forget', tr('forget'));
    forget.title = tr('forgetWhy');
    // The page's host shows no script dialogs, so the question is asked
    // here, naming the photo; it stands for that photo only.
    const ask = document.createElement('div');
    ask.className = 'original-forget-ask';
    ask.hidden = true;
    const question = document.createElement('span');
    question.className = 'original-forget-question';
    const yes = actButton('forgetYes', tr('forgetYes'));
    const no = actButton('forgetNo', tr('cancel'));
    ask.append(question, buttonRow(yes, no));
    let asking = null;  // the id of the photo the question is about
    const nameOf = (p) => (typeof p.filename === 'string' && p.filename ? p.filename
      : typeof p.path === 'string' ? p.path.split('/').pop() : String(p.id));
    const closeAsk = () => { asking = null; ask.hidden = true; };
    forget.onclick = () => {
      const p = ctx.current();
      if (!p || p.originalMissing !== true) return;
      asking = p.id;
      question.textContent = tr('forgetAsk').replace('{name}', nameOf(p));
      ask.hidden = false;
      say('');
    };
    no.onclick = closeAsk;
    yes.onclick = async () => {
      const p = ctx.current();
      // Only the photo asked about, and only while its original is still known gone.
      const go = !!p && p.id === asking && p.originalMissing === true;
      closeAsk();
      if (!go) return;
      try {
        await ctx.action('deletePhoto', { photoId: p.id });
        await ctx.action('saveCatalog', {});
        say(tr('forgotten'));
        await ctx.refresh();
      } catch (e) { failed(e); }
    };

    // A file looked at before it joins the catalog.
    const file = document.createElement('input');
    file.type = 'text';
    file.spellcheck = false;
    file.dataset.role = 'lookPath';
    const show = document.createElement('button');
    show.type = 'button';
    show.textContent = tr('show');
    const importIt = document.createElement('button');
    importIt.type = 'button';
    importIt.textContent = tr('importIt');
    importIt.disabled = true;
    const look = document.createElement('img');
    look.className = 'original-look';
    look.alt = '';
    look.hidden = true;
    show.onclick = async () => {
      const f = file.value.trim();
      if (!f) return;
      look.hidden = true;
      importIt.disabled = true;
      const r = await filePreview(ctx.action, f);
      if (r.error) { say(problemText(r.error, ctx.lang())); return; }
      look.src = r.src;
      look.hidden = false;
      importIt.disabled = false;
      say('');
    };
    file.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); show.onclick(); } });
    importIt.onclick = () => {
      const f = file.value.trim();
      if (!f) return;
      importIt.disabled = true;
      // As any import: the bar, the summary of what came in and what did
      // not, and the new photo chosen.
      runImport('importDroppedPaths', { paths: [f], modo: 'auto' }).then(() => { importIt.disabled = false; }, failed);
    };

    root.append(rowHeading(tr('where')), path, missing, buttonRow(copy, forget), ask,
                rowHeading(tr('look')), fieldRow(tr('file'), file), buttonRow(show, importIt), look, status);

    const update = () => {
      const p = ctx.current();
      path.textContent = p && typeof p.path === 'string' ? p.path : tr('none');
      copy.disabled = !p;
      const gone = !!p && p.originalMissing === true;
      const silent = !gone && !!p && p.originalUnanswered === true;
      missing.textContent = gone ? tr('missing') : silent ? tr('silent') : '';
      missing.classList.toggle('original-silent', silent);
      forget.hidden = !gone;
      if (!gone || p.id !== asking) closeAsk();
    };
    this.update = update;
    update();
  },
};
