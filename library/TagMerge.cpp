/*
 * Removes repeats that differ only in letter case: lowered copies serve as set keys, so the first
 * spelling of each stays, in order.
 */
#include "library/TagMerge.h"

#include <unordered_set>

#include "platform/unicode.h"

namespace orv::library {

std::vector<std::string> unirEtiquetas(const std::vector<std::string>& tags) {
    std::vector<std::string> out;
    std::unordered_set<std::string> seen;
    for (const std::string& t : tags)
        if (seen.insert(platform::toLowerCase(t)).second) out.push_back(t);
    return out;
}

}  // namespace orv::library
