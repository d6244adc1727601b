// A typed export folder checked against the host's export rule while it is
// typed. checkExportConflicts answers both the names already taken there and
// whether exports may write to the folder at all, so a folder outside the
// rule is refused in words under the field before any export starts, and the
// caller keeps its export buttons greyed until the folder stands allowed.
// A folder on a disk that does not answer is refused in words of its own:
// nothing is wrong with it but the silence, which may end.
// Used by the export sheet and by the batch export panel alike.
import { t } from '../i18n.js';

const REFUSED_COLOUR = '#e07a6a';  // the page's colour for a failure
const TYPING_PAUSE_MS = 150;       // one check per pause in typing, not per key

function note(cls, key) {
  const p = document.createElement('p');
  p.className = cls;
  p.dataset.t = key;
  p.textContent = t(key);
  p.style.margin = '0';
  return p;
}

// `ask(dir)` resolves with checkExportConflicts' reply for `dir`.
// `onReply(reply)` hears null when a check starts and the reply of each
// check that still stands (null when the folder is empty or the check failed).
// `onChange()` follows every change of state, for the caller's buttons.
// `emptyOk`: an empty field is fine (the caller then asks for a folder).
export function folderRule(field, { ask, onReply = () => {}, onChange = () => {}, emptyOk = false }) {
  let folder = field.value.trim();
  let allowed = false;
  let checking = null;    // the check under way; 'typed' while a pause is awaited
  let timer = 0;

  const rule = note('dim', 'exportFolderRule');
  rule.classList.add('export-folder-rule');
  const refused = note('err', 'exportFolderRefused');
  refused.classList.add('export-folder-refused');
  refused.setAttribute('role', 'alert');
  refused.style.color = REFUSED_COLOUR;
  refused.hidden = true;

  function show() {
    const no = !!folder && checking === null && !allowed;
    field.classList.toggle('refused', no);
    field.style.borderColor = no ? REFUSED_COLOUR : '';
    field.setAttribute('aria-invalid', no ? 'true' : 'false');
    refused.hidden = !no;
    onChange();
  }

  // Asks about the folder as the field now holds it. A newer check voids an
  // older one; the promise resolves with the reply if it still stands.
  function check() {
    clearTimeout(timer);
    folder = field.value.trim();
    allowed = false;
    onReply(null);
    if (!folder) { checking = null; show(); return Promise.resolve(null); }
    const asked = folder;
    const run = (async () => {
      let r = null;
      try { r = await ask(asked); } catch (e) { /* the log shows it; the folder stays refused */ }
      if (checking !== run) return null;
      checking = null;
      allowed = !!(r && r.allowed === true);
      // A folder whose disk did not answer is not refused by the rule: say which.
      refused.dataset.t = r && r.unanswered === true ? 'exportFolderUnanswered' : 'exportFolderRefused';
      refused.textContent = t(refused.dataset.t);
      onReply(r);
      show();
      return r;
    })();
    checking = run;
    show();
    return run;
  }

  function typed() {
    folder = field.value.trim();
    clearTimeout(timer);
    checking = folder ? 'typed' : null;  // no verdict on this text yet: exports wait
    show();
    timer = setTimeout(check, TYPING_PAUSE_MS);
  }

  field.addEventListener('input', typed);
  field.addEventListener('keydown', (ev) => {
    if (ev.key === 'Enter') { ev.preventDefault(); check(); }
  });

  return {
    notes: [rule, refused],
    folder: () => folder,
    // A folder that came from elsewhere (a dialog, the last one used).
    set(path) { field.value = path; folder = path.trim(); },
    check,
    ready: () => checking === null && (folder ? allowed : emptyOk),
    refresh: show,
  };
}
