// The settings every export of a developed photo reads, as rows grouped the
// way a photographer thinks of them: the file (format, quality, largest
// size, colour space), its size and output sharpening, and the finish
// (frame and copyright). Used by the export sheet and by the batch export
// panel, each with its own memory: what was chosen last is kept in the
// page's storage, so it comes back after a language switch or a restart.
// Rows that mean nothing with the present choice (quality for a lossless
// format, the resolution for a size in pixels, the frame's width with no
// frame) are hidden. Where the files go inside the chosen folder (a
// subfolder, and for one photo its file name) is kept with the same memory;
// each caller places those rows beside its own folder field.
import { t } from '../i18n.js';
import { fieldRow, sliderRow, rowHeading } from './row.js';

// What a new install starts with: the exporters' own defaults for what is
// left out of a message, and a sensible size for each way of resizing.
const DEFAULTS = {
  format: 'tiff', quality: 0.95, fileSizeLimitKB: 0, colorSpace: 'p3', resizeMode: '', longEdge: 2048,
  width: 1920, height: 1080, percent: 100, resizeCm: 20, resizeDpi: 300, sharpen: 'none',
  frameColor: '', frameHex: '#ffffff', frameW: 3, frameWV: 0, frameRound: false, copyright: '',
  subfolder: '', fileName: '',
};

const FORMATS = [['jpeg', 'JPEG'], ['tiff', 'TIFF (16 bits)'], ['png', 'PNG (16 bits)'], ['heic', 'HEIC']];
const SPACES = [['srgb', 'sRGB'], ['p3', 'Display P3'], ['adobergb', 'Adobe RGB']];
const RESIZE = [['', 'fullSize'], ['longedge', 'longEdge'], ['pixels', 'exBox'], ['percent', 'exPercent'], ['cm', 'exCm']];
const SHARPEN = [['none', 'exSharpNone'], ['low', 'exSharpLow'], ['standard', 'exSharpStandard'], ['high', 'exSharpHigh']];
const FRAMES = [['', 'frameNone'], ['blanco', 'frameWhite'], ['negro', 'frameBlack'], ['vinotinto', 'frameWine'],
  ['carrete', 'frameFilm'], ['custom', 'frameCustom']];
const LOSSY = new Set(['jpeg', 'heic']);
const TEXT_MAX = 200;
const NAME_MAX = 120;  // the exporter keeps no more of a name

function node(tag, attrs = {}) {
  const n = document.createElement(tag);
  for (const [k, v] of Object.entries(attrs)) n.setAttribute(k, v);
  return n;
}

function select(name, options, label) {
  const s = node('select', { name, 'aria-label': label });
  for (const [value, text] of options) {
    const o = node('option', { value });
    o.textContent = text;
    s.append(o);
  }
  return s;
}

function numberField(name, label, { min, max, step = '1', placeholder = '' }) {
  const attrs = { name, type: 'number', step, 'aria-label': label, inputmode: step === '1' ? 'numeric' : 'decimal' };
  if (min !== undefined) attrs.min = String(min);
  if (max !== undefined) attrs.max = String(max);
  const f = node('input', attrs);
  if (placeholder) f.placeholder = placeholder;
  return f;
}

// A number typed in a field (a comma counts as the decimal point); `empty`
// when the field holds none.
function numberIn(field, empty) {
  const raw = String(field.value).trim().replace(',', '.');
  const n = Number(raw);
  return raw !== '' && Number.isFinite(n) ? n : empty;
}

