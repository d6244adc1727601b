// Developing tools for the current photo: upright in one click, automatic
// white balance, baking the edits into a TIFF, picking the film base by hand
// on the raw negative, the white-balance dropper, and the file shown both
// ways (as it is and converted). Every answer is shown as text; pictures go
// in only as data or file URLs; after each change the photo's thumbnail is
// made again and the catalog reloaded.
import { latest, parseEdits, renderFields, storeEdits, errorText } from './photoEdits.js';

import { buttonRow } from '../ui/row.js';
import { previewFailureText, notSavedText } from '../hostWords.js';
import { writeConv } from '../convLane.js';
const TEXT = {
  orient: { es: 'Orientar', en: 'Orient' },
  autoWB: { es: 'Balance auto', en: 'Auto balance' },
  bake: { es: 'Hornear', en: 'Bake' },
  base: { es: 'Base a mano', en: 'Pick base' },
  dropper: { es: 'Cuentagotas', en: 'Dropper' },
  polarity: { es: 'Polaridad', en: 'Polarity' },
  noPhoto: { es: 'Ninguna foto seleccionada', en: 'No photo selected' },
  working: { es: 'Trabajando…', en: 'Working…' },
  rotated: { es: 'Girada ', en: 'Turned ' },
  step: { es: ' cuarto', en: ' quarter turn' },
  steps: { es: ' cuartos', en: ' quarter turns' },
  upright: { es: 'Ya está derecha', en: 'Already upright' },
  applied: { es: 'Balance: ', en: 'Balance: ' },
  skipped: { es: 'Sin color que equilibrar', en: 'No colour to balance' },
  baked: { es: 'Horneada: ', en: 'Baked: ' },
  clickBase: { es: 'Pulse sobre la base de la película', en: 'Click on the film base' },
  clickGrey: { es: 'Pulse sobre algo neutro', en: 'Click on something neutral' },
  baseOk: { es: 'Base: ', en: 'Base: ' },
  tramos: { es: ' · muestras ', en: ' · samples ' },
  mesa: { es: 'Eso es la mesa de luz', en: 'That is the light table' },
  oscuro: { es: 'Eso no es base de película', en: 'That is not film base' },
  baseKept: { es: 'base de la película guardada', en: 'film base stored' },
  baseNotKept: { es: 'No se pudo guardar la base: ', en: 'Could not store the film base: ' },
  asIs: { es: 'Tal cual', en: 'As it is' },
  developed: { es: 'Revelada', en: 'Converted' },
  error: { es: 'Error: ', en: 'Error: ' },
};

function t(ctx, key) {
  const e = TEXT[key];
  return ctx.lang() === 'en' ? e.en : e.es;
}

// Only pictures the bridge makes: inline JPEG data or local files.
export function safeSrc(url) {
  return typeof url === 'string' && (url.startsWith('data:image/jpeg;base64,') || url.startsWith('file://'))
    ? url
    : '';
}

// The photo as the actions read it: what the develop view renders, with its edits.
export function photoParams(photo) {
  return { ...renderFields(photo), params: parseEdits(photo.edits) };
}

// The reply in words; data only ever goes in as text.
export function describe(ctx, name, reply) {
  if (!reply || typeof reply !== 'object') return t(ctx, 'error') + String(reply);
  if (typeof reply.error === 'string') return t(ctx, 'error') + reply.error;
  switch (name) {
    case 'autoOrient':
      if (!reply.rotated) return t(ctx, 'upright');
      return t(ctx, 'rotated') + Number(reply.steps) + t(ctx, Number(reply.steps) === 1 ? 'step' : 'steps');
    case 'autoWB':
    case 'sampleColor':
      if (reply.skipped) return t(ctx, 'skipped');
      return t(ctx, 'applied') + Number(reply.temperature) + ' K · ' + Number(reply.tint);
    case 'bakeEdits':
      return t(ctx, 'baked') + String(reply.bakedPath);
    case 'muestrearBase':
      if (reply.ok) {
        return t(ctx, 'baseOk') + [reply.baseR, reply.baseG, reply.baseB].map((v) => Number(v).toFixed(4)).join(' ')
          + t(ctx, 'tramos') + Number(reply.tramos);
      }
      return reply.motivo === 'mesa' ? t(ctx, 'mesa') : reply.motivo === 'oscuro' ? t(ctx, 'oscuro')
        : t(ctx, 'error') + String(reply.motivo);
    default:
      return '';
  }
}

// The photo's file name, to say which photo an answer belongs to.
function nameOf(photo) {
  if (typeof photo.filename === 'string' && photo.filename) return photo.filename;
  return typeof photo.path === 'string' ? photo.path.split('/').pop() : String(photo.id);
}

// Where a click fell, as fractions of the picture shown.
function fractions(img, ev) {
  const r = img.getBoundingClientRect();
  if (!r.width || !r.height) return null;
  return { x: (ev.clientX - r.left) / r.width, y: (ev.clientY - r.top) / r.height };
}

