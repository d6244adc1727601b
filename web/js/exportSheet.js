// The export sheet: the options exportPhoto reads, the folder from
// chooseExportFolder (the last one used to start with), and a warning for
// names already taken there from checkExportConflicts. Exports the
// selection, or the photo being developed when nothing is selected.
import { action } from './bridge.js';
import * as store from './store.js';
import { t } from './i18n.js';
import { parseEdits, compact, parseCrop, parseRotate90 } from './edits.js';

const $ = (id) => document.getElementById(id);
let folder = '';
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

function showFolder() {
  $('exportDir').textContent = folder || t('noFolder');
  $('exportGo').disabled = !folder;
}

async function checkConflicts() {
  const box = $('exportConflicts');
  box.hidden = true;
  if (!folder) return;
  try {
    const r = await action('checkExportConflicts', { dir: folder, format: options().format, photoIds: targets() });
    const list = r && Array.isArray(r.conflicts) ? r.conflicts.filter((x) => typeof x === 'string') : [];
    if (list.length) { box.textContent = t('conflicts') + '\n' + list.join('\n'); box.hidden = false; }
  } catch (e) { /* the log shows it */ }
}

export async function open() {
  if (!targets().length) return;
  $('exportResult').textContent = '';
  $('exportResult').className = '';
  $('exportSheet').hidden = false;
  if (!folder) {
    try { const last = await action('lastExportFolder'); if (last && typeof last.path === 'string') folder = last.path; }
    catch (e) { /* none yet */ }
  }
  showFolder();
  checkConflicts();
}

export function close() { $('exportSheet').hidden = true; }
export function isOpen() { return !$('exportSheet').hidden; }

async function choose() {
  try {
    const r = await action('chooseExportFolder');
    if (r && typeof r.path === 'string' && r.path) folder = r.path;
  } catch (e) { /* cancelled or failed */ }
  showFolder();
  checkConflicts();
}

async function run(ev) {
  ev.preventDefault();
  if (!folder) return;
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
  $('exportGo').disabled = false;
}

export function init(h) {
  beforeExport = h.beforeExport || beforeExport;
  recordOf = h.recordOf || recordOf;
  $('exportForm').addEventListener('submit', run);
  $('exportCancel').onclick = close;
  $('exportChoose').onclick = choose;
  $('exportForm').elements.format.addEventListener('change', checkConflicts);
  $('exportSheet').addEventListener('click', (ev) => { if (ev.target === $('exportSheet')) close(); });
}
