#pragma once
// The fixed list of the page's action names, in the order the dispatcher
// compares them. Matching is exact and case-sensitive.
#include <array>
#include <optional>
#include <string_view>

namespace orv::bridge {

inline constexpr std::size_t kActionCount = 94;
const std::array<std::string_view, kActionCount>& actionNames();
// Position of `name` in the list; none for an unknown name.
std::optional<std::size_t> actionIndex(std::string_view name);
// The actions that change what the catalog keeps (its records, folders,
// roll references and colours, emulsion profiles): while the catalog's
// writes are refused, each reply says the change is kept but not written.
// saveCatalog answers that itself.
bool changesCatalog(std::string_view name);

}  // namespace orv::bridge
