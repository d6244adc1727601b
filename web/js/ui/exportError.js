// The words of a single export's failure, in the language the page shows.
// The host answers "Export failed: " and a reason; a reason it gives as a
// token (a full disk, a write withdrawn at a quit, as the batch gives them)
// is worded here, a read the disk failed as every reader says it, any other
// (the system's own text) is shown as it came.
import { t } from '../i18n.js';
import { readFailureText } from '../hostWords.js';

const PREFIX = 'Export failed: ';
const REASONS = {
  'disco lleno': 'exportDiskFull',
  cancelado: 'exportCancelledQuit',
  'Cannot load': 'exportCannotLoad',
};

// The reason alone, after "could not export".
export function exportErrorReason(message) {
  const m = String(message ?? '');
  const why = m.startsWith(PREFIX) ? m.slice(PREFIX.length) : m;
  return REASONS[why] ? t(REASONS[why]) : readFailureText(why);
}

// The whole line.
export function exportErrorText(message) {
  return `${t('exportFailed')}: ${exportErrorReason(message)}`;
}