// What the storage holds, each value checked against what its control can
// show; anything else falls back to the default.
function recall(key, base) {
  let kept = {};
  try { kept = JSON.parse(localStorage.getItem(key) || '{}') || {}; } catch (e) { kept = {}; }
  if (typeof kept !== 'object') kept = {};
  const v = { ...base };
  const oneOf = (k, list) => { if (list.some(([x]) => x === kept[k])) v[k] = kept[k]; };
  oneOf('format', FORMATS); oneOf('colorSpace', SPACES); oneOf('resizeMode', RESIZE);
  oneOf('sharpen', SHARPEN); oneOf('frameColor', FRAMES);
  for (const k of ['quality', 'fileSizeLimitKB', 'longEdge', 'width', 'height', 'percent', 'resizeCm', 'resizeDpi',
    'frameW', 'frameWV'])
    if (typeof kept[k] === 'number' && Number.isFinite(kept[k])) v[k] = kept[k];
  if (typeof kept.frameRound === 'boolean') v.frameRound = kept.frameRound;
  if (typeof kept.copyright === 'string') v.copyright = kept.copyright.slice(0, TEXT_MAX);
  for (const k of ['subfolder', 'fileName'])
    if (typeof kept[k] === 'string') v[k] = kept[k].slice(0, NAME_MAX);
  if (typeof kept.frameHex === 'string' && /^#[0-9a-f]{6}$/i.test(kept.frameHex)) v.frameHex = kept.frameHex.toLowerCase();
  return v;
}

// `memory`: the storage key of this set of choices.
// `defaults`: what differs from the exporters' defaults for this caller
//             (the batch starts with JPEG).
// `fileName`: offer the file name row (one photo's export names its file;
//             a batch names its files by its own rule).
// Answers { groups: { file, size, finish }, place: { subfolder, fileName },
//           values(), members(), format(), keep(), onChange(fn) }; each group
//           is an element of headed rows, `place` holds the rows of where the
//           files go (fileName null when not offered); keep() stores what
//           the controls show (changes by hand are kept as they are made).
export function exportOptions({ memory, defaults = {}, fileName: offerName = false }) {
  const start = recall(memory, { ...DEFAULTS, ...defaults });

  const format = select('format', FORMATS, t('format'));
  const quality = sliderRow({
    label: t('quality'), min: 0.1, max: 1, step: 0.01, neutral: DEFAULTS.quality, value: start.quality, unit: '%',
    scale: { toShown: (v) => v * 100, fromShown: (s) => s / 100, min: 10, max: 100, step: 1, digits: 0 },
    hint: t('exQualityHint'),
  });
  quality.input.name = 'quality';
  const limit = numberField('fileSizeLimitKB', t('exSizeLimit'), { min: 0, placeholder: t('exNoLimit') });
  const space = select('colorSpace', SPACES, t('colorSpace'));

  const resize = select('resizeMode', RESIZE.map(([v, k]) => [v, t(k)]), t('size'));
  const longEdge = numberField('longEdge', t('longEdge'), { min: 101, max: 100000 });
  const width = numberField('width', t('exWidth'), { min: 101, max: 100000 });
  const height = numberField('height', t('exHeight'), { min: 101, max: 100000 });
  const box = node('span', { class: 'export-box' });
  const times = node('span', { class: 'dim' });
  times.textContent = '×';
  box.append(width, times, height);
  const percent = numberField('percent', t('exScale'), { min: 1, max: 100 });
  const cm = numberField('resizeCm', t('exLongCm'), { min: 0.1, step: '0.1' });
  const dpi = numberField('resizeDpi', t('exDpi'), { min: 72, max: 4800 });
  const sharpen = select('sharpen', SHARPEN.map(([v, k]) => [v, t(k)]), t('exSharpen'));

  const frame = select('frameColor', FRAMES.map(([v, k]) => [v, t(k)]), t('frame'));
  const hex = node('input', { name: 'frameHex', type: 'color', 'aria-label': t('exFrameColour') });
  const frameW = sliderRow({
    label: t('exFrameW'), min: 0.1, max: 30, step: 0.1, neutral: DEFAULTS.frameW, value: start.frameW, unit: '%',
    hint: t('exFrameWHint'),
  });
  frameW.input.name = 'frameW';
  const frameWV = numberField('frameWV', t('exFrameWV'), { min: 0, max: 30, step: '0.1', placeholder: t('exSameWidth') });
  const round = node('input', { name: 'frameRound', type: 'checkbox' });
  const copyright = node('input', { name: 'copyright', type: 'text', maxlength: String(TEXT_MAX), 'aria-label': t('copyright') });
  copyright.placeholder = t('exCopyrightPlaceholder');
  copyright.spellcheck = false;
  // Names, not paths: the exporter turns "/", "\" and ":" into "-" and
  // keeps the files inside the chosen folder.
  const nameField = (name, label, placeholder) => {
    const f = node('input', { name, type: 'text', maxlength: String(NAME_MAX), 'aria-label': label });
    f.placeholder = placeholder;
    f.spellcheck = false;
    f.autocomplete = 'off';
    return f;
  };
  const subfolder = nameField('subfolder', t('exSubfolder'), t('exNoSubfolder'));
  const fileName = offerName ? nameField('fileName', t('exFileName'), t('exOriginalName')) : null;

  const rows = {
    format: fieldRow(t('format'), format),
    quality: quality.el,
    limit: fieldRow(t('exSizeLimit'), limit, { hint: t('exSizeLimitHint') }),
    space: fieldRow(t('colorSpace'), space),
    resize: fieldRow(t('size'), resize),
    longEdge: fieldRow(t('longEdge'), longEdge),
    box: fieldRow(t('exBoxRow'), box, { hint: t('exBoxHint') }),
    percent: fieldRow(t('exScale'), percent),
    cm: fieldRow(t('exLongCm'), cm),
    dpi: fieldRow(t('exDpi'), dpi),
    sharpen: fieldRow(t('exSharpen'), sharpen, { hint: t('exSharpenHint') }),
    frame: fieldRow(t('frame'), frame),
    hex: fieldRow(t('exFrameColour'), hex),
    frameW: frameW.el,
    frameWV: fieldRow(t('exFrameWV'), frameWV, { hint: t('exFrameWVHint') }),
    round: fieldRow(t('exFrameRound'), round),
    copyright: fieldRow(t('copyright'), copyright, { hint: t('exCopyrightHint') }),
    subfolder: fieldRow(t('exSubfolder'), subfolder, { hint: t('exSubfolderHint') }),
    fileName: fileName ? fieldRow(t('exFileName'), fileName, { hint: t('exFileNameHint') }) : null,
  };
  for (const [k, r] of Object.entries(rows)) if (r) r.dataset.option = k;

  const group = (title, ...members) => {
    const g = node('div', { class: 'export-group' });
    g.append(rowHeading(title), ...members);
    return g;
  };
  const groups = {
    file: group(t('exGroupFile'), rows.format, rows.quality, rows.limit, rows.space),
    size: group(t('exGroupSize'), rows.resize, rows.longEdge, rows.box, rows.percent, rows.cm, rows.dpi, rows.sharpen),
    finish: group(t('exGroupFinish'), rows.frame, rows.hex, rows.frameW, rows.frameWV, rows.round, rows.copyright),
  };

  // The chosen values shown.
  format.value = start.format;
  limit.value = start.fileSizeLimitKB > 0 ? String(start.fileSizeLimitKB) : '';
  space.value = start.colorSpace;
  resize.value = start.resizeMode;
  longEdge.value = String(start.longEdge);
  width.value = String(start.width);
  height.value = String(start.height);
  percent.value = String(start.percent);
  cm.value = String(start.resizeCm);
  dpi.value = String(start.resizeDpi);
  sharpen.value = start.sharpen;
  frame.value = start.frameColor;
  hex.value = start.frameHex;
  frameWV.value = start.frameWV > 0 ? String(start.frameWV) : '';
  round.checked = start.frameRound;
  copyright.value = start.copyright;
  subfolder.value = start.subfolder;
  if (fileName) fileName.value = start.fileName;

  // Read from the controls themselves, so a value put there by a script
  // counts as one chosen by hand.
  function values() {
    return {
      format: format.value, quality: quality.get(), fileSizeLimitKB: Math.max(0, Math.round(numberIn(limit, 0))),
      colorSpace: space.value, resizeMode: resize.value,
      longEdge: Math.round(numberIn(longEdge, DEFAULTS.longEdge)), width: Math.round(numberIn(width, DEFAULTS.width)),
      height: Math.round(numberIn(height, DEFAULTS.height)), percent: Math.round(numberIn(percent, DEFAULTS.percent)),
      resizeCm: numberIn(cm, DEFAULTS.resizeCm), resizeDpi: Math.round(numberIn(dpi, DEFAULTS.resizeDpi)),
      sharpen: sharpen.value, frameColor: frame.value, frameHex: hex.value.toLowerCase(), frameW: frameW.get(),
      frameWV: Math.max(0, numberIn(frameWV, 0)), frameRound: round.checked, copyright: copyright.value.trim(),
      subfolder: subfolder.value.trim(), fileName: fileName ? fileName.value.trim() : '',
    };
  }

  // The members of an exportPhoto or exportBatch message. Only what the
  // choice uses is sent: the exporter's defaults stand for the rest.
  function members() {
    const v = values();
    const m = { format: v.format, colorSpace: v.colorSpace, quality: v.quality, sharpen: v.sharpen, copyright: v.copyright,
      subfolder: v.subfolder };
    if (fileName) m.fileName = v.fileName;
    if (v.format === 'jpeg' && v.fileSizeLimitKB > 0) m.fileSizeLimitKB = v.fileSizeLimitKB;
    if (v.resizeMode) m.resizeMode = v.resizeMode;
    if (v.resizeMode === 'longedge') m.longEdge = v.longEdge;
    else if (v.resizeMode === 'pixels') { m.width = v.width; m.height = v.height; }
    else if (v.resizeMode === 'percent') m.percent = v.percent;
    else if (v.resizeMode === 'cm') { m.resizeCm = v.resizeCm; m.resizeDpi = v.resizeDpi; }
    if (v.frameColor) {
      m.frameColor = v.frameColor === 'custom' ? v.frameHex : v.frameColor;
      m.frameW = v.frameW;
      m.frameRound = v.frameRound;
      if (v.frameColor === 'carrete' && v.frameWV > 0) m.frameWV = v.frameWV;
    }
    return m;
  }

  function showWhatApplies() {
    const f = format.value, r = resize.value, fr = frame.value;
    rows.quality.hidden = !LOSSY.has(f);
    rows.limit.hidden = f !== 'jpeg';
    rows.longEdge.hidden = r !== 'longedge';
    rows.box.hidden = r !== 'pixels';
    rows.percent.hidden = r !== 'percent';
    rows.cm.hidden = rows.dpi.hidden = r !== 'cm';
    rows.hex.hidden = fr !== 'custom';
    rows.frameW.hidden = rows.round.hidden = !fr;
    rows.frameWV.hidden = fr !== 'carrete';
  }

  const keep = () => {
    try { localStorage.setItem(memory, JSON.stringify(values())); } catch (e) { /* kept for this run */ }
  };
  const listeners = new Set();
  function changed() {
    showWhatApplies();
    keep();
    for (const fn of listeners) {
      try { fn(); } catch (e) { console.error('export options listener failed:', e); }
    }
  }
  const place = { subfolder: rows.subfolder, fileName: rows.fileName };
  for (const g of [...Object.values(groups), ...Object.values(place)].filter(Boolean)) {
    g.addEventListener('change', changed);
    g.addEventListener('input', changed);
  }
  showWhatApplies();

  return {
    groups,
    place,
    values,
    members,
    format: () => format.value,
    keep,
    onChange(fn) { listeners.add(fn); return () => listeners.delete(fn); },
  };
}
