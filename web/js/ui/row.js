// The one labelled row every panel and the develop sliders are built from:
// a label, its control, and for a slider a value readout that can be typed
// into (Enter or leaving the field applies, Escape puts back what was
// shown). A double click on the label, the slider or the readout puts the
// neutral value back. Dragging a slider follows the hand; with Shift held it
// moves ten times slower, for the last fine touch. Every text goes in as
// text. Layout and looks are `.panel-row` in css/app.css.

let serial = 0;
const nextId = (stem) => `${stem}-${++serial}`;

const SLOW = 0.1;          // Shift's share of a normal drag
const GRAB_PX = 10;        // a press this close to the thumb takes it without jumping

function node(tag, cls, text) {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined && text !== null) e.textContent = String(text);
  return e;
}

function decimalsOf(step) {
  if (!(step > 0) || step >= 1) return 0;
  return Math.min(6, Math.max(0, Math.ceil(-Math.log10(step) - 1e-9)));
}

// A label beside any control (select, text field, checkbox, button group).
// Answers the row element; `row.setLabel(text)` relabels it.
export function fieldRow(label, control, { hint = '', key = '', wide = false } = {}) {
  const row = node('div', 'panel-row field' + (wide ? ' wide' : ''));
  const name = node('label', 'row-label', label);
  const focusable = control.matches && control.matches('input, select, textarea, button') ? control
    : control.querySelector && control.querySelector('input, select, textarea, button');
  if (focusable) {
    if (!focusable.id) focusable.id = nextId('row');
    name.htmlFor = focusable.id;
  }
  const box = node('div', 'row-control');
  box.appendChild(control);
  row.append(name, box);
  if (hint) { row.title = hint; row.dataset.hint = hint; }
  if (key) row.dataset.key = key;
  row.setLabel = (text) => { name.textContent = String(text); };
  row.setDisabled = (off, reason = '') => disable(row, [control], off, reason);
  return row;
}

// A row of buttons (or other actions) that need no label of their own.
export function buttonRow(...buttons) {
  const row = node('div', 'panel-buttons');
  row.append(...buttons.filter(Boolean));
  return row;
}

// A small heading inside a panel.
export function rowHeading(text) { return node('h4', 'panel-heading', text); }

// A status line: replies and failures said in words.
export function statusLine(cls = '') {
  const p = node('div', 'panel-reply' + (cls ? ' ' + cls : ''));
  p.setAttribute('role', 'status');
  return p;
}

function disable(row, controls, off, reason) {
  for (const c of controls) c.disabled = !!off;
  row.classList.toggle('off', !!off);
  row.title = off && reason ? reason : (row.dataset.hint || '');
}

