// Local masks of the develop view, worked on the picture: a radial or a
// linear mask is drawn by dragging on the preview and then moved and
// shaped by its handles; a brush mask is painted. The chosen mask's
// adjustments are rows below. Edits are the develop view's own
// (ctx.develop): drags render drafts while they move and one full render,
// one history step, on release.
import { sliderRow, fieldRow, buttonRow, rowHeading } from '../ui/row.js';
import {
  ADJUSTMENTS, MAX_MASKS, MAX_DABS, maskCount, kindOf, shapeOf, handleAt, dragPatch, drawnPatch, removePatch, drawMasks,
} from '../maskShapes.js';

const T = {
  draw: { es: 'Dibujar en la foto', en: 'Draw on the photo' },
  radial: { es: 'Radial', en: 'Radial' }, linear: { es: 'Lineal', en: 'Linear' }, brush: { es: 'Pincel', en: 'Brush' },
  mask: { es: 'Máscara', en: 'Mask' },
  none: { es: 'Sin máscaras', en: 'No masks' },
  remove: { es: 'Quitar máscara (Supr)', en: 'Remove mask (Del)' },
  invert: { es: 'Invertir', en: 'Invert' },
  feather: { es: 'Difuminado', en: 'Feather' },
  brushSize: { es: 'Tamaño del pincel', en: 'Brush size' },
  exposure: { es: 'Exposición', en: 'Exposure' }, brightness: { es: 'Brillo', en: 'Brightness' },
  contrast: { es: 'Contraste', en: 'Contrast' }, saturation: { es: 'Saturación', en: 'Saturation' },
  temp: { es: 'Calidez', en: 'Warmth' }, clarity: { es: 'Claridad', en: 'Clarity' },
  highlights: { es: 'Altas luces', en: 'Highlights' }, shadows: { es: 'Sombras', en: 'Shadows' },
  hintRadial: { es: 'Arrastra desde el centro para dibujar la elipse', en: 'Drag from the centre to draw the ellipse' },
  hintLinear: { es: 'Arrastra de donde actúa del todo a donde ya no actúa', en: 'Drag from full effect to no effect' },
  hintBrush: { es: 'Pinta sobre la foto', en: 'Paint on the photo' },
  hintEdit: { es: 'Arrastra los tiradores para mover y dar forma', en: 'Drag the handles to move and shape' },
  full: { es: 'Veinte máscaras como máximo', en: 'Twenty masks at most' },
  map: { es: 'Guardar el mapa de positivado…', en: 'Save the printing map…' },
  mapSaved: { es: 'Mapa guardado en', en: 'Map saved to' },
  mapFailed: { es: 'No se pudo guardar el mapa', en: 'The map could not be saved' },
  noThumb: { es: 'La foto aún no tiene miniatura', en: 'The photo has no thumbnail yet' },
};
const NEW_EXPOSURE = 1;

