#pragma once
// The scripts the host puts into every load of the page, and the small
// script bodies it runs there. Plain text builders with no GTK or WebKit in
// them, so the JavaScript can be tested in a bare JavaScriptCore context.
#include <string>

namespace orv::app {

// What the document-start script hands to the page as frozen globals.
struct PageGlobals {
    std::string version;          // window.__ORV_VERSION__
    bool testers = false;         // window.__ORV_TESTERS__
    bool trabajo = false;         // window.__ORV_TRABAJO__
    std::string idiomaSistema;    // window.__ORV_IDIOMA_SISTEMA__, "es" or "en"
    std::string soporte;          // window.__ORV_SOPORTE__, the address feedback mail goes to
    // window.__ORV_IDIOMA__: the language the host speaks (its preference,
    // else the system's), "es" or "en". The page starts in it, whatever its
    // own storage remembers, so menus and page never disagree.
    std::string idioma;
    bool forwardErrors = false;   // true when the diagnostic log is on
};

// Bridge script, globals, optional error forwarding and the freeze, in that
// order; injected at document start in the main frame.
std::string documentStartScript(const PageGlobals& globals);

// The content-security policy text, also the web view's default policy.
const std::string& contentSecurityPolicy();

// Puts the policy as the first <meta> of the head; injected at document end.
std::string cspScript();

// Bodies for the async-function call of the web view. Every value they need
// arrives as an argument, so nothing from outside is ever spliced into code.
// reply: arguments `id` (the callback id's JSON text, replyIdArgument) and
// `s` (the reply's JSON text). Settles the request under that id, and only
// one the page's table holds as its own.
extern const char* const kReplyBody;
// The `id` argument of kReplyBody for a callback id: its JSON text, which
// holds no NUL whatever the id holds.
std::string replyIdArgument(const std::string& callbackId);
// page call: arguments `fn` (global function name) and `a` (JSON array text).
extern const char* const kPageCallBody;
// promotion: swaps the boot classes on the root element.
extern const char* const kBootDoneScript;
// resolves after the second painted frame.
extern const char* const kTwoFramesBody;

}  // namespace orv::app
