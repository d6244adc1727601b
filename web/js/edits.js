// The develop sliders, one row each: the EditParams key, its group, range,
// step and neutral value. The ranges end where the pipeline's slider curves
// saturate (smoothSlider(v, k) is flat beyond |v·k| = 1: exposure at ±5,
// the k = 0.5 tone sliders at ±2, brightness at ±1); the power-curve sliders
// (saturation, vibrance, dehaze, clarity, texture) keep to the range where
// their filters stay meaningful; tint is clamped to ±100 by the white-balance
// matrix. A key at its neutral value is left out of the stored edits.
// Exposure is stored as the pipeline's slider value but moved and typed in
// stops: the picture brightens by 1.2·smoothSlider(v, 1/5) EV, which is flat
// near zero and steep in the middle, so a slider in stored units did almost
// nothing for small moves and then leapt. In stops the hand and the picture
// move together.
const EV_MAX = 1.2;
const smoother = (m) => m * m * m * (m * (6 * m - 15) + 10);
export const EXPOSURE_STOPS = {
  min: -EV_MAX, max: EV_MAX, step: 0.005, digits: 2, signed: true,
  toShown: (v) => Math.sign(v) * EV_MAX * smoother(Math.min(1, Math.abs(v) / 5)),
  fromShown: (ev) => {
    const target = Math.min(1, Math.abs(ev) / EV_MAX);
    let lo = 0, hi = 1;
    for (let i = 0; i < 40; i++) { const mid = (lo + hi) / 2; if (smoother(mid) < target) lo = mid; else hi = mid; }
    return Math.sign(ev) * Math.round(((lo + hi) / 2) * 5 * 100) / 100;
  },
};

export const SLIDERS = [
  { key: 'exposure', group: 'light', min: -5, max: 5, step: 0.01, neutral: 0, scale: EXPOSURE_STOPS, unit: 'EV' },
  { key: 'brightness', group: 'light', min: -1, max: 1, step: 0.01, neutral: 0 },
  { key: 'contrast', group: 'light', min: -2, max: 2, step: 0.01, neutral: 0 },
  { key: 'highlights', group: 'light', min: -2, max: 2, step: 0.01, neutral: 0 },
  { key: 'shadows', group: 'light', min: -2, max: 2, step: 0.01, neutral: 0 },
  { key: 'whites', group: 'light', min: -2, max: 2, step: 0.01, neutral: 0 },
  { key: 'blacks', group: 'light', min: -2, max: 2, step: 0.01, neutral: 0 },
  { key: 'temperature', group: 'color', min: 2000, max: 12000, step: 50, neutral: 6500 },
  { key: 'tint', group: 'color', min: -100, max: 100, step: 1, neutral: 0 },
  { key: 'saturation', group: 'color', min: -1, max: 1, step: 0.01, neutral: 0 },
  { key: 'vibrance', group: 'color', min: -1, max: 1, step: 0.01, neutral: 0 },
  { key: 'clarity', group: 'detail', min: -2, max: 2, step: 0.01, neutral: 0 },
  { key: 'texture', group: 'detail', min: -2, max: 2, step: 0.01, neutral: 0 },
  { key: 'dehaze', group: 'detail', min: -1, max: 1, step: 0.01, neutral: 0 },
  { key: 'sharpness', group: 'detail', min: 0, max: 2, step: 0.01, neutral: 0 },
  { key: 'noiseReduction', group: 'detail', min: 0, max: 1, step: 0.01, neutral: 0 },
  { key: 'colorNoise', group: 'detail', min: 0, max: 1, step: 0.01, neutral: 0 },
  // The colour head of an enlarger: filtration in the dial's units (each
  // unit passes 0.955 of its channel), density, then contrast, saturation,
  // shadows, highlights and sharpening of the head. Past these ends the
  // factors leave the range the head has (saturation 0, highlight amount 0).
  { key: 'ccC', group: 'colorHead', min: -50, max: 50, step: 1, neutral: 0 },
  { key: 'ccM', group: 'colorHead', min: -50, max: 50, step: 1, neutral: 0 },
  { key: 'ccY', group: 'colorHead', min: -50, max: 50, step: 1, neutral: 0 },
  { key: 'ccD', group: 'colorHead', min: -20, max: 20, step: 1, neutral: 0 },
  { key: 'ccK', group: 'colorHead', min: -50, max: 50, step: 1, neutral: 0 },
  { key: 'ccS', group: 'colorHead', min: -50, max: 50, step: 1, neutral: 0 },
  { key: 'ccSh', group: 'colorHead', min: -33, max: 33, step: 1, neutral: 0 },
  { key: 'ccHi', group: 'colorHead', min: 0, max: 45, step: 1, neutral: 0 },
  { key: 'ccSp', group: 'colorHead', min: 0, max: 30, step: 1, neutral: 0 },
  // Output levels in percent: white lowered, black raised.
  { key: 'whiteClip', group: 'levels', min: 0, max: 50, step: 0.5, neutral: 0, unit: '%' },
  { key: 'blackClip', group: 'levels', min: 0, max: 50, step: 0.5, neutral: 0, unit: '%' },
  // Darkening of the frame's edges (all four, then each side) and each band's
  // width as a share of the shorter side (the pipeline keeps it in 0.06…0.4).
  { key: 'edgeFix', group: 'edges', min: 0, max: 1, step: 0.01, neutral: 0 },
  { key: 'efL', group: 'edges', min: 0, max: 1, step: 0.01, neutral: 0 },
  { key: 'efR', group: 'edges', min: 0, max: 1, step: 0.01, neutral: 0 },
  { key: 'efT', group: 'edges', min: 0, max: 1, step: 0.01, neutral: 0 },
  { key: 'efB', group: 'edges', min: 0, max: 1, step: 0.01, neutral: 0 },
  { key: 'efLw', group: 'edges', min: 0.06, max: 0.4, step: 0.01, neutral: 0.2 },
  { key: 'efRw', group: 'edges', min: 0.06, max: 0.4, step: 0.01, neutral: 0.2 },
  { key: 'efTw', group: 'edges', min: 0.06, max: 0.4, step: 0.01, neutral: 0.2 },
  { key: 'efBw', group: 'edges', min: 0.06, max: 0.4, step: 0.01, neutral: 0.2 },
  // Lens and perspective, in the geometry group: keystones, aspect, offsets
  // and distortion in percent, rotation in degrees, scale in percent about 100.
  { key: 'pVertical', group: 'geometry', min: -100, max: 100, step: 1, neutral: 0, unit: '%' },
  { key: 'pHorizontal', group: 'geometry', min: -100, max: 100, step: 1, neutral: 0, unit: '%' },
  { key: 'pRotate', group: 'geometry', min: -45, max: 45, step: 0.1, neutral: 0, unit: '°' },
  { key: 'pScale', group: 'geometry', min: 50, max: 150, step: 1, neutral: 100, unit: '%' },
  { key: 'pAspect', group: 'geometry', min: -100, max: 100, step: 1, neutral: 0, unit: '%' },
  { key: 'pOffsetX', group: 'geometry', min: -100, max: 100, step: 1, neutral: 0, unit: '%' },
  { key: 'pOffsetY', group: 'geometry', min: -100, max: 100, step: 1, neutral: 0, unit: '%' },
  { key: 'pDistortion', group: 'geometry', min: -100, max: 100, step: 1, neutral: 0, unit: '%' },
  { key: 'vignette', group: 'effects', min: -1, max: 1, step: 0.01, neutral: 0 },
  { key: 'grain', group: 'effects', min: 0, max: 1, step: 0.01, neutral: 0 },
];