export default {
  id: 'masks',
  title: { es: 'Máscaras', en: 'Masks' },
  view: 'develop',
  mount(root, ctx) {
    const dev = ctx.develop;
    const tr = (key) => (T[key] ? T[key][ctx.lang()] || T[key].en : key);
    let selected = -1;      // the mask the rows and handles show
    let tool = null;        // 'radial' | 'linear' | 'brush' while a new mask is to be drawn
    let brushR = 0.03;
    let release = null;     // the pointer claim
    let drag = null;        // the drag under way

    const layer = dev.overlay((g, w, h) => {
      const e = dev.edits();
      if (e && (release || selected >= 0)) drawMasks(g, w, h, e, selected, window.devicePixelRatio || 1);
    });

    // ——— controls ———
    const toolButtons = ['radial', 'linear', 'brush'].map((kind) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.tool = kind;
      b.onclick = () => { tool = tool === kind ? null : kind; show(); };
      return b;
    });
    const drawHead = rowHeading('');
    const hint = document.createElement('div');
    hint.className = 'panel-hint dim';
    const list = document.createElement('div');
    list.className = 'mask-list';
    const invert = document.createElement('input');
    invert.type = 'checkbox';
    invert.addEventListener('change', () => { if (selected >= 0) dev.setEdits({ [`mask${selected}invert`]: invert.checked ? 1 : null }); });
    const invertRow = fieldRow('', invert);
    const feather = sliderRow({
      label: '', min: 0, max: 0.95, step: 0.01, neutral: 0.5, key: 'feather',
      onInput: (v) => setMask('feather', v, true), onChange: (v) => setMask('feather', v, false),
    });
    const brush = sliderRow({ label: '', min: 0.005, max: 0.2, step: 0.005, neutral: 0.03, value: brushR, key: 'brushSize',
                              onInput: (v) => { brushR = v; }, onChange: (v) => { brushR = v; } });
    const adj = ADJUSTMENTS.map((a) => {
      const r = sliderRow({ label: '', min: -2, max: 2, step: 0.01, neutral: 0, key: 'mask-' + a,
                            onInput: (v) => setMask(a, v, true), onChange: (v) => setMask(a, v, false) });
      r.adj = a;
      return r;
    });
    const remove = document.createElement('button');
    remove.type = 'button';
    remove.onclick = () => removeSelected();
    const status = document.createElement('div');
    status.className = 'panel-reply';
    const mapBtn = document.createElement('button');
    mapBtn.type = 'button';
    mapBtn.dataset.act = 'printingMap';
    mapBtn.onclick = () => saveMap();
    const editor = document.createElement('div');
    editor.className = 'mask-editor';
    editor.append(invertRow, feather.el, brush.el, ...adj.map((r) => r.el), buttonRow(remove));
    root.append(drawHead, buttonRow(...toolButtons), hint, list, editor, buttonRow(mapBtn), status);

    // The printing map: the photo in grey with each mask drawn and marked
    // with its exposure in stops, to burn and dodge by under the enlarger.
    async function saveMap() {
      const e = dev.edits(), p = ctx.current();
      if (!e || !p) return;
      const thumb = typeof p.thumbnailURL === 'string' ? decodeURIComponent(p.thumbnailURL.replace(/^file:\/\//, '').split('?')[0]) : '';
      const r = thumb ? await ctx.action('getThumbnailBase64', { path: thumb }).catch(() => null) : null;
      if (!r || typeof r.data !== 'string' || !r.data.startsWith('data:image/')) { status.textContent = tr('noThumb'); return; }
      const datos = await drawMap(r.data, e);
      try {
        const saved = await ctx.action('guardarMapa', { photoId: p.id, datos });
        if (saved && saved.ok) status.textContent = `${tr('mapSaved')} ${saved.path}`;
        else if (saved && saved.error) status.textContent = tr('mapFailed');
      } catch (err) { status.textContent = `${tr('mapFailed')}: ${err && err.message ? err.message : err}`; }
    }

    function drawMap(src, e) {
      return new Promise((resolve) => {
        const img = new Image();
        img.onload = () => {
          const long = 1600, k = long / Math.max(img.naturalWidth, img.naturalHeight);
          const w = Math.round(img.naturalWidth * k), h = Math.round(img.naturalHeight * k);
          const c = document.createElement('canvas');
          c.width = w; c.height = h;
          const g = c.getContext('2d');
          g.filter = 'grayscale(1) contrast(0.7) brightness(1.15)';
          g.drawImage(img, 0, 0, w, h);
          g.filter = 'none';
          drawMasks(g, w, h, e, -1, 2);
          g.font = `${Math.round(h / 30)}px sans-serif`;
          g.fillStyle = '#b3372b';
          g.textAlign = 'center';
          for (let i = 0; i < maskCount(e); i++) {
            const s = shapeOf(e, i);
            const ev = 1.4 * Math.sign(e[`mask${i}exposure`] || 0) * Math.pow(Math.abs((e[`mask${i}exposure`] || 0) / 2), 1.7);
            const at = s.kind === 'radial' ? [s.cx, s.cy] : s.kind === 'linear' ? [s.x0, s.y0] : s.dabs.length ? [s.dabs[0].x, s.dabs[0].y] : null;
            if (at) g.fillText(`${i + 1}: ${ev >= 0 ? '+' : '−'}${Math.abs(ev).toFixed(1)} EV`, at[0] * w, at[1] * h);
          }
          resolve(c.toDataURL('image/jpeg', 0.9));
        };
        img.onerror = () => resolve('');
        img.src = src;
      });
    }

    function setMask(field, v, live) {
      if (selected < 0) return;
      const neutral = field === 'feather' ? 0.5 : 0;
      dev.setEdits({ [`mask${selected}${field}`]: v === neutral ? null : v }, live ? { live: true } : undefined);
    }

    function removeSelected() {
      const e = dev.edits();
      if (!e || selected < 0 || selected >= maskCount(e)) return;
      const patch = removePatch(e, selected);
      selected = Math.min(selected, maskCount(e) - 2);
      dev.setEdits(patch);
    }

    // The pointer is the panel's while a tool is chosen or a mask is shown.
    function claim(on) {
      if (on && !release) release = dev.claimPointer();
      else if (!on && release) { release(); release = null; }
    }

    function show() {
      const e = dev.edits();
      const n = e ? maskCount(e) : 0;
      if (selected >= n) selected = n - 1;
      drawHead.textContent = tr('draw');
      toolButtons.forEach((b) => {
        b.textContent = tr(b.dataset.tool);
        b.classList.toggle('on', tool === b.dataset.tool);
        b.disabled = !e || n >= MAX_MASKS;
      });
      hint.textContent = !e ? '' : n >= MAX_MASKS ? tr('full')
        : tool ? tr('hint' + tool[0].toUpperCase() + tool.slice(1)) : selected >= 0 ? tr('hintEdit') : '';
      list.textContent = '';
      if (e && !n) list.textContent = tr('none');
      for (let i = 0; i < n; i++) {
        const b = document.createElement('button');
        b.type = 'button';
        b.dataset.mask = String(i);
        b.textContent = `${tr('mask')} ${i + 1} · ${tr(kindOf(e, i))}`;
        b.classList.toggle('on', i === selected);
        b.onclick = () => { selected = selected === i ? -1 : i; tool = null; show(); };
        list.appendChild(b);
      }
      editor.hidden = selected < 0;
      if (selected >= 0) {
        const s = shapeOf(e, selected);
        invert.checked = s.invert;
        invertRow.setLabel(tr('invert'));
        feather.setLabel(tr('feather'));
        feather.el.hidden = s.kind !== 'radial';
        feather.set(s.kind === 'radial' ? s.feather : 0.5);
        brush.setLabel(tr('brushSize'));
        brush.el.hidden = s.kind !== 'brush';
        for (const r of adj) {
          r.setLabel(tr(r.adj));
          r.set(e[`mask${selected}${r.adj}`] || 0);
          r.input.dataset.key = `mask${selected}${r.adj}`;
        }
        remove.textContent = tr('remove');
      }
      mapBtn.textContent = tr('map');
      mapBtn.disabled = !e || !n;
      claim(!!e && (tool !== null || selected >= 0));
      layer.redraw();
    }

    // ——— on the picture ———
    dev.onDrag((ev) => {
      if (!release) return false;
      const e = dev.edits();
      if (!e) return false;
      if (ev.phase === 'down') {
        const n = maskCount(e);
        if (tool && n < MAX_MASKS) {
          drag = { make: tool, index: n, from: { x: ev.x, y: ev.y } };
          if (tool === 'brush') {
            drag.dabs = [];
            dev.setEdits({ maskCount: n + 1, [`mask${n}type`]: 2, [`mask${n}exposure`]: NEW_EXPOSURE }, { live: true });
            dab(ev.x, ev.y);
          } else dev.setEdits(drawnPatch(n, tool, drag.from, ev.x, ev.y, ev.hOverW, NEW_EXPOSURE), { live: true });
          return true;
        }
        if (selected >= 0 && selected < n) {
          const shape = shapeOf(e, selected);
          if (shape.kind === 'brush') { drag = { paint: selected, dabs: [] }; dab(ev.x, ev.y); return true; }
          const handle = handleAt(shape, ev.x, ev.y, ev.hOverW, ev.shownW);
          if (handle) { drag = { handle, shape, from: { x: ev.x, y: ev.y } }; return true; }
        }
        // A press on another mask's handle chooses that mask.
        for (let i = n - 1; i >= 0; i--) {
          const s = shapeOf(e, i);
          if (s.kind === 'brush') continue;
          const handle = handleAt(s, ev.x, ev.y, ev.hOverW, ev.shownW);
          if (handle) { selected = i; drag = { handle, shape: s, from: { x: ev.x, y: ev.y } }; show(); return true; }
        }
        // A press away from every mask lets the chosen one go (and the pointer with it).
        if (selected >= 0 && !tool) { selected = -1; show(); }
        return false;
      }
      if (!drag) return false;
      const done = ev.phase === 'up' || ev.phase === 'cancel';
      if (drag.make === 'brush' || drag.paint !== undefined) {
        if (!done) dab(ev.x, ev.y);
      } else if (drag.make) {
        if (!done || ev.moved) dev.setEdits(drawnPatch(drag.index, drag.make, drag.from, ev.x, ev.y, ev.hOverW, NEW_EXPOSURE), { live: true });
      } else {
        dev.setEdits(dragPatch(selected, drag.shape, drag.handle, drag.from, ev.x, ev.y, ev.hOverW), { live: true });
      }
      if (done) {
        if (drag.make) { selected = drag.index; tool = null; }
        drag = null;
        // The change ends: one history step, one full render.
        dev.setEdits({});
        show();
      } else layer.redraw();
      return true;
    });

    function dab(x, y) {
      const i = drag.make ? drag.index : drag.paint;
      const e = dev.edits();
      const n = Math.min(MAX_DABS, Math.trunc(e[`mask${i}strokeCount`] || 0));
      if (n >= MAX_DABS || x < 0 || x > 1 || y < 0 || y > 1) return;
      // Dabs closer than a third of the brush add nothing a photographer can see.
      const last = n ? { x: e[`mask${i}s${n - 1}x`], y: e[`mask${i}s${n - 1}y`] } : null;
      if (last && Math.hypot(last.x - x, last.y - y) < brushR / 3) return;
      const r4 = (v) => Math.round(v * 10000) / 10000;
      dev.setEdits({ [`mask${i}s${n}x`]: r4(x), [`mask${i}s${n}y`]: r4(y), [`mask${i}s${n}r`]: brushR, [`mask${i}strokeCount`]: n + 1 },
                   { live: true });
    }

    ctx.listen(document, 'keydown', (ev) => {
      if (!release || selected < 0 || (ev.key !== 'Delete' && ev.key !== 'Backspace')) return;
      const t = ev.target;
      if (t && t.closest && t.closest('input, textarea, select, [contenteditable]')) return;
      if (document.getElementById('app')?.dataset.view !== 'develop') return;
      ev.preventDefault();
      removeSelected();
    });

    dev.onChange((info) => {
      if (info.reason === 'open') { selected = -1; tool = null; }
      if (info.reason !== 'derived' && info.reason !== 'live') show();
    });
    this.update = () => show();
    show();
  },
};
