// Curves and HSL of the develop view. The curves are a graph per channel
// (curveGraph.js); HSL is eight colour swatches, the chosen one's hue,
// saturation and lightness in rows below. Both change the develop view's
// own edits (ctx.develop): a drag renders drafts while it moves and one full
// render, one history step, on release.
import { curveGraph } from '../curveGraph.js';
import { sliderRow, rowHeading } from '../ui/row.js';

const T = {
  curves: { es: 'Curvas', en: 'Curves' },
  curveHint: { es: 'Clic: añadir punto · arrastrar: mover · doble clic o sacar del gráfico: quitar',
               en: 'Click: add a point · drag: move · double-click or drag off the graph: remove' },
  curveFull: { es: 'Cinco puntos como máximo · doble clic o sacar del gráfico: quitar',
               en: 'Five points at most · double-click or drag off the graph: remove' },
  hsl: { es: 'HSL por color', en: 'HSL by colour' },
  hue: { es: 'Tono', en: 'Hue' }, sat: { es: 'Saturación', en: 'Saturation' }, lum: { es: 'Luminosidad', en: 'Lightness' },
  noPhoto: { es: 'Abre una foto en el revelador', en: 'Open a photo in the develop view' },
};

// The pipeline's eight bands, with the colour each swatch shows.
export const BANDS = [
  { band: 'red', es: 'Rojo', en: 'Red', colour: '#d8433a' },
  { band: 'orange', es: 'Naranja', en: 'Orange', colour: '#e38a2e' },
  { band: 'yellow', es: 'Amarillo', en: 'Yellow', colour: '#dcc83a' },
  { band: 'green', es: 'Verde', en: 'Green', colour: '#4fae4a' },
  { band: 'aqua', es: 'Aguamarina', en: 'Aqua', colour: '#3cbfc0' },
  { band: 'blue', es: 'Azul', en: 'Blue', colour: '#3f6ee0' },
  { band: 'purple', es: 'Púrpura', en: 'Purple', colour: '#8a54d0' },
  { band: 'magenta', es: 'Magenta', en: 'Magenta', colour: '#d04aa8' },
];
const HSL_FIELDS = [['h', 'hue'], ['s', 'sat'], ['l', 'lum']];

export default {
  id: 'curves',
  title: { es: 'Curvas y HSL', en: 'Curves and HSL' },
  view: 'develop',
  mount(root, ctx) {
    const dev = ctx.develop;
    const tr = (key) => (T[key] ? T[key][ctx.lang()] || T[key].en : key);
    const last = dev.lastReply();
    let histo = last && last.info.photoId === dev.photoId() ? last.reply.histo || null : null;

    const graph = curveGraph({
      edits: () => dev.edits(),
      setEdits: (patch, opts) => dev.setEdits(patch, opts),
      histogram: () => histo,
      text: tr,
    });
    const curvesHead = rowHeading(tr('curves'));

    // HSL: the swatches choose the band the three rows show.
    let band = BANDS[0];
    const swatches = document.createElement('div');
    swatches.className = 'hsl-swatches';
    const swatchButtons = BANDS.map((b) => {
      const s = document.createElement('button');
      s.type = 'button';
      s.className = 'hsl-swatch';
      s.dataset.band = b.band;
      s.style.background = b.colour;
      s.onclick = () => { band = b; show(); };
      swatches.appendChild(s);
      return s;
    });
    const bandName = document.createElement('div');
    bandName.className = 'hsl-band-name';
    const rows = HSL_FIELDS.map(([f, label]) => {
      const key = () => `hsl_${band.band}_${f}`;
      const row = sliderRow({
        label: tr(label), min: -1, max: 1, step: 0.01, neutral: 0, key: 'hsl_' + f,
        onInput: (v) => dev.setEdits({ [key()]: v === 0 ? null : v }, { live: true }),
        onChange: (v) => dev.setEdits({ [key()]: v === 0 ? null : v }),
      });
      row.field = f;
      row.label = label;
      return row;
    });
    const hslHead = rowHeading(tr('hsl'));
    const status = document.createElement('div');
    status.className = 'panel-reply';
    root.append(curvesHead, graph.el, hslHead, swatches, bandName, ...rows.map((r) => r.el), status);

    // The swatches' marks of the bands someone changed.
    function markSwatches(e) {
      for (const s of swatchButtons) {
        const changed = !!e && HSL_FIELDS.some(([f]) => (e[`hsl_${s.dataset.band}_${f}`] || 0) !== 0);
        s.classList.toggle('changed', changed);
      }
    }

    function show() {
      const e = dev.edits();
      const lang = ctx.lang();
      curvesHead.textContent = tr('curves');
      hslHead.textContent = tr('hsl');
      status.textContent = e ? '' : tr('noPhoto');
      for (const s of swatchButtons) {
        const b = BANDS.find((x) => x.band === s.dataset.band);
        s.classList.toggle('on', b === band);
        s.title = lang === 'es' ? b.es : b.en;
        s.setAttribute('aria-label', s.title);
      }
      markSwatches(e);
      bandName.textContent = lang === 'es' ? band.es : band.en;
      for (const r of rows) {
        r.input.dataset.key = `hsl_${band.band}_${r.field}`;
        r.setLabel(tr(r.label));
        r.set(e ? e[`hsl_${band.band}_${r.field}`] || 0 : 0);
        r.setDisabled(!e);
      }
      graph.redraw();
    }

    dev.onReply((reply, info) => {
      if (info.photoId !== dev.photoId() || !reply || !reply.histo) return;
      histo = reply.histo;
      // Drafts can come faster than the page paints: the histogram behind
      // the curve follows them once a frame.
      graph.redrawSoon();
    });
    // A drag's steps come from the graph, which draws itself, or from an HSL
    // row, which shows its own value: only the marks can change.
    dev.onChange((info) => {
      if (info.reason === 'live') markSwatches(dev.edits());
      else if (info.reason !== 'derived') show();
    });
    this.update = () => show();
    // The graph is square to the panel's width, known once it is laid out.
    new ResizeObserver(() => graph.redraw()).observe(graph.el);
    show();
  },
};
