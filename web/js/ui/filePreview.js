// A file looked at before it joins the catalog or before a photo is relinked
// to it: the host's small picture of it, converted to a positive when the
// file is raw or a negative. Lists of files ask for their pictures only as
// each comes into view and a few at a time, so a long list does not keep the
// host converting pictures nobody looks at.

const PROBLEMS = {
  cannot_read: { es: 'No se pudo leer el archivo', en: 'The file could not be read' },
  convert_failed: { es: 'No se pudo convertir el negativo', en: 'The negative could not be converted' },
  encode_failed: { es: 'No se pudo preparar la imagen', en: 'The picture could not be prepared' },
  failed: { es: 'No hay vista previa', en: 'No preview' },
};

// The photographer's words for a preview that did not come.
export function problemText(code, lang) {
  const row = PROBLEMS[code] || PROBLEMS.failed;
  return row[lang] || row.es;
}

// { src } with the picture's data URL, or { error } with the host's reason
// (one of the keys above). A picture whose data came empty is no picture.
export async function filePreview(action, path) {
  try {
    const r = await action('previewFile', { path });
    const src = r && (typeof r.preview === 'string' ? r.preview : r.image);
    if (typeof src !== 'string' || !src.startsWith('data:image/')) return { error: 'cannot_read' };
    if (!src.includes(',') || src.endsWith(',')) return { error: 'encode_failed' };
    return { src };
  } catch (e) {
    const code = e && e.message;
    return { error: Object.prototype.hasOwnProperty.call(PROBLEMS, code) ? code : 'failed' };
  }
}

// Pictures for the places of a list, asked for when a place comes into view,
// at most `few` at once. watch(place, path, shown) calls shown(result) once,
// with what filePreview answered; stop() drops what has not started. Places
// of one file (virtual copies share their original) ask for it once.
export function lazyPreviews(action, { few = 3 } = {}) {
  const waiting = [];          // places in view, in the order they came
  const jobs = new Map();      // place → { path, shown }
  const asked = new Map();     // path → its answer, promised
  let running = 0;
  let stopped = false;
  const pump = () => {
    while (!stopped && running < few && waiting.length) {
      const place = waiting.shift();
      const job = jobs.get(place);
      if (!job) continue;
      jobs.delete(place);
      running += 1;
      if (!asked.has(job.path)) asked.set(job.path, filePreview(action, job.path));
      asked.get(job.path).then((res) => {
        running -= 1;
        if (!stopped) {
          try { job.shown(res); } catch (e) { console.error('preview place failed:', e); }
        }
        pump();
      });
    }
  };
  const seen = typeof IntersectionObserver === 'function'
    ? new IntersectionObserver((entries) => {
      for (const e of entries) {
        if (!e.isIntersecting) continue;
        seen.unobserve(e.target);
        waiting.push(e.target);
      }
      pump();
    }, { rootMargin: '120px' })
    : null;
  return {
    watch(place, path, shown) {
      if (stopped) return;
      jobs.set(place, { path, shown });
      if (seen) seen.observe(place);
      else { waiting.push(place); pump(); }
    },
    stop() {
      stopped = true;
      jobs.clear();
      waiting.length = 0;
      if (seen) seen.disconnect();
    },
  };
}
