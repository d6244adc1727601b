// A JPEG the host could not hold to its size limit at any quality, in words:
// the limit and the size written. `key` is the single export's text or the
// batch's, whose `files` is how many missed it and `largestBytes` the largest.
import { t, lang } from '../i18n.js';

export function sizeLimitText(key, m) {
  const count = (v) => Number(v).toLocaleString(lang() === 'en' ? 'en-US' : 'es-ES');
  return t(key).replace('{n}', count(m.files)).replace('{kb}', count(m.limitKB))
    .replace('{bytes}', count(m.bytes ?? m.largestBytes));
}
