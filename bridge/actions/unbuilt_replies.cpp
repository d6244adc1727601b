// Answers of listed actions whose work this program does not have yet, so
// the page's promise always settles. A group that implements an action
// registers a handler and this answer is no longer used for it.
#include <unordered_map>

#include "bridge/actions/ActionGroups.h"

namespace bj = boost::json;

namespace orv::bridge {

std::optional<bj::object> unbuiltReply(std::string_view action) {
    if (action == "quitApp") return std::nullopt;
    // Where an action has a failure answer of its own, the page already
    // knows how to show it.
    static const std::unordered_map<std::string_view, bj::object> own = {
        {"tetherPreviewLarge", {{"url", ""}}},
    };
    auto it = own.find(action);
    if (it != own.end()) return it->second;
    return bj::object{{"error", "no_disponible"}};
}

}  // namespace orv::bridge
