// Words the host gives in its replies (in Spanish, or in the readers' own
// English), said in the page's language where the page knows them; any
// other words are shown as they came.
import { t, lang } from './i18n.js';

// The disk failed a read of the file: the preview's words ("no se puede leer
// el original (cannot read: …)") and the export's ("Cannot read: …").
const UNREADABLE = /^(no se puede leer el original|cannot read)\b/i;

export function readFailureText(text) {
  const m = typeof text === 'string' ? text : String(text ?? '');
  return UNREADABLE.test(m) ? t('fileUnreadable') : m;
}

// A file the decoders refused, said in the page's words (`words`) with the
// library's own text after, in brackets: the photographer reads what
// happened, the library's text helps whoever looks into it. A read the disk
// failed is said as every reader says it.
export function decoderRefusalText(reason, words) {
  const m = typeof reason === 'string' ? reason.trim() : '';
  if (!m) return words;
  const read = readFailureText(m);
  return read !== m ? read : `${words} (${m})`;
}

// Why the fast preview gave no picture: its own reasons, and a failed read.
const PREVIEW_REASONS = [
  [/^el original no está en disco$/, 'previewOriginalMissing'],
  [/^previewBase devolvió nil\b/, 'previewNoBase'],
  [/^(el render no produjo imagen|Preview failed)$/, 'previewNoPicture'],
  [/^no se pudo escribir la copia de detalle$/, 'previewDetailNotWritten'],
];

export function previewFailureText(text) {
  const m = readFailureText(text);
  for (const [words, key] of PREVIEW_REASONS) if (words.test(m)) return t(key);
  return m;
}

// A picture over the pixel limit, as the import refuses it.
const TOO_LARGE = /demasiado grande: (\d+) × (\d+) píxeles, más de los (\d+) millones/;

export function tooLargeText(text) {
  const m = TOO_LARGE.exec(typeof text === 'string' ? text : '');
  if (!m) return null;
  return t('importTooLarge').replace('{w}', m[1]).replace('{h}', m[2]).replace('{max}', m[3]);
}

// A change the host kept but did not write (another copy holds the catalog,
// or its lock cannot be used): the reply says so beside its own members,
// with the reason in both languages and whether a later save will come.
// Null for a reply that says nothing of the kind.
export function notSavedText(reply) {
  if (!reply || typeof reply !== 'object' || reply.saved !== false) return null;
  const why = reply.notSavedWhy && typeof reply.notSavedWhy === 'object' ? reply.notSavedWhy[lang()] : null;
  if (typeof why !== 'string') return typeof reply.notSaved === 'string' ? reply.notSaved : t('notSavedNever').replace('{v}', '');
  return t(reply.savedLater === true ? 'notSavedYet' : 'notSavedNever').replace('{v}', why);
}
