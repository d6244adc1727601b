// The export sheet: every setting exportPhoto reads (ui/exportOptions.js,
// the last choices kept, a subfolder and a file name among them), the folder (typed, or from chooseExportFolder;
// the last one used to start with), and a warning for names already taken
// there from checkExportConflicts. That check also
// says whether exports may write to the folder, so a folder outside the rule
// is refused here, in words, while it is typed: Export never opens a second
// dialog that could only fail. Exports the selection, or the photo being
// developed when nothing is selected.
import { action } from './bridge.js';
import * as store from './store.js';
import { t, onLangChange } from './i18n.js';
import { readFailureText } from './hostWords.js';
import { sizeLimitText } from './ui/sizeLimitText.js';
import { folderRule } from './ui/folderRule.js';
import { exportOptions } from './ui/exportOptions.js';
import { parseEdits, compact, parseCrop, parseRotate90 } from './edits.js';

const $ = (id) => document.getElementById(id);
let dir = null;           // the folder field and its check against the export rule
let settings = null;      // the rows of export settings
let checkedFormat = '';   // the format the folder's names were last checked for
let checkedSubfolder = '';  // and the subfolder they were looked for in
let beforeExport = async () => {};
let recordOf = (p) => p;

function targets() {
  const sel = store.selection();
  if (sel.length) return sel;
  const c = store.current();
  return c ? [c.id] : [];
}

// The settings as rows in two columns: the file and its size on the left,
// the finish on the right. Built again in a new language; what was chosen
// stays, since every choice is kept as it is made.
function buildOptions() {
  if (settings) settings.keep();
  settings = exportOptions({ memory: 'orvExportSheet', fileName: true });
  const left = document.createElement('div');
  const right = document.createElement('div');
  left.className = right.className = 'export-column';
  left.append(settings.groups.file, settings.groups.size);
  right.append(settings.groups.finish);
  $('exportOptions').replaceChildren(left, right);
  // Where in the folder: under the folder line.
  $('exportPlace').replaceChildren(settings.place.subfolder, settings.place.fileName);
  settings.onChange(() => {
    const v = settings.values();
    if (dir && (v.format !== checkedFormat || v.subfolder !== checkedSubfolder)) dir.check();
  });
}

function showConflicts(r) {
  const box = $('exportConflicts');
  box.hidden = true;
  const list = r && Array.isArray(r.conflicts) ? r.conflicts.filter((x) => typeof x === 'string') : [];
  if (r && r.allowed === true && list.length) { box.textContent = t('conflicts') + '\n' + list.join('\n'); box.hidden = false; }
}

// The folder line of the sheet: a field to type in, the rule, the refusal.
function buildFolderField() {
  const old = $('exportDir');
  const field = document.createElement('input');
  field.id = 'exportDir';
  field.type = 'text';
  field.spellcheck = false;
  field.autocomplete = 'off';
  field.dataset.tPlaceholder = 'noFolder';
  field.placeholder = t('noFolder');
  field.dataset.tTitle = 'exportFolderPath';
  field.title = t('exportFolderPath');
  field.style.minWidth = '0';
  old.replaceWith(field);
  dir = folderRule(field, {
    ask: (d) => {
      ({ format: checkedFormat, subfolder: checkedSubfolder } = settings.values());
      return action('checkExportConflicts', { dir: d, format: checkedFormat, subfolder: checkedSubfolder, photoIds: targets() });
    },
    onReply: showConflicts,
    onChange: () => { $('exportGo').disabled = !dir || !dir.ready(); },
  });
  const [rule, refused] = dir.notes;
  rule.id = 'exportFolderRule';
  refused.id = 'exportFolderRefused';
  field.closest('label').after(rule, refused);
}

export async function open() {
  if (!targets().length) return;
  $('exportResult').textContent = '';
  $('exportResult').className = '';
  $('exportSheet').hidden = false;
  if (!dir.folder()) {
    let last = null;
    try { last = await action('lastExportFolder'); } catch (e) { /* none yet */ }
    // A folder typed while the host answered stays. A remembered folder
    // whose disk does not answer is shown with its check's words, not
    // dropped without a word.
    const silent = last && last.unanswered === true && typeof last.remembered === 'string' ? last.remembered : '';
    if (!dir.folder() && last && typeof last.path === 'string') dir.set(last.path || silent);
  }
  dir.check();
}

export function close() { $('exportSheet').hidden = true; }
export function isOpen() { return !$('exportSheet').hidden; }

async function choose() {
  try {
    const r = await action('chooseExportFolder');
    if (r && typeof r.path === 'string' && r.path) dir.set(r.path);
  } catch (e) { /* cancelled or failed */ }
  await dir.check();
}

async function run(ev) {
  ev.preventDefault();
  await dir.check();
  if (!dir.ready()) return;
  const folder = dir.folder();
  await beforeExport();
  const o = settings.members();
  const out = $('exportResult');
  out.className = '';
  out.textContent = '…';
  $('exportGo').disabled = true;
  const done = [], failed = [], lines = [];
  let missed = 0;
  const photos = targets().map((id) => recordOf(store.photo(id))).filter((p) => p);
  // Several photos are one run: each request says its place in it, so that
  // if this page goes before the run ends, the host can tell the next page
  // which were exported and which were not, and that page can offer to
  // export again the ones left out.
  const runId = photos.length > 1 ? 'x' + Date.now().toString(36) + Math.random().toString(36).slice(2) : '';
  const names = photos.map((p) => (typeof p.filename === 'string' ? p.filename : String(p.id)));
  const ids = photos.map((p) => String(p.id));
  for (const [index, p] of photos.entries()) {
    const msg = {
      path: p.path, filmStock: typeof p.filmStock === 'string' ? p.filmStock : '', isNegative: p.isNegative === true,
      ...o, targetDir: folder, params: compact(parseEdits(p.edits)), rotate90: parseRotate90(p.rotate90),
    };
    if (runId) msg.run = index ? { id: runId, index, total: photos.length } : { id: runId, index, total: photos.length, names, ids };
    const crop = parseCrop(p.crop);
    if (crop) msg.crop = crop;
    try {
      const r = await action('exportPhoto', msg);
      if (r && typeof r.exported === 'string') {
        done.push(r.exported);
        if (r.sizeLimitMissed) missed++;
        lines.push(r.sizeLimitMissed ? `${r.exported} — ${sizeLimitText('sizeLimitMissed', r.sizeLimitMissed)}` : r.exported);
      }
      else if (r && r.cancelled) failed.push(p.filename || p.id);
    } catch (e) { failed.push((p.filename || p.id) + ': ' + readFailureText(e && e.message)); }
  }
  // A limit not met is said as plainly as a failure: the file is not what was asked for.
  out.className = failed.length || missed ? 'err' : '';
  out.textContent = (done.length ? t('exported') + ':\n' + lines.join('\n') : '') + (failed.length ? '\n' + failed.join('\n') : '');
  out.dispatchEvent(new CustomEvent('orv-exported', { detail: { done, failed } }));
  dir.refresh();
}

export function init(h) {
  beforeExport = h.beforeExport || beforeExport;
  recordOf = h.recordOf || recordOf;
  $('exportForm').addEventListener('submit', run);
  $('exportCancel').onclick = close;
  buildOptions();
  buildFolderField();
  onLangChange(buildOptions);
  $('exportChoose').onclick = choose;
  $('exportSheet').addEventListener('click', (ev) => { if (ev.target === $('exportSheet')) close(); });
}