export const GROUPS = ['light', 'color', 'colorHead', 'detail', 'levels', 'edges', 'effects'];

// On/off keys of the geometry (1 on, left out off).
export const TOGGLES = [{ key: 'pConstrain', group: 'geometry' }];

// The straightening angle is the crop's fifth number, in degrees; an angle of
// at most 0.05 is ignored by the geometry.
export const STRAIGHTEN = { key: 'straighten', min: -45, max: 45, step: 0.1, neutral: 0 };

const BY_KEY = new Map(SLIDERS.map((s) => [s.key, s]));
const TOGGLE_KEYS = new Set(TOGGLES.map((s) => s.key));
export function slider(key) { return BY_KEY.get(key) || null; }

export function clampTo(s, v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return s.neutral;
  return Math.min(s.max, Math.max(s.min, n));
}

// The develop view's aids to the eye: they go with its renders, never into
// a photo's edits.
export const VIEW_AIDS = Object.freeze(['showClipping', 'healVis']);

// The record's edits text → a plain object of numbers: its numeric members,
// as the native side reads a record's edits, whatever else the text holds.
// Keys the sliders do not know (curves, masks, heal points written by
// panels) are kept as they are. Non-numbers are dropped because these edits
// go out again as an action's `params`, and there the native side reads a
// set holding one non-number as no edits at all. A view aid that an older
// record still holds is left out, so nothing made from these edits shows it.
export function parseEdits(text) {
  let obj = {};
  if (typeof text === 'string' && text) {
    try { obj = JSON.parse(text); } catch (e) { obj = {}; }
  } else if (text && typeof text === 'object') obj = text;
  const out = {};
  if (obj && typeof obj === 'object' && !Array.isArray(obj))
    for (const [k, v] of Object.entries(obj)) if (typeof v === 'number' && Number.isFinite(v) && !VIEW_AIDS.includes(k)) out[k] = v;
  return out;
}

// Drops slider keys at their neutral value.
export function compact(edits) {
  const out = {};
  for (const [k, v] of Object.entries(edits)) {
    const s = BY_KEY.get(k);
    if (s && v === s.neutral) continue;
    if (TOGGLE_KEYS.has(k) && !(v > 0.5)) continue;
    out[k] = v;
  }
  return out;
}

// [x, y, w, h] or [x, y, w, h, angle], each a finite number, inside the
// picture; anything else is no crop.
export function parseCrop(text) {
  let c = null;
  if (typeof text === 'string' && text) { try { c = JSON.parse(text); } catch (e) { c = null; } }
  else if (Array.isArray(text)) c = text;
  if (!Array.isArray(c) || (c.length !== 4 && c.length !== 5) || !c.every((n) => typeof n === 'number' && Number.isFinite(n))) return null;
  const [x, y, w, h] = c;
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > 1.001 || y + h > 1.001) return null;
  return c.slice();
}

export function parseRotate90(v) {
  const n = typeof v === 'number' ? v : parseInt(v, 10);
  return Number.isFinite(n) ? (((Math.trunc(n) % 4) + 4) % 4) : 0;
}
