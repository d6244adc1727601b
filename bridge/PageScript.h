#pragma once
// Script texts for a sink that evaluates script in the page. The callback id
// and the function name are embedded as JSON string literals, so no id can
// break out of the script; reply and argument texts come from the JSON writer.
#include <string>
#include <string_view>

namespace orv::bridge {

// window._orvCallbacks["<id>"](<replyJson>);
std::string replyScript(std::string_view callbackId, std::string_view replyJson);
// Calls window[<fn>] with the arguments when the page defines it.
std::string pageCallScript(std::string_view function, std::string_view argsJson);
// A page function name we call: an identifier, optionally dotted.
bool isPageFunctionName(std::string_view name);

}  // namespace orv::bridge
