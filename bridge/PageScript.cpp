#include "bridge/PageScript.h"

#include "platform/json.h"

namespace orv::bridge {

namespace {
std::string literal(std::string_view text) {
    // A JSON string is a valid script string literal (the writer escapes
    // quotes, control characters and U+2028/U+2029).
    return *json::write(boost::json::value(boost::json::string(text)));
}
}  // namespace

std::string replyScript(std::string_view callbackId, std::string_view replyJson) {
    std::string s = "window._orvCallbacks[";
    s += literal(callbackId);
    s += "](";
    s += replyJson;
    s += ");";
    return s;
}

bool isPageFunctionName(std::string_view name) {
    if (name.empty()) return false;
    bool atStart = true;
    for (char c : name) {
        bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '$';
        bool digit = c >= '0' && c <= '9';
        if (c == '.') {
            if (atStart) return false;
            atStart = true;
            continue;
        }
        if (!(letter || (digit && !atStart))) return false;
        atStart = false;
    }
    return !atStart;
}

std::string pageCallScript(std::string_view function, std::string_view argsJson) {
    // Looks the function up by name as data; calls it only when defined.
    std::string s = "(function(n,a){var f=n.split('.').reduce(function(o,k){return o==null?o:o[k];},window);"
                    "if(typeof f==='function')f.apply(null,a);})(";
    s += literal(function);
    s += ",";
    s += argsJson;
    s += ");";
    return s;
}

}  // namespace orv::bridge
