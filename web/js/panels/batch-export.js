// web/js/panels/batch-export.js — "Exportar selección": the selected photos
// exported with one look and one naming rule, the files that already exist
// listed before the export, a progress bar, and copies of the untouched
// originals. The look is every setting the batch export reads
// (ui/exportOptions.js, the last choices kept), the subfolder with it; the
// copies go to the same subfolder. A typed folder is checked
// against the export rule as it is typed, like the export sheet's; an empty
// one means choosing it in a dialog. Data from the catalog and the disk is
// always written as text.
import { fieldRow, buttonRow, rowHeading } from '../ui/row.js';
import { folderRule } from '../ui/folderRule.js';
import { exportOptions } from '../ui/exportOptions.js';
import { t as text } from '../i18n.js';
import { sizeLimitText } from '../ui/sizeLimitText.js';

const T = {
  naming: { es: 'Nombrar por', en: 'Name by' },
  byName: { es: 'Nombre del archivo y sufijo', en: 'File name and suffix' },
  byNumber: { es: 'Prefijo y número', en: 'Prefix and number' },
  prefix: { es: 'Prefijo', en: 'Prefix' },
  suffix: { es: 'Sufijo', en: 'Suffix' },
  start: { es: 'Primer número', en: 'First number' },
  existing: { es: 'Si el archivo existe', en: 'When the file exists' },
  rename: { es: 'Renombrar', en: 'Rename' },
  skip: { es: 'Omitir', en: 'Skip' },
  overwrite: { es: 'Sustituir', en: 'Overwrite' },
  folder: { es: 'Carpeta (vacío: elegir)', en: 'Folder (empty: choose)' },
  check: { es: 'Comprobar nombres', en: 'Check names' },
  exportSel: { es: 'Exportar selección', en: 'Export selection' },
  copy: { es: 'Copiar originales', en: 'Copy originals' },
  none: { es: 'Ningún archivo existe ya', en: 'No file exists yet' },
  exists: { es: 'Ya existen:', en: 'Already there:' },
  noSel: { es: 'Elige fotos', en: 'Choose photos' },
  done: { es: 'Exportadas', en: 'Exported' },
  failed: { es: 'fallidas', en: 'failed' },
  skipped: { es: 'omitidas', en: 'skipped' },
  kept: { es: 'originales protegidos', en: 'originals protected' },
  cancelled: { es: 'Cancelado', en: 'Cancelled' },
  bridge: { es: 'No se pudo exportar', en: 'Could not export' },
};

const ERRORS = {
  'disco lleno': { es: 'Disco lleno', en: 'Disk full' },
  'disco sin respuesta': { es: 'El disco de alguna foto no responde: vuelve a intentarlo cuando responda',
                          en: "A photo's disk does not answer: try again once it answers" },
  'carpeta sin respuesta': { es: 'La carpeta está en un disco que no responde: vuelve a intentarlo cuando responda',
                             en: "The folder's disk does not answer: try again once it answers" },
  render: { es: 'Alguna foto no se pudo leer', en: 'Some photos could not be read' },
  cancelado: { es: 'Cancelado al salir', en: 'Cancelled on quit' },
  'carpeta no permitida': { es: 'No se puede exportar a esta carpeta', en: 'Exports cannot go to this folder' },
  'nombre no válido': { es: 'Un nombre o una subcarpeta lleva caracteres de control', en: 'A name or the subfolder holds control characters' },
};
// A failure the host has no token for (a system's message such as
// "rename: Is a directory") is said in the page's words, its message kept
// after them for whoever needs the detail.
const OTHER_FAILURE = { es: 'Alguna foto no se pudo exportar', en: 'Some photos could not be exported' };
const failureText = (error, lang) => (Object.hasOwn(ERRORS, error) ? ERRORS[error][lang] : `${OTHER_FAILURE[lang]} (${error})`);

function el(tag, attrs = {}, text) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
  if (text !== undefined) n.textContent = text;
  return n;
}

function select(name, label, options) {
  const s = el('select', { name, 'aria-label': label });
  for (const [value, text] of options) s.append(el('option', { value }, text));
  return s;
}

function field(label, control) { return fieldRow(label, control); }

