// What the page before a reload was still owed, said by the page after it.
// The host keeps the answers that came for a page that is gone (an export
// it started finished later) and the exports a run of one request per photo
// did and did not make when its page went; it tells them by _orvEarlierLoad
// once this page listens. They stay on show, in the language chosen, until
// the photographer closes them. A run cut short offers to export the photos
// it left out that the catalog still holds.
import { on } from './bridge.js';
import { t, onLangChange } from './i18n.js';
import { readFailureText } from './hostWords.js';

const $ = (id) => document.getElementById(id);
let told = [];
// Exports the photos of the given ids again (the export sheet on them);
// answers how many of them the catalog holds.
let exportAgain = () => 0;

const strings = (v) => (Array.isArray(v) ? v.filter((s) => typeof s === 'string') : []);
const num = (v) => (Number.isFinite(Number(v)) ? Number(v) : 0);
const fill = (key, values) => Object.entries(values).reduce((s, [k, v]) => s.split('{' + k + '}').join(String(v)), t(key));

// One told entry as lines of words: [text, list of names, ids to offer again].
function said(e) {
  if (!e || typeof e !== 'object') return [];
  if (e.run === true) {
    const done = strings(e.exported), missing = strings(e.notExported);
    const out = [[fill('earlierRunDone', { n: done.length, total: num(e.total) }), done]];
    if (missing.length) out.push([fill('earlierRunNot', { n: missing.length }), missing, strings(e.notExportedIds)]);
    return out;
  }
  const r = e.reply && typeof e.reply === 'object' ? e.reply : {};
  if (e.action === 'exportPhoto') {
    if (typeof r.exported === 'string') return [[fill('earlierOne', { file: r.exported }), []]];
    return [[fill('earlierOneFailed', { why: typeof r.error === 'string' ? readFailureText(r.error) : '?' }), []]];
  }
  const key = e.action === 'exportRaw' ? 'earlierCopies' : 'earlierBatch';
  let text = fill(key, { n: num(r.exported), total: num(r.total) });
  const failed = num(r.failed !== undefined ? r.failed : r.fallidos);
  if (failed) text += ' · ' + fill('earlierFailed', { n: failed });
  if (typeof r.folder === 'string' && r.folder) text += ' ' + fill('earlierFolder', { folder: r.folder });
  if (typeof r.error === 'string' && r.error) text += ' · ' + r.error;
  return [[text, []]];
}

function paint() {
  const box = $('earlierBar');
  if (!box) return;
  box.replaceChildren();
  box.hidden = !told.length;
  if (!told.length) return;
  const head = document.createElement('strong');
  head.textContent = t('earlierTitle');
  box.append(head);
  for (const [text, names, ids] of told.flatMap(said)) {
    const line = document.createElement('div');
    line.className = 'earlier-line';
    line.textContent = text;
    if (names.length) {
      const list = document.createElement('span');
      list.className = 'earlier-names';
      list.textContent = ' ' + names.join(', ');
      line.append(list);
    }
    if (ids && ids.length) line.append(' ', offerButton(ids));
    box.append(line);
  }
  const close = document.createElement('button');
  close.id = 'earlierClose';
  close.textContent = t('close');
  close.onclick = () => { told = []; paint(); };
  box.append(close);
}

// The photos a cut run left out, exported again with the export sheet;
// said in words when the catalog no longer holds any of them.
function offerButton(ids) {
  const again = document.createElement('button');
  again.className = 'earlier-again';
  again.textContent = fill('earlierExportLeft', { n: ids.length });
  again.onclick = () => {
    if (exportAgain(ids) > 0) return;
    again.disabled = true;
    again.textContent = t('earlierLeftGone');
  };
  return again;
}

export function init(hooks) {
  if (hooks && typeof hooks.exportAgain === 'function') exportAgain = hooks.exportAgain;
  on('_orvEarlierLoad', (list) => {
    if (!Array.isArray(list) || !list.length) return;
    told = told.concat(list.filter((e) => e && typeof e === 'object'));
    paint();
  });
  onLangChange(paint);
}

export function shown() { return told.slice(); }
