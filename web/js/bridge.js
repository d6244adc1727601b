// The page's one way to the native side. `action` wraps the injected
// orvAction (which names each request with its own callback id) so every
// caller gets a promise and the log sees each request and its answer; `on`
// routes the functions the host calls by name (window._orvProgress …) to any
// number of listeners, so views and panels never overwrite each other's hooks.

const listeners = new Map();   // page function name → Set of listeners
const logSinks = new Set();

export function onLog(fn) { logSinks.add(fn); }

function log(kind, text) {
  for (const fn of logSinks) {
    try { fn(kind, text); } catch (e) { /* a broken log view must not break a request */ }
  }
}

function short(v) {
  let s;
  try { s = JSON.stringify(v); } catch (e) { s = String(v); }
  return s && s.length > 240 ? s.slice(0, 240) + '…' : s;
}

export function available() { return typeof window.orvAction === 'function'; }

// Rejects with the reply's error text (orvAction turns {"error": …} replies
// into rejections) or when the page runs outside the application.
//
// `whole`: the reply as it came, an error reply included, for the replies
// whose error carries more than its text (an import refused for access
// says how many files and where). The injected orvAction does it, so such a
// request gets the same checks and the same per-load callback ids.
export function action(name, params, { quiet = false, whole = false } = {}) {
  if (!available()) return Promise.reject(new Error('sin puente nativo'));
  if (!quiet) log('out', '→ ' + name + (params ? ' ' + short(params) : ''));
  return window.orvAction(name, params || {}, whole ? { whole: true } : undefined).then(
    (reply) => { if (!quiet) log(reply && reply.error ? 'err' : 'ok', '← ' + name + ' ' + short(reply)); return reply; },
    (err) => { log('err', '✗ ' + name + ': ' + (err && err.message)); throw err; });
}

// Installs window[name] once; it hands its arguments to every listener.
// Returns a function that removes this listener.
export function on(name, fn) {
  if (typeof name !== 'string' || !/^_?[A-Za-z][A-Za-z0-9_]*$/.test(name)) throw new Error('bad page function ' + name);
  let set = listeners.get(name);
  if (!set) {
    set = new Set();
    listeners.set(name, set);
    window[name] = function (...args) {
      let result;
      for (const f of [...set]) {
        try { const r = f(...args); if (r !== undefined) result = r; }
        catch (e) { console.error('listener of ' + name + ' failed:', e); }
      }
      return result;
    };
  }
  set.add(fn);
  return () => set.delete(fn);
}

export function fileURL(path) {
  return 'file://' + String(path).split('/').map(encodeURIComponent).join('/');
}

// The JSON texts the records keep (edits, crop); bad text reads as `fallback`.
export function parsedText(text, fallback) {
  if (typeof text !== 'string' || !text) return fallback;
  try { return JSON.parse(text); } catch (e) { return fallback; }
}