export default {
  id: 'batch-export',
  title: { es: 'Exportar selección', en: 'Export selection' },
  view: 'library',
  mount(root, ctx) {
    const L = () => (ctx.lang() === 'en' ? 'en' : 'es');
    const t = (k) => T[k][L()];
    const box = el('div', { class: 'orv-panel-batch-export' });

    const options = exportOptions({ memory: 'orvExportBatch', defaults: { format: 'jpeg' } });
    const nameMode = select('nameMode', t('naming'), [['suffix', t('byName')], ['custom', t('byNumber')]]);
    const prefix = el('input', { name: 'namePrefix', type: 'text', maxlength: '120', 'aria-label': t('prefix') });
    const suffix = el('input', { name: 'nameSuffix', type: 'text', maxlength: '120', 'aria-label': t('suffix') });
    const start = el('input', { name: 'startSeq', type: 'number', min: '1', step: '1', value: '1', 'aria-label': t('start') });
    const overwrite = select('overwriteMode', t('existing'),
      [['rename', t('rename')], ['skip', t('skip')], ['overwrite', t('overwrite')]]);
    const folder = el('input', { name: 'targetDir', type: 'text', 'aria-label': t('folder') });
    const checkBtn = el('button', { type: 'button', name: 'check' }, t('check'));
    const exportBtn = el('button', { type: 'button', name: 'export' }, t('exportSel'));
    const copyBtn = el('button', { type: 'button', name: 'copy' }, t('copy'));
    const conflicts = el('ul', { class: 'orv-export-conflicts' });
    const bar = el('progress', { max: '1', value: '0' });
    const status = el('p', { role: 'status' });

    let working = false;
    const dir = folderRule(folder, {
      ask: (d) => ctx.action('checkExportConflicts', { photoIds: ctx.selection(), dir: d, ...look() }),
      onChange: () => { exportBtn.disabled = copyBtn.disabled = working || !dir.ready(); },
      emptyOk: true,
    });

    // By number only the prefix and the first number apply; by file name
    // only the suffix.
    const prefixRow = field(t('prefix'), prefix), startRow = field(t('start'), start);
    const suffixRow = field(t('suffix'), suffix);
    const showNaming = () => {
      const numbered = nameMode.value === 'custom';
      prefixRow.hidden = startRow.hidden = !numbered;
      suffixRow.hidden = numbered;
    };
    nameMode.addEventListener('change', showNaming);
    showNaming();

    box.append(options.groups.file, options.groups.size, options.groups.finish,
      rowHeading(text('bxNames')), field(t('naming'), nameMode), prefixRow, startRow, suffixRow,
      rowHeading(text('bxWhere')), field(t('existing'), overwrite), field(t('folder'), folder), ...dir.notes,
      options.place.subfolder,
      buttonRow(checkBtn), conflicts, buttonRow(exportBtn, copyBtn), status, bar);
    root.append(box);

    const naming = () => ({
      nameMode: nameMode.value,
      namePrefix: prefix.value,
      nameSuffix: suffix.value,
      startSeq: Math.max(1, Math.floor(Number(start.value) || 1)),
      subfolder: options.values().subfolder,
    });
    const look = () => ({ ...options.members(), overwriteMode: overwrite.value, ...naming() });
    const ids = () => {
      const sel = ctx.selection();
      if (!sel.length) status.textContent = t('noSel');
      return sel;
    };
    const busy = (on) => {
      working = on;
      checkBtn.disabled = on;
      dir.refresh();
    };

    // The names of the batch that would fall on files already in the folder;
    // a folder outside the export rule is refused under its field instead.
    async function listConflicts() {
      conflicts.replaceChildren();
      const reply = await dir.check();
      if (!reply || reply.allowed !== true) return;
      const names = Array.isArray(reply.conflicts) ? reply.conflicts : [];
      if (!names.length) { conflicts.append(el('li', {}, t('none'))); return; }
      conflicts.append(el('li', {}, t('exists')));
      for (const n of names) conflicts.append(el('li', {}, String(n)));
    }

    ctx.on('_orvExportProgress', (written, total) => {
      bar.max = Math.max(1, Number(total) || 1);
      bar.value = Number(written) || 0;
    });

    const summary = (r) => {
      if (!r || r.cancelled) return t('cancelled');
      const failed = r.failed !== undefined ? r.failed : r.fallidos;
      let text = `${t('done')}: ${r.exported}/${r.total}`;
      if (failed) text += ` · ${failed} ${t('failed')}`;
      if (r.skipped) text += ` · ${r.skipped} ${t('skipped')}`;
      if (r.protected) text += ` · ${r.protected} ${t('kept')}`;
      if (r.error) text += ` · ${failureText(String(r.error), L())}`;
      if (r.sizeLimitMissed) text += ` · ${sizeLimitText('sizeLimitMissedBatch', r.sizeLimitMissed)}`;
      if (r.cancelado) text += ` · ${ERRORS.cancelado[L()]}`;
      if (r.folder) text += ` → ${r.folder}`;
      return text;
    };

    async function run(action, params) {
      busy(true);
      bar.value = 0;
      try {
        // A batch that wrote some photos and failed others answers its counts
        // with the first failure: both are said. A reply without counts is a
        // refusal of the whole batch.
        const r = await ctx.action(action, params, { whole: true });
        if (r && r.error && typeof r.total !== 'number') throw new Error(String(r.error));
        status.textContent = summary(r);
      } catch (e) {
        // A refusal the host words by its token is said in words; anything
        // else as a failure of the export.
        const known = e && Object.hasOwn(ERRORS, e.message) ? ERRORS[e.message] : null;
        status.textContent = known ? `${t('bridge')}: ${known[L()]}` : t('bridge');
      } finally {
        busy(false);
      }
    }

    checkBtn.addEventListener('click', async () => {
      const photoIds = ids();
      if (photoIds.length) await listConflicts().catch(() => { status.textContent = t('bridge'); });
    });
    exportBtn.addEventListener('click', async () => {
      const photoIds = ids();
      if (!photoIds.length) return;
      await listConflicts().catch(() => {});
      if (dir.ready()) await run('exportBatch', { photoIds, targetDir: dir.folder(), ...look() });
    });
    copyBtn.addEventListener('click', async () => {
      const photoIds = ids();
      if (!photoIds.length) return;
      await dir.check();
      if (dir.ready()) await run('exportRaw', { photoIds, targetDir: dir.folder(), ...naming() });
    });
  },
};
