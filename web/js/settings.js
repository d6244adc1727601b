// The two sheets the application menu opens: the settings over the
// preferences the program reads (language, export folder, the folder
// captures are saved to, the feedback address and its token, automatic
// conversion) and the guide to every shortcut. Both are built anew each time
// they open, in the language in force, and close with Escape or Close.
import { action } from './bridge.js';
import * as store from './store.js';
import { t, lang, setLang, onLangChange } from './i18n.js';
import { fieldRow, buttonRow, rowHeading, statusLine } from './ui/row.js';

const $ = (id) => document.getElementById(id);
let showing = null;   // 'settings' | 'shortcuts' | null

function sheet(titleKey, ...content) {
  const box = $('modalSheet');
  box.replaceChildren();
  const h = document.createElement('h2');
  h.textContent = t(titleKey);
  const close = document.createElement('button');
  close.type = 'button';
  close.id = 'modalClose';
  close.textContent = t('close');
  close.onclick = closeModal;
  box.append(h, ...content, buttonRow(close));
  $('modal').hidden = false;
  // Close takes the keys, but a long sheet opens at its title, not scrolled
  // down to where the button sits.
  close.focus({ preventScroll: true });
  $('modal').scrollTop = 0;
}

export function isOpen() { return !$('modal').hidden; }

export function closeModal() {
  $('modal').hidden = true;
  showing = null;
}

function button(key, fn) {
  const b = document.createElement('button');
  b.type = 'button';
  b.textContent = t(key);
  b.onclick = fn;
  return b;
}

// A folder the program keeps, shown as text, with the button that changes it.
function folderControl(read, choose, say) {
  const wrap = document.createElement('span');
  wrap.className = 'folder-pick';
  const path = document.createElement('span');
  path.className = 'path dim';
  path.textContent = '…';
  const pick = button('choose', async () => {
    try {
      const r = await choose();
      if (r && typeof r.path === 'string' && r.path) path.textContent = r.path;
    } catch (e) { say(e); }
  });
  wrap.append(path, pick);
  read().then((p) => { path.textContent = p || t('notSet'); }, () => { path.textContent = t('notSet'); });
  return wrap;
}

export function openSettings() {
  showing = 'settings';
  const status = statusLine();
  const say = (e) => { status.textContent = t('settingsFailed') + ': ' + (e && e.message ? e.message : String(e)); };

  const language = document.createElement('select');
  language.id = 'setLanguage';
  for (const [v, label] of [['es', 'Español'], ['en', 'English']]) {
    const o = document.createElement('option');
    o.value = v;
    o.textContent = label;
    language.appendChild(o);
  }
  language.value = lang();
  language.onchange = () => setLang(language.value);

  const exportDir = folderControl(
    () => action('lastExportFolder', {}, { quiet: true }).then((r) => (r && typeof r.path === 'string' ? r.path : '')),
    () => action('chooseExportFolder', {}), say);
  const captureDir = folderControl(
    () => action('tetherSonyInfo', {}, { quiet: true }).then((r) => (r && typeof r.saveDir === 'string' ? r.saveDir : '')),
    () => action('tetherSonyPickSaveDir', {}), say);

  // The feedback address and its token are set when the program is built
  // (or in its preferences file); the page can show that, not change it.
  const address = document.createElement('input');
  address.type = 'text';
  address.id = 'setFeedbackAddress';
  const token = document.createElement('input');
  token.type = 'password';
  token.id = 'setFeedbackToken';
  token.autocomplete = 'off';
  const addressRow = fieldRow(t('feedbackAddress'), address);
  const tokenRow = fieldRow(t('feedbackToken'), token);
  addressRow.setDisabled(true, t('feedbackFixed'));
  tokenRow.setDisabled(true, t('feedbackFixed'));
  const fixedNote = document.createElement('p');
  fixedNote.className = 'dim note';
  fixedNote.textContent = t('feedbackFixed');

  const auto = document.createElement('input');
  auto.type = 'checkbox';
  auto.id = 'setAutoConvert';
  auto.checked = store.showConverted();
  auto.onchange = () => store.setShowConverted(auto.checked);

  sheet('settingsTitle',
    fieldRow(t('language'), language),
    rowHeading(t('folders')),
    fieldRow(t('exportFolder'), exportDir),
    fieldRow(t('captureFolder'), captureDir),
    rowHeading(t('feedback')),
    addressRow, tokenRow, fixedNote,
    rowHeading(t('develop')),
    fieldRow(t('autoConvert'), auto, { hint: t('autoConvertHelp') }),
    status);
}