// A slider row.
//   label, min, max, step (the value's quantum), neutral, value
//   key: data-key of the slider; id: id of the slider
//   digits: decimals shown (from step); unit: text after the number
//   labels: names shown for whole values min…max (an enumeration)
//   scale: { toShown(v), fromShown(s), min, max, step } when the slider and
//          readout work in other units than the stored value
//   onInput(v): while dragging (live); onChange(v): a finished change;
//   onReset(): a double click, when putting back means more than the
//          neutral value (a key taken out of the edits)
// Answers { el, input, readout, get(), set(v), setLabel(text), setDisabled(off, reason) }.
export function sliderRow(opts) {
  const {
    label = '', min = 0, max = 1, step = 0.01, neutral = 0, key = '', id = '', unit = '', labels = null,
    scale = null, onInput = () => {}, onChange = () => {}, onReset = null, hint = '',
  } = opts;
  const toShown = scale ? scale.toShown : (v) => v;
  const fromShown = scale ? scale.fromShown : (s) => s;
  const sMin = scale ? scale.min : min, sMax = scale ? scale.max : max, sStep = scale ? scale.step : step;
  const digits = opts.digits !== undefined ? opts.digits : (scale && scale.digits !== undefined ? scale.digits : decimalsOf(sStep));
  const neutralOf = () => (neutral === null || neutral === undefined ? min : neutral);

  const row = node('div', 'panel-row slider');
  if (key) row.dataset.key = key;
  if (hint) { row.title = hint; row.dataset.hint = hint; }
  const name = node('label', 'row-label', label);
  // The unit goes beside the name, so the readout keeps room for the number.
  const unitMark = unit ? node('span', 'row-unit', unit) : null;
  if (unitMark) name.append(' ', unitMark);
  const input = document.createElement('input');
  input.type = 'range';
  input.id = id || nextId('sl');
  input.min = String(sMin);
  input.max = String(sMax);
  input.step = String(sStep);
  if (key) input.dataset.key = key;
  name.htmlFor = input.id;
  const readout = document.createElement('input');
  // No type attribute (a text field all the same), so a search for a
  // panel's text fields finds the fields a user fills, not the readouts.
  readout.className = 'row-value';
  readout.inputMode = 'decimal';
  readout.spellcheck = false;
  readout.setAttribute('aria-label', label);
  row.append(name, input, readout);

  const quantise = (s) => {
    const n = Math.min(sMax, Math.max(sMin, s));
    const q = Math.round((n - sMin) / sStep) * sStep + sMin;
    return Number(q.toFixed(Math.max(digits, decimalsOf(sStep)) + 2));
  };
  const text = (s) => {
    if (labels) return String(labels[Math.round(s) - sMin] ?? s);
    const v = Number(s.toFixed(digits));
    const body = (Object.is(v, -0) ? 0 : v).toFixed(digits);
    return (scale && scale.signed && v > 0 ? '+' : '') + body;
  };
  let shown = quantise(toShown(opts.value !== undefined ? opts.value : neutralOf()));
  const paint = () => {
    input.value = String(shown);
    if (document.activeElement !== readout) readout.value = text(shown);
  };
  paint();

  // The slider's own position is the value (a script may have moved it).
  const valueOf = () => {
    if (document.activeElement !== readout) shown = quantise(Number(input.value));
    const v = fromShown(shown);
    return Math.min(max, Math.max(min, v));
  };
  const live = () => onInput(valueOf());
  const done = () => onChange(valueOf());

  // Every change reaches the listeners as the slider's own input and change
  // events, so code listening on the range input sees drags, typing and resets.
  input.addEventListener('input', () => { shown = quantise(Number(input.value)); readout.value = text(shown); live(); });
  input.addEventListener('change', () => { shown = quantise(Number(input.value)); readout.value = text(shown); done(); });
  const fire = (type) => input.dispatchEvent(new Event(type, { bubbles: true }));
  const moveTo = (next, type) => { input.value = String(next); fire(type); };

  // What was typed: a number (a comma counts as the decimal point) or one of
  // the enumeration's names; anything else puts the shown value back.
  const typed = () => {
    const raw = readout.value.trim();
    if (labels) {
      const at = labels.findIndex((l) => String(l).toLowerCase() === raw.toLowerCase());
      if (at >= 0) return at + sMin;
    }
    const n = Number(raw.replace(',', '.').replace(/[^\d.+\-eE]/g, ''));
    return raw && Number.isFinite(n) ? n : null;
  };
  let typing = false;
  readout.addEventListener('focus', () => { typing = true; readout.select(); });
  readout.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); readout.blur(); }
    else if (ev.key === 'Escape') { ev.preventDefault(); ev.stopPropagation(); typing = false; readout.value = text(shown); readout.blur(); }
  });
  readout.addEventListener('blur', () => {
    if (!typing) return;
    typing = false;
    const n = typed();
    if (n === null) { readout.value = text(shown); return; }
    const next = quantise(n);
    readout.value = text(next);
    if (next !== shown) moveTo(next, 'change');
  });

  const reset = () => {
    if (input.disabled) return;
    const next = quantise(toShown(neutralOf()));
    if (!onReset) { moveTo(next, 'change'); return; }
    shown = next;
    paint();
    readout.value = text(shown);
    onReset();
  };
  for (const e of [name, input, readout]) e.addEventListener('dblclick', (ev) => { ev.preventDefault(); reset(); });

  // The native drag would not know Shift: the press is the row's own.
  input.addEventListener('mousedown', (ev) => { if (ev.button === 0) ev.preventDefault(); });
  // The drag is the row's own, so Shift can slow it: the value moves with
  // the pointer's distance from where the press began.
  input.addEventListener('pointerdown', (ev) => {
    if (ev.button !== 0 || input.disabled) return;
    const r = input.getBoundingClientRect();
    const thumb = 16;
    const track = Math.max(1, r.width - thumb);
    const at = (x) => sMin + (Math.min(track, Math.max(0, x - r.left - thumb / 2)) / track) * (sMax - sMin);
    const thumbX = r.left + thumb / 2 + ((shown - sMin) / (sMax - sMin)) * track;
    ev.preventDefault();
    input.focus();
    const startShown = shown;
    let base = shown;
    if (Math.abs(ev.clientX - thumbX) > GRAB_PX) {
      base = quantise(at(ev.clientX));
      if (base !== shown) moveTo(base, 'input');
    }
    let origin = ev.clientX;
    let slow = ev.shiftKey;
    let moved = false;
    held = { stored: undefined };
    try { input.setPointerCapture(ev.pointerId); } catch (e) { /* a pointer already gone */ }
    const move = (e) => {
      // A change of Shift mid-drag starts a new leg from here, so the thumb does not jump.
      if (e.shiftKey !== slow) { base = shown; origin = e.clientX; slow = e.shiftKey; }
      const next = quantise(base + ((e.clientX - origin) / track) * (sMax - sMin) * (slow ? SLOW : 1));
      if (next === shown) return;
      moved = true;
      moveTo(next, 'input');
    };
    const up = () => {
      input.removeEventListener('pointermove', move);
      input.removeEventListener('pointerup', up);
      input.removeEventListener('pointercancel', up);
      const stored = held ? held.stored : undefined;
      held = null;
      if (moved || shown !== startShown) fire('change');
      // Nothing was changed by the hand: what was stored meanwhile shows now.
      else if (stored !== undefined) api.set(stored);
    };
    input.addEventListener('pointermove', move);
    input.addEventListener('pointerup', up);
    input.addEventListener('pointercancel', up);
  });

  // While the pointer holds the slider, the value is the hand's: a stored
  // value arriving meanwhile (a listing after another write) waits for the
  // release, so the knob never jumps back under the hand and the change
  // made on release is the one the hand made.
  let held = null;
  const api = {
    el: row,
    input,
    readout,
    get: valueOf,
    // Shows a stored value; says nothing to the listeners.
    set(v) {
      if (held) { held.stored = v; return; }
      const n = Number(v);
      shown = quantise(toShown(Number.isFinite(n) ? n : neutralOf()));
      paint();
    },
    setLabel(t) {
      name.textContent = String(t);
      if (unitMark) name.append(' ', unitMark);
      readout.setAttribute('aria-label', String(t));
    },
    setDisabled(off, reason = '') { disable(row, [input, readout], off, reason); },
  };
  row.setLabel = api.setLabel;
  row.setDisabled = api.setDisabled;
  return api;
}
