#pragma once
// The members of page actions that name a folder or a file on disk, declared
// once: the dispatcher judges them all before any handler runs, so no action
// acts on, or keeps in a record, a path that means whatever the program's
// working folder happens to hold.
#include <boost/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace orv::bridge {

struct PagePathMember {
    std::string_view action;
    std::string_view member;  // text, or an array of texts
    // The member is read by the safe-folder rule, which takes the home
    // folder as "~" too.
    bool home = false;
};

// The first path in `message` that is not a full path (platform::isFullPath)
// for one of `action`'s path members; none when all are (an empty or absent
// member is the action's default, not a path).
std::optional<std::string> relativePagePath(std::string_view action, const boost::json::object& message);

}  // namespace orv::bridge
