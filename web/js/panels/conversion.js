// Conversion of the negative being developed: the density engine's settings
// of the photo (exposure, warmth, red and blue balance, tone profile, Lab,
// vibrance, sky, contrast, shadows, highlights, highlight range, black and
// white with its filter), applied to the photo or to every photo of its
// roll, and the conversion frame: the part of the negative the analysis
// reads, drawn by hand on the picture or cleared for the automatic one.
import { sliderRow, fieldRow, buttonRow, rowHeading, statusLine } from '../ui/row.js';
import { parseCrop, parseRotate90 } from '../edits.js';
import { convOf, heldConv, writeConv, inLane, applyToRoll } from '../convLane.js';

const T = {
  settings: { es: 'Ajustes de conversión', en: 'Conversion settings' },
  exposure: { es: 'Exposición', en: 'Exposure' }, warmth: { es: 'Calidez', en: 'Warmth' },
  red: { es: 'Rojo', en: 'Red' }, blue: { es: 'Azul', en: 'Blue' },
  profile: { es: 'Perfil de tono', en: 'Tone profile' },
  lab: { es: 'Lab', en: 'Lab' }, vib: { es: 'Intensidad', en: 'Vibrance' }, sky: { es: 'Cielo', en: 'Sky' },
  contrast: { es: 'Contraste', en: 'Contrast' }, shadows: { es: 'Sombras', en: 'Shadows' },
  highlights: { es: 'Altas luces', en: 'Highlights' }, rangoAltas: { es: 'Rango de altas luces', en: 'Highlight range' },
  bn: { es: 'Blanco y negro', en: 'Black and white' }, bnFiltro: { es: 'Filtro', en: 'Filter' },
  profiles: { es: ['Estándar', 'Lineal', 'Suave', 'Mate', 'Intenso', 'Luces contenidas'],
              en: ['Standard', 'Linear', 'Soft', 'Matte', 'Strong', 'Held highlights'] },
  filters: { es: ['Sin filtro', 'Amarillo', 'Naranja', 'Rojo', 'Verde'], en: ['No filter', 'Yellow', 'Orange', 'Red', 'Green'] },
  toRoll: { es: 'Aplicar al carrete', en: 'Apply to the roll' },
  reset: { es: 'Conversión neutra', en: 'Neutral conversion' },
  rollDone: { es: 'Aplicado a {n} fotos del carrete', en: 'Applied to {n} photos of the roll' },
  noRoll: { es: 'La foto no tiene carrete', en: 'The photo has no roll' },
  frame: { es: 'Marco de conversión', en: 'Conversion frame' },
  drawFrame: { es: 'Dibujar marco', en: 'Draw frame' },
  drawing: { es: 'Arrastra un rectángulo sobre el negativo', en: 'Drag a rectangle on the negative' },
  autoFrame: { es: 'Marco automático', en: 'Automatic frame' },
  frameNone: { es: 'Marco automático (toda la imagen)', en: 'Automatic frame (the whole picture)' },
  frameSet: { es: 'Marco a mano', en: 'Frame by hand' },
  failed: { es: 'No se pudo aplicar', en: 'Could not apply' },
  noPhoto: { es: 'Abre una foto en el revelador', en: 'Open a photo in the develop view' },
};

// The settings the page sets, with their ranges (the engine's sliders act up
// to ±100; Lab, vibrance and sky only above 0; the highlight range 0…100).
export const SETTINGS = [
  { key: 'exposure', min: -100, max: 100 }, { key: 'warmth', min: -100, max: 100 },
  { key: 'red', min: -100, max: 100 }, { key: 'blue', min: -100, max: 100 },
  { key: 'contrast', min: -100, max: 100 }, { key: 'shadows', min: -100, max: 100 },
  { key: 'highlights', min: -100, max: 100 }, { key: 'rangoAltas', min: 0, max: 100 },
  { key: 'lab', min: 0, max: 100 }, { key: 'vib', min: 0, max: 100 }, { key: 'sky', min: 0, max: 100 },
];
// What the roll was last given ({ roll, n }), kept outside the panel so a
// panel mounted again (a new language) says it in its words.
let rollSaid = null;