export default {
  id: 'develop-tools',
  title: { es: 'Herramientas de revelado', en: 'Developing tools' },
  view: 'develop',
  mount(el, ctx) {
    const row = buttonRow();
    const out = document.createElement('div');
    out.className = 'panel-reply';
    out.setAttribute('role', 'status');
    const pictures = document.createElement('div');
    pictures.className = 'panel-pictures';

    const buttons = [];
    const busy = (on) => buttons.forEach((b) => { b.disabled = on; });
    // The photo with the edits the develop view still held unsaved.
    const current = async (key) => {
      const photo = await latest(ctx, 'develop-tools ' + key);
      if (!photo) out.textContent = t(ctx, 'noPhoto');
      return photo;
    };
    const refresh = async (photo) => {
      await ctx.action('refreshThumbnail', { photoId: photo.id }).catch(() => null);
      await ctx.refresh();
    };
    const guarded = async (work) => {
      busy(true);
      out.textContent = t(ctx, 'working');
      try {
        await work();
      } catch (e) {
        out.textContent = t(ctx, 'error') + errorText(e);
      } finally {
        busy(false);
      }
    };
    const picture = (src, caption, onClick) => {
      const fig = document.createElement('figure');
      const img = document.createElement('img');
      img.src = safeSrc(src);
      img.style.maxWidth = '100%';
      img.draggable = false;
      if (onClick) {
        img.style.cursor = 'crosshair';
        img.addEventListener('click', (ev) => {
          const f = fractions(img, ev);
          if (f) onClick(f);
        });
      }
      fig.appendChild(img);
      if (caption) {
        const cap = document.createElement('figcaption');
        cap.textContent = caption;
        fig.appendChild(cap);
      }
      pictures.appendChild(fig);
      return img;
    };
    const make = (key, handler) => {
      const b = document.createElement('button');
      b.type = 'button';
      b.dataset.tool = key;
      b.textContent = t(ctx, key);
      b.addEventListener('click', () => guarded(async () => {
        const photo = await current(key);
        if (photo) await handler(photo);
      }));
      buttons.push(b);
      row.appendChild(b);
    };

    make('orient', async (photo) => {
      out.textContent = describe(ctx, 'autoOrient', await ctx.action('autoOrient', { photoId: photo.id }));
      await refresh(photo);
    });
    make('autoWB', async (photo) => {
      out.textContent = describe(ctx, 'autoWB', await ctx.action('autoWB', { photoId: photo.id }));
      await refresh(photo);
    });
    make('bake', async (photo) => {
      const p = photoParams(photo);
      const reply = await ctx.action('bakeEdits', { ...p, photoId: photo.id });
      out.textContent = describe(ctx, 'bakeEdits', reply);
      await refresh(photo);
    });
    make('base', async (photo) => {
      const p = photoParams(photo);
      const reply = await ctx.action('baseNegativo', { path: p.path, rotate90: p.rotate90 });
      pictures.replaceChildren();
      if (typeof reply.error === 'string') {
        out.textContent = t(ctx, 'error') + reply.error;
        return;
      }
      out.textContent = t(ctx, 'clickBase');
      picture(reply.imagen, null, (f) => guarded(async () => {
        const r = await ctx.action('muestrearBase', { path: p.path, rotate90: p.rotate90, x: f.x, y: f.y,
          filmStock: p.filmStock });
        // The answer belongs to the negative it was picked on: said as it
        // stands while that photo is shown, and with its name once another is.
        const here = () => { const c = ctx.current(); return !!c && c.id === photo.id; };
        const say = (text) => { out.textContent = here() ? text : nameOf(photo) + ': ' + text; };
        say(describe(ctx, 'muestrearBase', r));
        if (!r.ok) return;
        // The base found becomes that photo's fixed film base, beside the
        // conversion settings it holds when the write has its turn, also
        // when another photo was opened while the base was being read.
        try {
          const stored = await writeConv(ctx.action, photo.id,
            (set) => ({ ...set, baseR: r.baseR, baseG: r.baseG, baseB: r.baseB }));
          const unwritten = notSavedText(stored);
          if (unwritten) say(unwritten);
          else if (!here()) say(t(ctx, 'baseKept'));
        } catch (e) {
          say(t(ctx, 'baseNotKept') + errorText(e));
        }
      }));
    });
    make('dropper', async (photo) => {
      const p = photoParams(photo);
      const reply = await ctx.action('fastPreview', { path: p.path, filmStock: p.filmStock, isNegative: p.isNegative,
        crop: p.crop, rotate90: p.rotate90, params: {}, maxW: 900, maxH: 900 });
      pictures.replaceChildren();
      if (typeof reply.error === 'string') {
        out.textContent = t(ctx, 'error') + previewFailureText(reply.error);
        return;
      }
      out.textContent = t(ctx, 'clickGrey');
      picture(reply.preview || reply.url, null, (f) => guarded(async () => {
        const r = await ctx.action('sampleColor', { path: p.path, px: f.x, py: f.y, isNegative: p.isNegative,
          filmStock: p.filmStock, crop: p.crop, rotate90: p.rotate90 });
        out.textContent = describe(ctx, 'sampleColor', r);
        // The picked balance becomes the photo's temperature and tint (the
        // develop view shows them on its sliders and renders them).
        const now = await latest(ctx, 'develop-tools dropper');
        if (!now || now.id !== photo.id || !Number.isFinite(r.temperature) || !Number.isFinite(r.tint)) return;
        const edits = parseEdits(now.edits);
        edits.temperature = r.temperature;
        edits.tint = r.tint;
        await storeEdits(ctx, photo.id, edits);
      }));
    });
    make('polarity', async (photo) => {
      const reply = await ctx.action('previewPolaridades', { path: photoParams(photo).path });
      pictures.replaceChildren();
      if (typeof reply.error === 'string') {
        out.textContent = t(ctx, 'error') + reply.error;
        return;
      }
      out.textContent = '';
      picture(reply.talCual, t(ctx, 'asIs'));
      picture(reply.revelado, t(ctx, 'developed'));
    });

    el.append(row, out, pictures);

    // Another photo: the pictures and replies of the last one would act on
    // it (a click on its film base), so they go.
    let shownId = ctx.current() && ctx.current().id;
    this.update = () => {
      const id = ctx.current() && ctx.current().id;
      if (id === shownId) return;
      shownId = id;
      pictures.replaceChildren();
      out.textContent = '';
    };
  },
};