// Every key the page and the menus answer, by where they act.
const SHORTCUTS = [
  ['everywhere', [
    ['Ctrl+I', 'kImport'], ['Ctrl+E', 'kExport'], ['Ctrl+Z', 'undo'], ['Ctrl+Shift+Z', 'redo'],
    ['Ctrl+C', 'kCopyEdits'], ['Ctrl+V', 'kPasteEdits'], ['Ctrl+A', 'kSelectAll'],
    ['Ctrl+1', 'library'], ['Ctrl+2', 'develop'], ['Ctrl+3', 'contacts'], ['L', 'lights'],
    ['Ctrl+,', 'settingsTitle'], ['Ctrl+/', 'shortcutsTitle'], ['F11', 'kFullScreen'],
    ['Ctrl+M', 'kMinimise'], ['Ctrl+W', 'kCloseWindow'], ['Ctrl+Q', 'kQuit'],
  ]],
  ['library', [
    ['← → ↑ ↓', 'kMove'], ['Shift+clic', 'kRange'], ['Ctrl+clic', 'kToggle'], ['Inicio / Fin', 'kEnds'],
    ['Intro, D', 'kDevelop'], ['Espacio, Z', 'viewer'], ['Ctrl+O', 'kImport'], ['Ctrl+Shift+O', 'importFolder'],
  ]],
  ['develop', [
    ['Esc, G', 'back'], ['B', 'beforeAfter'], ['← →', 'kPrevNext'], ['Espacio, Z', 'viewer'],
    ['Shift+arrastrar', 'kSlowDrag'], ['doble clic', 'kResetSlider'], ['Intro / Esc', 'kTypedValue'],
    ['J', 'clipping'], ['V', 'kSpotView'], ['0', 'kZoomFit'], ['1', 'kZoom100'], ['2', 'kZoom200'], ['+ / -', 'kZoomStep'],
    ['Ctrl+rueda', 'kZoomWheel'], ['Espacio+arrastrar, botón central', 'kZoomPan'], ['D', 'kNextDonor'], ['Supr', 'kRemoveOnPicture'],
  ]],
  ['viewer', [['clic', 'kZoom'], ['Esc, Espacio, Z', 'close']]],
];
// Key names read in the language in force.
const KEY_WORDS = { es: {}, en: { 'Inicio / Fin': 'Home / End', 'Intro, D': 'Enter, D', 'Espacio, Z': 'Space, Z',
  'Shift+arrastrar': 'Shift+drag', 'doble clic': 'double-click', 'Intro / Esc': 'Enter / Esc', 'clic': 'click',
  'Shift+clic': 'Shift+click', 'Ctrl+clic': 'Ctrl+click', 'Esc, Espacio, Z': 'Esc, Space, Z', 'Supr': 'Delete',
  'Ctrl+rueda': 'Ctrl+wheel', 'Espacio+arrastrar, botón central': 'Space+drag, middle button' } };

export function openShortcuts() {
  showing = 'shortcuts';
  const parts = [];
  for (const [where, keys] of SHORTCUTS) {
    parts.push(rowHeading(t(where === 'everywhere' ? 'kEverywhere' : where)));
    const list = document.createElement('dl');
    list.className = 'shortcuts';
    for (const [k, what] of keys) {
      const dt = document.createElement('dt');
      dt.textContent = KEY_WORDS[lang()][k] || k;
      const dd = document.createElement('dd');
      dd.textContent = t(what);
      list.append(dt, dd);
    }
    parts.push(list);
  }
  sheet('shortcutsTitle', ...parts);
}

export function init() {
  $('modal').addEventListener('click', (ev) => { if (ev.target === $('modal')) closeModal(); });
  onLangChange(() => {
    if (showing === 'settings') openSettings();
    else if (showing === 'shortcuts') openShortcuts();
  });
}
