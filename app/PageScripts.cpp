#include "app/PageScripts.h"

#include "platform/json.h"

namespace orv::app {

namespace {

// orvAction: the callback id is "orv_", a tag drawn afresh for each load of
// the page, "_" and a per-load counter. The tag keeps an answer meant for
// the page before a reload (a job it started that finishes later) from
// settling a request of this page that happens to have the same number.
// A generated id the table already holds (the page chose it for a request
// of its own) is passed over, so no request takes another's place.
// The page's own params are copied over the message last, so a page that
// passes its own `callbackId` or `action` gets exactly what it asked for
// (the answer reaches a function it set under its id, and the promise);
// a callbackId that no answer could come back under (not a string, or not
// well-formed text) is refused here in words instead of never answered.
// The table has no prototype: an id named like an inherited member
// ("toString", "constructor", "__proto__") is an entry like any other.
// `options.whole`: the reply settles the promise as it came, an error reply
// included, for replies whose error carries more than its text.
constexpr const char* kBridgeScript = R"JS(
window._orvCallbacks = Object.create(null);
window._orvCallbackId = 0;
window._orvLoadTag = (function () {
  try {
    var a = new Uint32Array(2);
    crypto.getRandomValues(a);
    return a[0].toString(36) + a[1].toString(36);
  } catch (e) {}
  return Math.floor(Math.random() * 4294967296).toString(36) + Date.now().toString(36);
})();
window.orvAction = function (action, params, options) {
  var whole = !!(options && options.whole);
  var table = window._orvCallbacks;
  var holds = function (key) { return Object.prototype.hasOwnProperty.call(table, key); };
  return new Promise(function (resolve, reject) {
    var id;
    do {
      window._orvCallbackId += 1;
      id = 'orv_' + window._orvLoadTag + '_' + window._orvCallbackId;
    } while (holds(id));
    var msg = { callbackId: id, action: action };
    var p = params || {};
    Object.keys(p).forEach(function (k) { msg[k] = p[k]; });
    var answer = null, own = null;
    // What the page held under the id before this request is its again.
    var refuse = function (word, detail) {
      if (answer && table[cid] === answer) {
        if (own) table[cid] = own;
        else delete table[cid];
      }
      reject(new Error(word));
      window.orvAction('diag', { msg: '\u2717 ' + detail }).catch(function () {});
    };
    var cid = msg.callbackId;
    if (typeof cid !== 'string' || !cid ||
        /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/.test(cid)) {
      refuse('callbackId', 'callbackId no válido para ' + String(action));
      return;
    }
    // A function the page put under its own id is where that id's answer
    // goes; the promise settles as well, so no request waits for ever.
    own = cid !== id && holds(cid) && typeof table[cid] === 'function' ? table[cid] : null;
    answer = function (reply) {
      if (holds(cid) && table[cid] === answer) delete table[cid];
      if (!whole && reply && reply.error) reject(new Error(reply.error));
      else resolve(reply);
      if (own) own(reply);
    };
    table[cid] = answer;
    // The web view drops a message holding a function or a symbol without a
    // word: it is refused here as the host refuses one it cannot read, so
    // its promise does not wait for an answer that cannot come.
    if (typeof structuredClone === 'function') {
      try { structuredClone(msg); } catch (e) {
        refuse('mensaje', 'mensaje ilegible (sin JSON, [' + String(msg.callbackId).slice(0, 64) + ']): ' + String(e && e.message));
        return;
      }
    }
    window.webkit.messageHandlers.orv.postMessage(msg);
  });
};
window.__ORV_APP__ = true;
)JS";

constexpr const char* kErrorForwarding = R"JS(
/* script errors of the page reach the diagnostic log */
(function () {
  function send(text) {
    try { window.orvAction('diag', { msg: text }); } catch (e) {}
  }
  function describe(x) {
    if (x && x.stack) return String(x.stack);
    if (x && x.message) return String(x.message);
    return String(x);
  }
  window.addEventListener('error', function (ev) {
    send('error: ' + (ev.message || '') + ' @' + (ev.filename || '') + ':' + (ev.lineno || 0));
  });
  window.addEventListener('unhandledrejection', function (ev) {
    send('promesa: ' + describe(ev.reason));
  });
  var original = console.error;
  console.error = function () {
    var parts = Array.prototype.map.call(arguments, describe);
    send('console.error: ' + parts.join(' '));
    return original.apply(console, arguments);
  };
})();
)JS";

constexpr const char* kFreezeScript = R"JS(
/* the host's globals cannot be replaced by the page */
['orvAction', '__ORV_APP__', '__ORV_VERSION__', '__ORV_TESTERS__', '__ORV_TRABAJO__',
 '__ORV_IDIOMA_SISTEMA__', '__ORV_SOPORTE__', '__ORV_IDIOMA__'].forEach(function (name) {
  Object.defineProperty(window, name, { writable: false, configurable: false });
});
)JS";

// A JSON string literal is also a valid JavaScript string literal (the JSON
// writer escapes U+2028/U+2029), so a value can never end the literal early.
std::string literal(const std::string& s) {
    return orv::json::write(boost::json::value(boost::json::string(s))).value_or("\"\"");
}

}  // namespace

std::string documentStartScript(const PageGlobals& g) {
    std::string out = kBridgeScript;
    out += "/* page globals */\n";
    out += "window.__ORV_VERSION__ = " + literal(g.version) + ";";
    out += "window.__ORV_TESTERS__ = " + std::string(g.testers ? "true" : "false") + ";";
    out += "window.__ORV_TRABAJO__ = " + std::string(g.trabajo ? "true" : "false") + ";";
    out += "window.__ORV_IDIOMA_SISTEMA__ = " + literal(g.idiomaSistema) + ";";
    out += "window.__ORV_SOPORTE__ = " + literal(g.soporte) + ";";
    out += "window.__ORV_IDIOMA__ = " + literal(g.idioma) + ";\n";
    if (g.forwardErrors) out += kErrorForwarding;
    out += kFreezeScript;
    return out;
}

const std::string& contentSecurityPolicy() {
    static const std::string policy =
        "default-src 'self' 'unsafe-inline' 'unsafe-eval' data: blob: file:; connect-src 'none'; "
        "img-src 'self' data: blob: file:; font-src 'self' data: file:; "
        "style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline' 'unsafe-eval'; "
        "object-src 'none'; base-uri 'self';";
    return policy;
}

std::string cspScript() {
    return "(function () {\n"
           "  var m = document.createElement('meta');\n"
           "  m.httpEquiv = 'Content-Security-Policy';\n"
           "  m.content = " + literal(contentSecurityPolicy()) + ";\n"
           "  var head = document.head || document.documentElement;\n"
           "  if (head) head.insertBefore(m, head.firstChild);\n"
           "})();\n";
}

const char* const kReplyBody =
    "var k = JSON.parse(id), t = window._orvCallbacks;"
    "if (!Object.prototype.hasOwnProperty.call(t, k)) throw new Error('no request waits under this id');"
    "t[k](JSON.parse(s));";

std::string replyIdArgument(const std::string& callbackId) { return literal(callbackId); }

const char* const kPageCallBody =
    "var f = window[fn]; if (typeof f === 'function') f.apply(window, JSON.parse(a));";

const char* const kBootDoneScript =
    "document.documentElement.classList.remove('boot'); "
    "document.documentElement.classList.add('boot-done');";

const char* const kTwoFramesBody =
    "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));";

}  // namespace orv::app
