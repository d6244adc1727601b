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
  min: -EV_MAX, max: EV_MAX, step: 0.005, signed: true,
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
  { key: 'vignette', group: 'effects', min: -1, max: 1, step: 0.01, neutral: 0 },
  { key: 'grain', group: 'effects', min: 0, max: 1, step: 0.01, neutral: 0 },
];

export const GROUPS = ['light', 'color', 'detail', 'effects'];

// The straightening angle is the crop's fifth number, in degrees; an angle of
// at most 0.05 is ignored by the geometry.
export const STRAIGHTEN = { key: 'straighten', min: -45, max: 45, step: 0.1, neutral: 0 };

const BY_KEY = new Map(SLIDERS.map((s) => [s.key, s]));
export function slider(key) { return BY_KEY.get(key) || null; }

export function clampTo(s, v) {
  const n = Number(v);
  if (!Number.isFinite(n)) return s.neutral;
  return Math.min(s.max, Math.max(s.min, n));
}

// The record's edits text → a plain object of numbers. Keys the sliders do
// not know (curves, masks, heal points written by panels) are kept as they
// are; non-numbers are dropped, since one non-number voids the whole set
// for the native side.
export function parseEdits(text) {
  let obj = {};
  if (typeof text === 'string' && text) {
    try { obj = JSON.parse(text); } catch (e) { obj = {}; }
  } else if (text && typeof text === 'object') obj = text;
  const out = {};
  if (obj && typeof obj === 'object' && !Array.isArray(obj))
    for (const [k, v] of Object.entries(obj)) if (typeof v === 'number' && Number.isFinite(v)) out[k] = v;
  return out;
}

// Drops slider keys at their neutral value.
export function compact(edits) {
  const out = {};
  for (const [k, v] of Object.entries(edits)) {
    const s = BY_KEY.get(k);
    if (s && v === s.neutral) continue;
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
