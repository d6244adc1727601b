#pragma once
// Reply pieces shared by the roll and profile actions.
#include <string>
#include <string_view>
#include <vector>

#include <boost/json.hpp>

#include "library/PhotoRecord.h"
#include "library/rolls/Rolls.h"

namespace orv::library {

inline boost::json::object failure(const char* code) { return boost::json::object{{"error", code}}; }

inline boost::json::array idArray(const std::vector<std::string>& ids) {
    boost::json::array a;
    a.reserve(ids.size());
    for (const auto& id : ids) a.emplace_back(id);
    return a;
}

// The record's roll as the reference actions key it.
inline std::string trimmedRoll(const PhotoRecord& r) { return trimBlanksAndTabs(textOf(r, "roll").value_or("")); }

}  // namespace orv::library
