// The export sheet: the options exportPhoto reads, the folder (typed, or
// from chooseExportFolder; the last one used to start with), and a warning
// for names already taken there from checkExportConflicts. That check also
// says whether exports may write to the folder, so a folder outside the rule
// is refused here, in words, while it is typed: Export never opens a second
// dialog that could only fail. Exports the selection, or the photo being
// developed when nothing is selected.
import { action } from './bridge.js';
import * as store from './store.js';
import { t, onLangChange } from './i18n.js';
import { parseEdits, compact, parseCrop, parseRotate90 } from './edits.js';

const $ = (id) => document.getElementById(id);
let folder = '';
let allowed = false;      // the host's verdict on `folder`
let checking = null;      // the check of the folder as it is now typed
let typedTimer = 0;
const REFUSED_COLOUR = '#e07a6a';  // the sheet's colour for a failure
let beforeExport = async () => {};
let recordOf = (p) => p;

function targets() {
  const sel = store.selection();
  if (sel.length) return sel;
  const c = store.current();
  return c ? [c.id] : [];
}

function options() {
  const f = $('exportForm').elements;
  return {
    format: f.format.value, colorSpace: f.colorSpace.value, quality: Number(f.quality.value),
    resizeMode: f.resizeMode.value, longEdge: Math.round(Number(f.longEdge.value) || 0),
    copyright: f.copyright.value, frameColor: f.frameColor.value,
  };
}

// The folder field, the rule in words under it, and the refusal.
function showFolder() {
  const field = $('exportDir');
  if (field.value !== folder) field.value = folder;
  const refused = !!folder && checking === null && !allowed;
  field.classList.toggle('refused', refused);
  field.style.borderColor = refused ? REFUSED_COLOUR : '';
  field.setAttribute('aria-invalid', refused ? 'true' : 'false');
  $('exportFolderRefused').hidden = !refused;
  $('exportGo').disabled = !folder || !allowed || checking !== null;
}

// Asks the host about the folder as it stands: whether exports may write
// there, and which names are taken. A newer check replaces an older one.
function checkFolder() {
  const box = $('exportConflicts');
  box.hidden = true;
  allowed = false;
  if (!folder) { checking = null; showFolder(); return Promise.resolve(); }
  const asked = folder;
  const run = (async () => {
    let r = null;
    try { r = await action('checkExportConflicts', { dir: asked, format: options().format, photoIds: targets() }); }
    catch (e) { /* the log shows it; the folder stays refused */ }
    if (checking !== run) return;
    checking = null;
    allowed = !!(r && r.allowed === true);
    const list = r && Array.isArray(r.conflicts) ? r.conflicts.filter((x) => typeof x === 'string') : [];
    if (allowed && list.length) { box.textContent = t('conflicts') + '\n' + list.join('\n'); box.hidden = false; }
    showFolder();
  })();
  checking = run;
  showFolder();
  return run;
}

function typed() {
  folder = $('exportDir').value.trim();
  clearTimeout(typedTimer);
  checking = folder ? 'typed' : null;  // no verdict on this text yet (an older check is void): Export waits
  showFolder();
  typedTimer = setTimeout(checkFolder, 150);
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
  old.replaceWith(field);
  const line = field.closest('label');
  const rule = document.createElement('p');
  rule.id = 'exportFolderRule';
  rule.className = 'dim';
  rule.dataset.t = 'exportFolderRule';
  rule.textContent = t('exportFolderRule');
  rule.style.margin = '0';
  const refused = document.createElement('p');
  refused.id = 'exportFolderRefused';
  refused.className = 'err';
  refused.setAttribute('role', 'alert');
  refused.dataset.t = 'exportFolderRefused';
  refused.textContent = t('exportFolderRefused');
  refused.hidden = true;
  refused.style.cssText = 'margin:0;color:' + REFUSED_COLOUR;
  field.style.minWidth = '0';
  line.after(rule, refused);
  field.addEventListener('input', typed);
  field.addEventListener('keydown', (ev) => { if (ev.key === 'Enter') { ev.preventDefault(); clearTimeout(typedTimer); checkFolder(); } });
}

export async function open() {
  if (!targets().length) return;
  $('exportResult').textContent = '';
  $('exportResult').className = '';
  $('exportSheet').hidden = false;
  if (!folder) {
    let last = null;
    try { last = await action('lastExportFolder'); } catch (e) { /* none yet */ }
    // A folder typed while the host answered stays.
    if (!folder && last && typeof last.path === 'string') folder = last.path;
  }
  showFolder();
  checkFolder();
}

export function close() { $('exportSheet').hidden = true; }
export function isOpen() { return !$('exportSheet').hidden; }

async function choose() {
  try {
    const r = await action('chooseExportFolder');
    if (r && typeof r.path === 'string' && r.path) folder = r.path;
  } catch (e) { /* cancelled or failed */ }
  clearTimeout(typedTimer);
  await checkFolder();
}

async function run(ev) {
  ev.preventDefault();
  clearTimeout(typedTimer);
  folder = $('exportDir').value.trim();
  await checkFolder();
  if (!folder || !allowed) return;
  await beforeExport();
  const o = options();
  const out = $('exportResult');
  out.className = '';
  out.textContent = '…';
  $('exportGo').disabled = true;
  const done = [], failed = [];
  for (const id of targets()) {
    const p = recordOf(store.photo(id));
    if (!p) continue;
    const msg = {
      path: p.path, filmStock: typeof p.filmStock === 'string' ? p.filmStock : '', isNegative: p.isNegative === true,
      format: o.format, colorSpace: o.colorSpace, quality: o.quality, copyright: o.copyright, targetDir: folder,
      params: compact(parseEdits(p.edits)), rotate90: parseRotate90(p.rotate90),
    };
    if (o.resizeMode) { msg.resizeMode = o.resizeMode; msg.longEdge = o.longEdge; }
    if (o.frameColor) msg.frameColor = o.frameColor;
    const crop = parseCrop(p.crop);
    if (crop) msg.crop = crop;
    try {
      const r = await action('exportPhoto', msg);
      if (r && typeof r.exported === 'string') done.push(r.exported);
      else if (r && r.cancelled) failed.push(p.filename || id);
    } catch (e) { failed.push((p.filename || id) + ': ' + (e && e.message)); }
  }
  out.className = failed.length ? 'err' : '';
  out.textContent = (done.length ? t('exported') + ':\n' + done.join('\n') : '') + (failed.length ? '\n' + failed.join('\n') : '');
  out.dispatchEvent(new CustomEvent('orv-exported', { detail: { done, failed } }));
  showFolder();
}

export function init(h) {
  beforeExport = h.beforeExport || beforeExport;
  recordOf = h.recordOf || recordOf;
  $('exportForm').addEventListener('submit', run);
  $('exportCancel').onclick = close;
  buildFolderField();
  $('exportChoose').onclick = choose;
  $('exportForm').elements.format.addEventListener('change', () => checkFolder());
  onLangChange(() => showFolder());
  $('exportSheet').addEventListener('click', (ev) => { if (ev.target === $('exportSheet')) close(); });
}
