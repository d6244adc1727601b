#pragma once
// Tag lists as the catalog keeps them.
#include <string>
#include <vector>

namespace orv::library {

// The tags without repeats that differ only in letter case: the first
// spelling of each is kept, in order.
std::vector<std::string> unirEtiquetas(const std::vector<std::string>& tags);

}  // namespace orv::library
