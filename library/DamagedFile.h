#pragma once
// Setting a file that failed to load aside as "<name>.corrupto-yyyyMMdd-HHmmss"
// (numbered when that name is taken), so what is left in memory never
// overwrites it. Used by the catalog and the roll stores alike.
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace orv::library {

// Moves (or copies) a file to `<file>.<suffix>`; platform::setAside by default.
using SetAsideFn =
    std::function<std::optional<std::filesystem::path>(const std::filesystem::path&, const std::string&)>;

// The new path, or none when the file could be neither moved nor copied.
std::optional<std::filesystem::path> setAsideDamaged(const std::filesystem::path& file, const SetAsideFn& setAside);

}  // namespace orv::library