export default {
  id: 'conversion',
  title: { es: 'Conversión', en: 'Conversion' },
  view: 'develop',
  mount(root, ctx) {
    const dev = ctx.develop;
    const tr = (key) => (T[key] ? T[key][ctx.lang()] || T[key].en : key);
    const status = statusLine();
    let conv = convOf(null);

    const photo = () => ctx.current();
    // Every change goes down the settings' one lane and lands on the set the
    // changes before it left; the controls show it at once.
    const apply = (change) => {
      const p = photo();
      if (!p) return Promise.resolve();
      const done = writeConv(ctx.action, p.id, (set) => Object.assign({}, set, change));
      conv = heldConv(p);
      // A stored change takes back a failure said before; what the roll was given stays said.
      return done.then(() => { if (status.textContent.startsWith(tr('failed'))) status.textContent = ''; }, (e) => {
        // What was not stored is not held either: the controls show the set again.
        status.textContent = `${tr('failed')}: ${e && e.message ? e.message : e}`;
        show();
      });
    };

    const rows = SETTINGS.map((s) => {
      const r = sliderRow({ label: tr(s.key), min: s.min, max: s.max, step: 1, neutral: 0, key: 'conv-' + s.key,
                            onChange: (v) => apply({ [s.key]: v }) });
      r.key = s.key;
      return r;
    });
    const select = (key, names) => {
      const sel = document.createElement('select');
      sel.dataset.key = 'conv-' + key;
      names.forEach((n, i) => { const o = document.createElement('option'); o.value = String(i); o.textContent = n; sel.appendChild(o); });
      sel.addEventListener('change', () => apply({ [key]: Number(sel.value) }));
      return sel;
    };
    const profile = select('profile', tr('profiles'));
    const bn = document.createElement('input');
    bn.type = 'checkbox';
    bn.dataset.key = 'conv-bn';
    bn.addEventListener('change', () => apply({ bn: bn.checked ? 1 : 0 }));
    const filter = select('bnFiltro', tr('filters'));
    const filterRow = fieldRow(tr('bnFiltro'), filter);

    const toRoll = document.createElement('button');
    toRoll.type = 'button';
    toRoll.dataset.act = 'conv-roll';
    toRoll.textContent = tr('toRoll');
    toRoll.onclick = async () => {
      const p = photo();
      if (!p) return;
      const roll = typeof p.roll === 'string' ? p.roll : '';
      if (!roll) { status.textContent = tr('noRoll'); return; }
      const n = await applyToRoll(ctx.action, p.id, roll);
      rollSaid = { roll, n };
      status.textContent = tr('rollDone').replace('{n}', String(n));
    };
    // The line speaks of the roll it was said over: a photo of another roll clears it.
    if (rollSaid) status.textContent = tr('rollDone').replace('{n}', String(rollSaid.n));
    const reset = document.createElement('button');
    reset.type = 'button';
    reset.textContent = tr('reset');
    reset.onclick = () => {
      const zero = {};
      for (const s of SETTINGS) zero[s.key] = 0;
      // A film base picked by hand stays: it belongs to the negative.
      apply(Object.assign(zero, { profile: 0, bn: 0, bnFiltro: 0 }));
    };

    // ——— the conversion frame, drawn on the picture ———
    const frameInfo = document.createElement('div');
    frameInfo.className = 'panel-hint dim';
    let release = null, drawn = null;
    const drawBtn = document.createElement('button');
    drawBtn.type = 'button';
    drawBtn.dataset.act = 'conv-frame';
    drawBtn.textContent = tr('drawFrame');
    drawBtn.onclick = () => {
      if (release) { release(); release = null; } else if (photo()) release = dev.claimPointer();
      show();
    };
    const autoBtn = document.createElement('button');
    autoBtn.type = 'button';
    autoBtn.textContent = tr('autoFrame');
    autoBtn.onclick = () => setFrame(null);
    // The frame's layer is made when a frame is first drawn.
    let layer = null;
    const paintFrame = (g, w, h) => {
      const f = drawn || (release ? shownFrame() : null);
      if (!f) return;
      g.strokeStyle = 'rgba(224,145,58,0.95)';
      g.lineWidth = 1.5 * (window.devicePixelRatio || 1);
      g.setLineDash([6, 4]);
      g.strokeRect(f[0] * w, f[1] * h, f[2] * w, f[3] * h);
    };
    const redrawFrame = () => {
      if (!layer && release) layer = dev.overlay(paintFrame);
      if (layer) layer.redraw();
    };
    dev.onDrag((ev) => {
      if (!release) return false;
      if (ev.phase === 'down') { drawn = [ev.x, ev.y, 0, 0]; drawn.from = { x: ev.x, y: ev.y }; redrawFrame(); return true; }
      if (!drawn) return false;
      const x0 = drawn.from.x, y0 = drawn.from.y;
      const x1 = Math.min(1, Math.max(0, ev.x)), y1 = Math.min(1, Math.max(0, ev.y));
      const rect = [Math.min(x0, x1), Math.min(y0, y1), Math.abs(x1 - x0), Math.abs(y1 - y0)];
      rect.from = drawn.from;
      drawn = rect;
      redrawFrame();
      if (ev.phase === 'up') {
        const f = toNegative(drawn);
        drawn = null;
        release(); release = null;
        if (f[2] > 0.05 && f[3] > 0.05) setFrame(f); else show();
      } else if (ev.phase === 'cancel') { drawn = null; redrawFrame(); }
      return true;
    });

    // The shown picture is the negative cropped and turned; the frame is
    // kept in fractions of the whole negative as it lies in its file.
    const view = () => {
      const p = photo();
      const crop = p ? parseCrop(p.crop) : null;
      return { crop: crop ? crop.slice(0, 4) : [0, 0, 1, 1], turns: p ? parseRotate90(p.rotate90) : 0 };
    };
    const unturn = ([x, y], turns) => {
      let q = [x, y];
      for (let i = 0; i < turns; i++) q = [q[1], 1 - q[0]];   // one clockwise quarter back
      return q;
    };
    const turn = ([x, y], turns) => {
      let q = [x, y];
      for (let i = 0; i < turns; i++) q = [1 - q[1], q[0]];
      return q;
    };
    function toNegative(r) {
      const { crop, turns } = view();
      const corners = [[r[0], r[1]], [r[0] + r[2], r[1] + r[3]]]
        .map(([x, y]) => unturn([crop[0] + x * crop[2], crop[1] + y * crop[3]], turns));
      const xs = corners.map((c) => c[0]), ys = corners.map((c) => c[1]);
      const r4 = (v) => Math.round(v * 10000) / 10000;
      return [r4(Math.min(...xs)), r4(Math.min(...ys)), r4(Math.max(...xs) - Math.min(...xs)), r4(Math.max(...ys) - Math.min(...ys))];
    }
    function shownFrame() {
      const f = frameOf(photo());
      if (!f) return null;
      const { crop, turns } = view();
      const corners = [[f[0], f[1]], [f[0] + f[2], f[1] + f[3]]].map((c) => turn(c, turns))
        .map(([x, y]) => [(x - crop[0]) / crop[2], (y - crop[1]) / crop[3]]);
      const xs = corners.map((c) => c[0]), ys = corners.map((c) => c[1]);
      return [Math.min(...xs), Math.min(...ys), Math.max(...xs) - Math.min(...xs), Math.max(...ys) - Math.min(...ys)];
    }

    // The engine takes the frame at once; the record keeps it for the next start.
    function setFrame(f) {
      const p = photo();
      if (!p) return;
      const id = p.id, path = p.path;
      inLane(async () => {
        await ctx.action('setConvFrame', f ? { path, frame: f } : { path });
        const r = await ctx.action('updatePhotoMeta', { photoId: id, field: 'convFrame', value: f ? JSON.stringify(f) : '' });
        if (r && r.error) throw new Error(r.error);
        await ctx.action('refreshThumbnail', { photoId: id }).catch(() => null);
        await ctx.refresh();
        frameStatus.textContent = '';
      }).catch((e) => { frameStatus.textContent = `${tr('failed')}: ${e && e.message ? e.message : e}`; }).then(show);
    }

    // Each line of words under the controls it speaks of: what the settings
    // and the roll got under their buttons, what the frame got under its own.
    const frameStatus = statusLine();
    root.append(rowHeading(tr('settings')), ...rows.map((r) => r.el), fieldRow(tr('profile'), profile),
                fieldRow(tr('bn'), bn), filterRow, buttonRow(toRoll, reset), status,
                rowHeading(tr('frame')), frameInfo, buttonRow(drawBtn, autoBtn), frameStatus);

    function show() {
      const p = photo();
      if (rollSaid && (!p || (typeof p.roll === 'string' ? p.roll : '') !== rollSaid.roll)) {
        if (status.textContent.startsWith(tr('rollDone').split('{n}')[0])) status.textContent = '';
        rollSaid = null;
      }
      conv = heldConv(p);
      for (const r of rows) { r.set(conv[r.key]); r.setDisabled(!p); }
      profile.value = String(Math.max(0, Math.min(5, Math.trunc(conv.profile))));
      bn.checked = conv.bn > 0;
      filter.value = String([1, 2, 3, 4].includes(Math.trunc(conv.bnFiltro)) ? Math.trunc(conv.bnFiltro) : 0);
      filterRow.hidden = !(conv.bn > 0);
      for (const c of [profile, bn, filter, toRoll, reset, drawBtn, autoBtn]) c.disabled = !p;
      const f = frameOf(p);
      frameInfo.textContent = !p ? tr('noPhoto') : release ? tr('drawing')
        : f ? `${tr('frameSet')}: ${f.map((v) => v.toFixed(2)).join(', ')}` : tr('frameNone');
      drawBtn.classList.toggle('on', !!release);
      redrawFrame();
    }
    dev.onChange((info) => { if (info.reason === 'open' || info.reason === 'history') show(); });
    this.update = () => show();
    show();
  },
};

// The record's conversion frame, or null.
export function frameOf(p) {
  let f = null;
  try { f = p && typeof p.convFrame === 'string' && p.convFrame ? JSON.parse(p.convFrame) : null; } catch (e) { f = null; }
  return Array.isArray(f) && f.length === 4 && f.every((v) => typeof v === 'number' && Number.isFinite(v)) ? f : null;
}
